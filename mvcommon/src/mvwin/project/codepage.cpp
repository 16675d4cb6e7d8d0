#include "mvwin/project/codepage.h"

#include <climits>
#include <cstring>
#include <new>

#include <windows.h>

#include "text/strutil.h"

namespace morvi {

namespace {

std::wstring::size_type WideLength(const std::wstring& text) {
    const std::wstring::size_type nul = text.find(L'\0');
    return nul == std::wstring::npos ? text.size() : nul;
}

std::string::size_type NarrowLength(const std::string& text) {
    const std::string::size_type nul = text.find('\0');
    return nul == std::string::npos ? text.size() : nul;
}

void CutAtNul(std::string& text) {
    text.resize(NarrowLength(text));
}

void CutAtNul(std::wstring& text) {
    text.resize(WideLength(text));
}

// Whole conversions of len units; empty on failure or when no buffer can be had.
std::wstring MultiToWide(UINT codePage, const char* data, std::size_t len) {
    if (len == 0 || len > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring();
    }
    try {
        const int n = MultiByteToWideChar(codePage, 0, data, static_cast<int>(len), nullptr, 0);
        if (n <= 0) {
            return std::wstring();
        }
        std::wstring out(static_cast<std::size_t>(n), L'\0');
        const int written = MultiByteToWideChar(codePage, 0, data, static_cast<int>(len), &out[0], n);
        if (written <= 0) {
            return std::wstring();
        }
        out.resize(static_cast<std::size_t>(written));
        return out;
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

std::string WideToMulti(UINT codePage, const wchar_t* data, std::size_t len) {
    if (len == 0 || len > static_cast<std::size_t>(INT_MAX)) {
        return std::string();
    }
    try {
        const int n = WideCharToMultiByte(codePage, 0, data, static_cast<int>(len), nullptr, 0,
                                          nullptr, nullptr);
        if (n <= 0) {
            return std::string();
        }
        std::string out(static_cast<std::size_t>(n), '\0');
        const int written = WideCharToMultiByte(codePage, 0, data, static_cast<int>(len), &out[0], n,
                                                nullptr, nullptr);
        if (written <= 0) {
            return std::string();
        }
        out.resize(static_cast<std::size_t>(written));
        return out;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) {
    return MultiToWide(CP_ACP, text.data(), NarrowLength(text));
}

std::string WideToAnsi(const std::wstring& text) {
    return WideToMulti(CP_ACP, text.data(), WideLength(text));
}

std::string AnsiToUtf8(const std::string& text) {
    const std::wstring wide = MultiToWide(CP_ACP, text.data(), NarrowLength(text));
    std::string out = WideToMulti(CP_UTF8, wide.data(), wide.size());
    CutAtNul(out);
    return out;
}

std::string Utf8ToAnsi(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX) ||
        !IsValidUtf8(text.data(), static_cast<std::int32_t>(text.size()))) {
        return text;
    }
    std::wstring wide = MultiToWide(CP_UTF8, text.data(), text.size());
    CutAtNul(wide);
    return WideToMulti(CP_ACP, wide.data(), wide.size());
}

}  // namespace morvi
