// One WinHTTP exchange of WHttpClient: opened, sent, received and read, then closed.
//
// The session is asynchronous so that an exchange can be ended while WinHTTP waits for the
// peer: closing the request handle of a pending asynchronous call is the cancel WinHTTP
// documents (closing it under a synchronous call from another thread is not one). The caller's
// thread still drives every step itself and waits for each completion, for the deadline and for
// the process's shutdown; on the first of the last two it closes the handle it owns and returns.
//
//   caller thread: call --pending--> wait --completion--> next call ... --> Close
//                                     \--deadline / Shutdown--> Close (WinHTTP cancels)
//   WinHTTP thread: callback --> Completion (sets its event) ... HANDLE_CLOSING (drops its hold)
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

    // Ends every exchange under way and refuses every later one (process exit); any thread,
    // any number of times.
    static void Shutdown();
    static bool ShuttingDown();

    // What one exchange shares with WinHTTP's callbacks of its request handle: held by the
    // exchange and by the handle (from attaching until HANDLE_CLOSING), so a callback that comes
    // after the exchange has given up still finds it. The buffers WinHTTP writes into or reads
    // from while a call is pending live here for the same reason.
    struct Completion {
        Completion();
        void Hold() { m_refs.fetch_add(1, std::memory_order_relaxed); }
        void Drop() {
            if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
        }

        std::atomic<long> m_refs{1};
        morvi::UniqueHandle m_done;  // auto-reset, set by each completion
        // Written by the callback before m_done is set, read after the wait.
        DWORD m_status = 0;
        DWORD m_error = 0;
        DWORD m_bytes = 0;
        std::string m_body;          // the request body, until the send has completed
        std::vector<char> m_buffer;  // the read buffer
    };

private:
    // Waits for the completion of the call just made; false with m_last_error set when it failed,
    // the deadline passed or the process shuts down.
    bool Await(HttpRequest& request, DWORD expected);
    DWORD Remaining() const;

    morvi::UniqueHInternet m_session;
    morvi::UniqueHInternet m_connect;
    morvi::UniqueHInternet m_request;
    std::unique_ptr<wchar_t[]> m_parts;  // scheme, host, user, password, path, extra
    URL_COMPONENTS m_url = {};
    std::wstring m_verb;
    std::wstring m_path;
    DWORD m_open_flags = WINHTTP_FLAG_REFRESH;
    std::wstring m_raw_headers;
    Completion* m_completion = nullptr;
    ULONGLONG m_deadline = 0;  // tick of the exchange's end; 0: none
};
