// One WinHTTP exchange of WHttpClient: opened, sent, received and read, then closed.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "mvwin/project/winhandles.h"
#include "webclient/httpclient.h"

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
    morvi::UniqueHInternet m_session;
    morvi::UniqueHInternet m_connect;
    morvi::UniqueHInternet m_request;
    std::unique_ptr<wchar_t[]> m_parts;  // scheme, host, user, password, path, extra
    URL_COMPONENTS m_url = {};
    std::wstring m_verb;
    std::wstring m_path;
    const void* m_data = nullptr;
    DWORD m_data_length = 0;
    DWORD m_open_flags = WINHTTP_FLAG_REFRESH;
    std::wstring m_raw_headers;
};
