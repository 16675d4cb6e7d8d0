#include "webclient/httpexchange.h"

#include <atomic>
#include <climits>
#include <cwchar>
#include <vector>

#include "mvwin/project/codepage.h"
#include "text/strutil.h"

namespace {

std::atomic<bool> g_shutdown{false};

// Manual-reset: once set it wakes every wait of every exchange, present and later.
HANDLE ShutdownEvent() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
    auto* c = reinterpret_cast<HttpExchange::Completion*>(context);
    if (c == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            c->Drop();  // the last callback of the handle
            return;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            c->m_error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            if (c->m_error == 0) c->m_error = ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            c->m_bytes = info ? *static_cast<DWORD*>(info) : 0;
            c->m_error = 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c->m_bytes = info_length;
            c->m_error = 0;
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            c->m_error = 0;
            break;
        default:
            return;
    }
    c->m_status = status;
    SetEvent(c->m_done.get());
}

const wchar_t kDefaultContentType[] = L"Content-type: application/x-www-form-urlencoded";

DWORD LastError() { return GetLastError(); }

// The most one read asks for: the buffer lives as long as the request handle.
const DWORD kReadChunk = 65536;

// The length the server announced, unless a transfer coding overrides it; false when none.
bool AnnouncedLength(HINTERNET request, unsigned long long& length) {
    DWORD size = 0;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                             WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    wchar_t text[32] = {};
    size = sizeof(text) - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return false;
    }
    wchar_t* end = nullptr;
    length = wcstoull(text, &end, 10);
    return end != text;
}

// WinHTTP ends a body at a connection closed before the length the server announced as if it
// were complete; only the announced length tells a cut-off body.
bool EndedShort(HINTERNET request, std::int32_t status, std::string::size_type received) {
    if (status / 100 == 1 || status == 204 || status == 304) return false;
    unsigned long long announced = 0;
    if (!AnnouncedLength(request, announced)) return false;
    return static_cast<unsigned long long>(received) < announced;
}

}  // namespace

HttpExchange::Completion::Completion() : m_done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void HttpExchange::Shutdown() {
    g_shutdown.store(true, std::memory_order_release);
    SetEvent(ShutdownEvent());
}

bool HttpExchange::ShuttingDown() { return g_shutdown.load(std::memory_order_acquire); }

HttpExchange::HttpExchange() : m_parts(new wchar_t[kPartChars * kPartCount]()) {
    m_url.dwStructSize = sizeof(m_url);
    wchar_t* p = m_parts.get();
    m_url.lpszScheme = p;
    m_url.lpszHostName = p + kPartChars;
    m_url.lpszUserName = p + 2 * kPartChars;
    m_url.lpszPassword = p + 3 * kPartChars;
    m_url.lpszUrlPath = p + 4 * kPartChars;
    m_url.lpszExtraInfo = p + 5 * kPartChars;
    m_url.dwSchemeLength = m_url.dwHostNameLength = m_url.dwUserNameLength = kPartChars;
    m_url.dwPasswordLength = m_url.dwUrlPathLength = m_url.dwExtraInfoLength = kPartChars;
}

void HttpExchange::Close() {
    m_parts.reset();
    m_url.lpszScheme = m_url.lpszHostName = m_url.lpszUserName = nullptr;
    m_url.lpszPassword = m_url.lpszUrlPath = m_url.lpszExtraInfo = nullptr;
    // A call still pending is cancelled by WinHTTP; its callbacks find m_completion through the
    // handle's own hold.
    m_request.reset();
    m_connect.reset();
    m_session.reset();
    if (m_completion) {
        m_completion->Drop();
        m_completion = nullptr;
    }
}

DWORD HttpExchange::Remaining() const {
    if (m_deadline == 0) return INFINITE;
    ULONGLONG now = GetTickCount64();
    if (now >= m_deadline) return 0;
    ULONGLONG left = m_deadline - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

bool HttpExchange::Await(HttpRequest& request, DWORD expected) {
    HANDLE waits[2] = {m_completion->m_done.get(), ShutdownEvent()};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, Remaining());
    if (w == WAIT_OBJECT_0) {
        if (m_completion->m_status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
            request.m_last_error = m_completion->m_error;
            return false;
        }
        if (m_completion->m_status == expected) return true;
        request.m_last_error = ERROR_WINHTTP_INTERNAL_ERROR;
        return false;
    }
    if (w == WAIT_OBJECT_0 + 1) {
        request.m_last_error = ERROR_WINHTTP_OPERATION_CANCELLED;
    } else if (w == WAIT_TIMEOUT) {
        request.m_last_error = ERROR_WINHTTP_TIMEOUT;
    } else {
        request.m_last_error = GetLastError();
    }
    // The call is still pending: Close cancels it.
    return false;
}

bool HttpExchange::Open(HttpRequest& request, const std::wstring& agent) {
    // The time-out bounds the whole exchange, body included: a peer that sends a byte now and
    // then never trips a time-out of WinHTTP's, which bounds each operation alone. 0 keeps
    // WinHTTP's meaning, no limit.
    if (request.m_timeout != 0)
        m_deadline = GetTickCount64() + static_cast<ULONGLONG>(request.m_timeout) * 1000ull;
    m_completion = new Completion();
    if (!m_completion->m_done || !ShutdownEvent()) {
        request.m_last_error = LastError();
        return false;
    }
    // No ICU_ESCAPE: it decodes percent escapes, and an encoded "%26" or "%23" in a query would then
    // leave as a raw "&" or "#". The URL goes out as the caller encoded it.
    std::wstring url = morvi::AnsiToWide(request.m_url);
    if (!m_parts || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &m_url)) {
        request.m_last_error = LastError();
        return false;
    }

    m_session.reset(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!m_session) {
        request.m_last_error = LastError();
        return false;
    }

    INTERNET_PORT port =
        request.m_port != 0 ? static_cast<INTERNET_PORT>(request.m_port & 0xFFFF) : m_url.nPort;
    std::wstring host(m_url.lpszHostName, m_url.dwHostNameLength);
    m_connect.reset(WinHttpConnect(m_session.get(), host.c_str(), port, 0));
    if (!m_connect) {
        request.m_last_error = LastError();
        return false;
    }

    m_path.assign(m_url.lpszUrlPath, m_url.dwUrlPathLength);

    // The cracked scheme, so that "HTTPS://" in capitals goes out with TLS too.
    if (m_url.nScheme == INTERNET_SCHEME_HTTPS) m_open_flags |= WINHTTP_FLAG_SECURE;

    switch (request.m_method) {
        case HTTP_METHOD_GET: {
            // The web API's servers want ":" in a query encoded.
            std::string query = morvi::WideToAnsi(std::wstring(m_url.lpszExtraInfo, m_url.dwExtraInfoLength));
            morvi::ReplaceAll(query, ":", "%3A");
            m_verb = L"GET";
            m_path += morvi::AnsiToWide(query);
            break;
        }
        case HTTP_METHOD_POST:
            m_verb = L"POST";
            // WinHTTP reads the body while the send is pending, maybe after the exchange gave up.
            m_completion->m_body = request.m_body;
            break;
        case HTTP_METHOD_PUT:
            m_verb = L"PUT";
            break;
        case HTTP_METHOD_DELETE:
            m_verb = L"DELETE";
            break;
        default:
            // No verb for it: nothing goes out.
            request.m_last_error = ERROR_INVALID_PARAMETER;
            return false;
    }
    return true;
}

bool HttpExchange::Send(HttpRequest& request, const std::wstring& user, const std::wstring& password) {
    m_request.reset(WinHttpOpenRequest(m_connect.get(), m_verb.c_str(), m_path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, m_open_flags));
    if (!m_request) {
        request.m_last_error = LastError();
        return false;
    }
    if (WinHttpSetStatusCallback(m_request.get(), OnStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        request.m_last_error = LastError();
        return false;
    }
    // The handle holds the completion from here until its HANDLE_CLOSING callback.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(m_completion);
    m_completion->Hold();
    if (!WinHttpSetOption(m_request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
        request.m_last_error = LastError();
        m_completion->Drop();
        return false;
    }
    // Server certificates get the platform's default checks; no security flag is relaxed.

    DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(m_request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));

    if (user.empty()) {
        DWORD passport = WINHTTP_DISABLE_PASSPORT_AUTH;
        WinHttpSetOption(m_request.get(), WINHTTP_OPTION_CONFIGURE_PASSPORT_AUTH, &passport,
                         sizeof(passport));
    } else {
        DWORD passport = WINHTTP_ENABLE_PASSPORT_AUTH;
        WinHttpSetOption(m_request.get(), WINHTTP_OPTION_CONFIGURE_PASSPORT_AUTH, &passport,
                         sizeof(passport));
        WinHttpSetCredentials(m_request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                              user.c_str(), password.c_str(), nullptr);
    }

    unsigned long long ms = static_cast<unsigned long long>(request.m_timeout) * 1000ull;
    int timeout = ms > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    WinHttpSetTimeouts(m_request.get(), timeout, timeout, timeout, timeout);
    // Wine waits for the response without the receive time-out above unless this is set too.
    DWORD response_timeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(m_request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof(response_timeout));

    bool has_content_type = false;
    for (const std::string& line : request.m_header_lines) {
        std::wstring wide = morvi::AnsiToWide(line);
        WinHttpAddRequestHeaders(m_request.get(), wide.c_str(), static_cast<DWORD>(-1L),
                                 WINHTTP_ADDREQ_FLAG_ADD);
        // Exact case on purpose: the web API's servers expect the default line unless this one is given.
        if (line.find("Content-type") != std::string::npos) has_content_type = true;
    }
    if (!has_content_type) {
        WinHttpAddRequestHeaders(m_request.get(), kDefaultContentType, static_cast<DWORD>(-1L),
                                 WINHTTP_ADDREQ_FLAG_ADD);
    }

    // Nothing connects once the process shuts down.
    if (ShuttingDown()) {
        request.m_last_error = ERROR_WINHTTP_OPERATION_CANCELLED;
        return false;
    }
    std::string& body = m_completion->m_body;
    DWORD length = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(m_request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body.empty() ? nullptr : &body[0],
                            length, length, context)) {
        request.m_last_error = LastError();
        return false;
    }
    return Await(request, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
}

bool HttpExchange::Receive(HttpRequest& request) {
    if (!WinHttpReceiveResponse(m_request.get(), nullptr)) {
        request.m_last_error = LastError();
        return false;
    }
    if (!Await(request, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return false;

    DWORD size = 0;
    if (WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX)) {
        // Headers of no size with no buffer: no response the exchange can read.
        request.m_last_error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        return false;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        request.m_last_error = LastError();
        return false;
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD buffer_bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             buffer.data(), &buffer_bytes, WINHTTP_NO_HEADER_INDEX)) {
        request.m_last_error = LastError();
        return false;
    }
    m_raw_headers.assign(buffer.data());

    DWORD status = 0;
    DWORD status_size = sizeof(status);
    WinHttpQueryHeaders(m_request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);

    request.m_response_headers.clear();
    morvi::ParseHeaders(morvi::WideToAnsi(m_raw_headers), request.m_response_headers);
    request.m_status = static_cast<std::int32_t>(status);
    request.m_last_error = 0;
    // A body announced longer than the cap is not waited for.
    unsigned long long announced = 0;
    const bool has_body = !(status / 100 == 1 || status == 204 || status == 304);
    if (has_body && AnnouncedLength(m_request.get(), announced) && announced > kHttpMaxResponseBytes) {
        request.m_last_error = ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
        return false;
    }
    return true;
}

bool HttpExchange::ReadBody(HttpRequest& request) {
    request.m_response.clear();
    // A read may return fewer bytes than were available; that is no end of the body. The body ends
    // only when no more bytes are available, and a failed query or read fails the exchange, so a
    // body cut off in transit is never reported as complete.
    std::vector<char>& buffer = m_completion->m_buffer;
    for (;;) {
        if (!WinHttpQueryDataAvailable(m_request.get(), nullptr)) {
            request.m_last_error = LastError();
            return false;
        }
        if (!Await(request, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)) return false;
        DWORD available = m_completion->m_bytes;
        if (available == 0) break;
        if (available > kHttpMaxResponseBytes - request.m_response.size()) {
            request.m_last_error = ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
            request.m_response.clear();
            return false;
        }
        DWORD want = available < kReadChunk ? available : kReadChunk;
        if (buffer.size() < want) buffer.resize(want);
        if (!WinHttpReadData(m_request.get(), buffer.data(), want, nullptr)) {
            request.m_last_error = LastError();
            return false;
        }
        if (!Await(request, WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) return false;
        DWORD read = m_completion->m_bytes;
        if (read == 0) break;  // the end of the response
        request.m_response.append(buffer.data(), read);
    }
    if (EndedShort(m_request.get(), request.m_status, request.m_response.size())) {
        request.m_last_error = ERROR_WINHTTP_CONNECTION_ERROR;
        return false;
    }
    if (!request.m_response_as_sent) {
        request.m_response = morvi::Utf8ToAnsi(request.m_response);
    }
    return true;
}
