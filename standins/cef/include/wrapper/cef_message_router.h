// The renderer side of the message router: the page functions that send queries to the browser
// process, and the delivery of their answers.
//
// A page calls  cefQuery({request: "text", persistent: false, onSuccess: f, onFailure: g})  and
// gets a request id back (an int), or  cefQueryCancel(id).  Each query goes to the browser process
// as a message named js_query_function + "Msg" (default "cefQueryMsg") with the arguments
//   0 int context id, 1 int request id, 2 string request, 3 bool persistent;
// a cancel goes as js_cancel_function + "Msg" with the arguments 0 int context id, 1 int request id.
// Answers come back as js_query_function + "Msg" with
//   0 int context id, 1 int request id, 2 bool success, 3 string response (success) or
//   int error code (failure), 4 string error message (failure only).
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"

struct CefMessageRouterConfig {
    CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}
    CefString js_query_function;
    CefString js_cancel_function;
};

class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
public:
    // Null when the configuration names no function or the same function twice.
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    // Queries sent for the browser (and the context, when given) that have no final answer yet.
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
    // Puts the page functions on the context's global object.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    // Forgets the context's pending queries.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    // True when the message was an answer of this router.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
