// Splitting, generating and formatting narrow texts (byte strings, usually code page 936).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvi {

// Splits text where any one character of delimiters occurs; the next piece starts
// delimiters.size() characters after that position ("\r\n" splits CRLF-ended lines).
// Consecutive delimiters give empty pieces, a trailing one a trailing empty piece; an empty text
// gives an empty list.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

// Replaces every occurrence of from by to, left to right; the replacement is never searched again.
// An empty from changes nothing.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// n characters from A-Z, a-z and 0-9 out of the C library's generator, seeded with the current
// second at every call (so calls within one second on one thread give the same text).
std::string RandomString(unsigned int n);

// t (seconds since 1970, UTC) as local time through strftime; empty when the result would not
// fit in 99 characters or the time cannot be converted.
std::string FormatTime(std::int64_t t, const std::string& pattern);

// The decimal value as atoi reads it (leading white space, an optional sign, digits up to the
// first non-digit); 0 when it is outside 0..65535 or there are no digits.
unsigned short StringToUShort(const std::string& text);
unsigned short StringToUShort(const char* text);

// True only for well-formed UTF-8 by the lead-byte rule that holds at least one non-ASCII byte.
// Overlong forms, surrogates and five- or six-byte forms pass.
bool IsValidUtf8(const char* bytes, std::int32_t length);

}  // namespace morvi
