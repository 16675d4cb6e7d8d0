// In-process test support of the browser-runtime layer: browsers that keep the messages sent
// through them, frames, script contexts with a global object, calls of page functions the way a
// page makes them. For tests only; no program includes it.
#pragma once

#include <vector>

#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/internal/cef_exports.h"

namespace cef_testing {

// A browser whose SendProcessMessage keeps each message (and returns true, or what
// SetSendResult says).
inline CefRefPtr<CefBrowser> CreateBrowser(int id = 1) {
    CefRefPtr<CefBrowser> b;
    qs_cef_testing_create_browser(id, &b);
    return b;
}

// A frame of |browser| (null: a frame of no browser).
inline CefRefPtr<CefFrame> CreateFrame(CefRefPtr<CefBrowser> browser, int64 id = 1,
                                       const CefString& url = "about:blank", bool is_main = true) {
    CefRefPtr<CefFrame> f;
    qs_cef_testing_create_frame(browser.get(), id, &url, is_main ? 1 : 0, &f);
    return f;
}

// A context with an empty global object. With a null browser (and frame) it stands for a worker's
// context: GetBrowser and GetFrame give null. Enter() makes it the current context.
inline CefRefPtr<CefV8Context> CreateContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    CefRefPtr<CefV8Context> c;
    qs_cef_testing_create_context(browser.get(), frame.get(), &c);
    return c;
}
inline CefRefPtr<CefV8Context> CreateWorkerContext() { return CreateContext(nullptr, nullptr); }

struct SentMessage {
    CefProcessId target;
    CefRefPtr<CefProcessMessage> message;
};

inline std::vector<SentMessage> SentMessages(CefRefPtr<CefBrowser> browser) {
    std::vector<SentMessage> out;
    size_t n = qs_cef_testing_sent_message_count(browser.get());
    for (size_t i = 0; i < n; ++i) {
        SentMessage m{PID_RENDERER, nullptr};
        if (qs_cef_testing_sent_message(browser.get(), i, &m.target, &m.message)) out.push_back(m);
    }
    return out;
}
inline void ClearSentMessages(CefRefPtr<CefBrowser> browser) {
    qs_cef_testing_clear_sent_messages(browser.get());
}
// What SendProcessMessage of |browser| returns from now on (the message is kept either way).
inline void SetSendResult(CefRefPtr<CefBrowser> browser, bool result) {
    qs_cef_testing_set_browser_send_result(browser.get(), result ? 1 : 0);
}

struct CallResult {
    bool found = false;            // the global object has a function of that name
    bool handled = false;          // what the function's handler returned
    CefRefPtr<CefV8Value> retval;  // as the handler left it (null: the call gives undefined)
    CefString exception;           // as the handler left it
};

// Calls global[name](arguments...) as a page would: enters |context|, runs the handler of the
// function value with the global object as receiver, exits the context.
inline CallResult CallFunction(CefRefPtr<CefV8Context> context, const CefString& name,
                               const CefV8ValueList& arguments) {
    CallResult r;
    int handled = 0;
    r.found = qs_cef_testing_call_function(context.get(), &name, &arguments, &handled, &r.retval,
                                           &r.exception) != 0;
    r.handled = handled != 0;
    return r;
}

// Every AppendSwitch / AppendSwitchWithValue call made on |command_line|, as made, in order.
struct SwitchEntry {
    CefString name;
    bool has_value = false;
    CefString value;
};
inline std::vector<SwitchEntry> AppendedSwitches(CefRefPtr<CefCommandLine> command_line) {
    std::vector<SwitchEntry> out;
    size_t n = qs_cef_testing_switch_entry_count(command_line.get());
    for (size_t i = 0; i < n; ++i) {
        SwitchEntry e;
        int has_value = 0;
        if (qs_cef_testing_switch_entry(command_line.get(), i, &e.name, &has_value, &e.value)) {
            e.has_value = has_value != 0;
            out.push_back(e);
        }
    }
    return out;
}

// Objects of the runtime library alive now (values, contexts, browsers, frames, messages, lists,
// command lines): a test that drops every reference it holds sees the count come back.
inline long LiveObjects() { return qs_cef_testing_live_objects(); }

}  // namespace cef_testing
