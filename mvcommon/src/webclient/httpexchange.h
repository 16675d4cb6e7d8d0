// One WinHTTP exchange of WHttpClient: opened, sent, received and read, then closed.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "webclient/httpclient.h"

// Owns one WinHTTP handle.
class WinHttpHandle {
public:
    WinHttpHandle() = default;
    explicit WinHttpHandle(HINTERNET h) : m_h(h) {}
    ~WinHttpHandle() { Reset(); }
    WinHttpHandle(WinHttpHandle&& other) noexcept : m_h(other.Release()) {}
    WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;

    HINTERNET Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    HINTERNET Release() {
        HINTERNET h = m_h;
        m_h = nullptr;
        return h;
    }
    void Reset(HINTERNET h = nullptr) {
        if (m_h) WinHttpCloseHandle(m_h);
        m_h = h;
    }

private:
    HINTERNET m_h = nullptr;
};

class HttpExchange {
public:
    static constexpr DWORD kPartChars = 512;
    static constexpr DWORD kPartCount = 6;

    HttpExchange();
    ~HttpExchange() { Close(); }
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    bool Open(HttpRequest& request, const std::wstring& agent);
    bool Send(HttpRequest& request, const std::wstring& user, const std::wstring& password);
    bool Receive(HttpRequest& request);
    bool ReadBody(HttpRequest& request);
    // Frees the URL parts, then closes request, connection and session, in that order.
    void Close();

private:
    WinHttpHandle m_session;
    WinHttpHandle m_connect;
    WinHttpHandle m_request;
    std::unique_ptr<wchar_t[]> m_parts;  // scheme, host, user, password, path, extra
    URL_COMPONENTS m_url = {};
    std::wstring m_verb;
    std::wstring m_path;
    const void* m_data = nullptr;
    DWORD m_data_length = 0;
    DWORD m_open_flags = WINHTTP_FLAG_REFRESH;
    std::wstring m_raw_headers;
};
