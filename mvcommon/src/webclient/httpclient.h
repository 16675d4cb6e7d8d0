// The engine's synchronous HTTP and HTTPS client over WinHTTP. One call is one complete exchange
// on a session of its own; nothing carries over from one call to the next.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webclient/httpheaders.h"

enum HttpMethod : std::int32_t {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST = 1,
    HTTP_METHOD_PUT = 2,
    HTTP_METHOD_DELETE = 3,
};

// One exchange, owned by the caller: the request going out and the answer coming back.
struct HttpRequest {
    // A method of -1 means GET for an empty body and POST otherwise.
    explicit HttpRequest(const std::string& url = std::string(), const std::string& body = std::string(),
                         std::int32_t method = -1);

    std::string m_url;                                      // ANSI: scheme, host, port, path, query
    std::string m_body;                                     // sent unchanged, POST only
    std::string m_response;                                 // response body
    std::vector<std::string> m_header_lines;                // whole "Name: value" lines, no line end
    std::map<std::string, std::string> m_response_headers;  // first value of each name
    std::int32_t m_method;                                  // HttpMethod
    std::int32_t m_status = -1;                             // -1 until a response arrived
    std::uint32_t m_last_error = 0xFFFFFFFFu;               // system error of the failed step; 0 on response
    std::uint32_t m_port = 0;                               // 0: the URL's port; else its low 16 bits
    std::uint32_t m_timeout = 10;  // seconds, for each of resolve/connect/send/receive
    // False: a body in valid UTF-8 arrives converted to the ANSI code page. True: the body arrives
    // as sent. JSON answers in UTF-8 want the latter: in code page 936 some ideographs end in a
    // trail byte 0x5C, a backslash to a JSON parser, and characters outside the code page turn into
    // '?'; parse first, then convert the texts.
    bool m_response_as_sent = false;
};

class WHttpClient {
public:
    struct impl;

    // The one client, made on first use and destroyed at process exit.
    static WHttpClient& Instance();

    // True when a response (status line and headers) was received and its whole body read; false
    // when a step failed, with m_last_error naming the cause. The HTTP status is not judged.
    // Once the process shuts down (Shutdown), false at once with m_last_error 12017
    // (ERROR_WINHTTP_OPERATION_CANCELLED) and nothing sent.
    bool Execute(HttpRequest& request);

    // For the process's exit: every exchange under way ends at once (false, m_last_error 12017)
    // and every later Execute fails at once without connecting. Any thread, any number of times;
    // there is no way back.
    static void Shutdown();

    WHttpClient(const WHttpClient&) = delete;
    WHttpClient& operator=(const WHttpClient&) = delete;

private:
    WHttpClient();

    std::shared_ptr<impl> m_impl;
};
