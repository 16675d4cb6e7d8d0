// Conversions between the ANSI code page (936 on the systems served), UTF-16 and UTF-8.
// Each returns an empty text when a working buffer cannot be allocated.
#pragma once

#include <string>

namespace morvi {

// The text up to its first NUL, from the ANSI code page to UTF-16.
std::wstring AnsiToWide(const std::string& text);

// The UTF-16 text up to its first NUL to the ANSI code page (the system's default replacement
// character for what the code page lacks).
std::string WideToAnsi(const std::wstring& text);

// The text up to its first NUL, from the ANSI code page to UTF-8.
std::string AnsiToUtf8(const std::string& text);

// A text that IsValidUtf8 accepts, converted to the ANSI code page and cut at its first NUL;
// any other text (pure ASCII, empty, not UTF-8) is returned unchanged.
std::string Utf8ToAnsi(const std::string& text);

}  // namespace morvi
