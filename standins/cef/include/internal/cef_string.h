// Text of the browser-runtime layer: UTF-16 in a std::wstring (wchar_t is 16 bits on Windows).
// Narrow texts given or asked for are UTF-8; ill-formed input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CefString {
public:
    CefString() = default;
    CefString(const char* utf8) {
        if (utf8) FromUtf8(utf8, std::char_traits<char>::length(utf8));
    }
    CefString(const std::string& utf8) { FromUtf8(utf8.data(), utf8.size()); }
    CefString(const wchar_t* text) {
        if (text) str_ = text;
    }
    CefString(const std::wstring& text) : str_(text) {}

    std::string ToString() const;
    std::wstring ToWString() const { return str_; }
    const std::wstring& str() const { return str_; }
    const wchar_t* c_str() const { return str_.c_str(); }
    bool empty() const { return str_.empty(); }
    size_t length() const { return str_.length(); }
    size_t size() const { return str_.size(); }
    void clear() { str_.clear(); }

    friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
    friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
    friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }

private:
    void FromUtf8(const char* s, size_t n);
    std::wstring str_;
};

inline void CefString::FromUtf8(const char* s, size_t n) {
    str_.clear();
    str_.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        uint32_t cp;
        size_t len;
        uint32_t min;
        if (c < 0x80) {
            cp = c, len = 1, min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4, min = 0x10000;
        } else {
            str_.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            str_.push_back(wchar_t(0xFFFD));
            i += k;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            str_.push_back(wchar_t(0xD800 + (cp >> 10)));
            str_.push_back(wchar_t(0xDC00 + (cp & 0x3FF)));
        } else {
            str_.push_back(wchar_t(cp));
        }
    }
}

inline std::string CefString::ToString() const {
    std::string out;
    out.reserve(str_.size());
    for (size_t i = 0; i < str_.size(); ++i) {
        uint32_t cp = static_cast<uint16_t>(str_[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < str_.size()) {
            uint32_t lo = static_cast<uint16_t>(str_[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
