// The library's entry points over its objects.
#include <cstdlib>
#include <cstring>

#include "libcef/objects.h"
#include "libcef/runner.h"

using cefrt::V8ValueImpl;
using Kind = cefrt::V8ValueImpl::Kind;

extern "C" {

const char* qs_cef_api_hash(int entry) {
    // The stand-in can be told to be another release (QS_CEF_API_HASH); entry 0 is all there is.
    static char buffer[128];
    if (entry != 0) return nullptr;
    DWORD n = GetEnvironmentVariableA("QS_CEF_API_HASH", buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer) return buffer;
    return cefrt::kApiHash;
}

int qs_cef_execute_process(const CefMainArgs* args, CefApp* application, void* windows_sandbox_info) {
    return cefrt::ExecuteProcess(args, application, windows_sandbox_info);
}

void qs_cef_v8value_create_undefined(CefRefPtr<CefV8Value>* out) { *out = new V8ValueImpl(Kind::Undefined); }
void qs_cef_v8value_create_null(CefRefPtr<CefV8Value>* out) { *out = new V8ValueImpl(Kind::Null); }
void qs_cef_v8value_create_bool(int value, CefRefPtr<CefV8Value>* out) {
    *out = V8ValueImpl::Bool(value != 0);
}
void qs_cef_v8value_create_int(int32 value, CefRefPtr<CefV8Value>* out) {
    *out = V8ValueImpl::Number(Kind::Int, value);
}
void qs_cef_v8value_create_uint(uint32 value, CefRefPtr<CefV8Value>* out) {
    *out = V8ValueImpl::Number(Kind::UInt, value);
}
void qs_cef_v8value_create_double(double value, CefRefPtr<CefV8Value>* out) {
    *out = V8ValueImpl::Number(Kind::Double, value);
}
void qs_cef_v8value_create_string(const CefString* value, CefRefPtr<CefV8Value>* out) {
    *out = V8ValueImpl::String(value ? *value : CefString());
}
void qs_cef_v8value_create_object(CefRefPtr<CefV8Value>* out) { *out = new V8ValueImpl(Kind::Object); }
void qs_cef_v8value_create_function(const CefString* name, CefV8Handler* handler,
                                    CefRefPtr<CefV8Value>* out) {
    // A function needs its native code.
    if (!handler) {
        *out = nullptr;
        return;
    }
    *out = V8ValueImpl::Function(name ? *name : CefString(), handler);
}

void qs_cef_v8context_get_current_context(CefRefPtr<CefV8Context>* out) {
    *out = cefrt::V8ContextImpl::Current();
}
void qs_cef_v8context_get_entered_context(CefRefPtr<CefV8Context>* out) {
    *out = cefrt::V8ContextImpl::Entered();
}
int qs_cef_v8context_in_context(void) { return cefrt::V8ContextImpl::InContext() ? 1 : 0; }

void qs_cef_process_message_create(const CefString* name, CefRefPtr<CefProcessMessage>* out) {
    *out = new cefrt::ProcessMessageImpl(name ? *name : CefString());
}
void qs_cef_list_value_create(CefRefPtr<CefListValue>* out) { *out = new cefrt::ListValueImpl(); }
void qs_cef_command_line_create(CefRefPtr<CefCommandLine>* out) { *out = new cefrt::CommandLineImpl(); }
void qs_cef_command_line_get_global(CefRefPtr<CefCommandLine>* out) { *out = cefrt::GlobalCommandLine(); }

// ---- in-process test support: only objects of this library are accepted where the layer's own
// kinds are expected (the casts below rely on it).
void qs_cef_testing_create_browser(int id, CefRefPtr<CefBrowser>* out) { *out = new cefrt::BrowserImpl(id); }
void qs_cef_testing_create_frame(CefBrowser* browser, int64 id, const CefString* url, int is_main,
                                 CefRefPtr<CefFrame>* out) {
    *out = new cefrt::FrameImpl(browser, id, url ? *url : CefString(), is_main != 0);
}
void qs_cef_testing_create_context(CefBrowser* browser, CefFrame* frame, CefRefPtr<CefV8Context>* out) {
    *out = new cefrt::V8ContextImpl(browser, frame);
}
static cefrt::BrowserImpl* AsBrowser(CefBrowser* b) { return dynamic_cast<cefrt::BrowserImpl*>(b); }
size_t qs_cef_testing_sent_message_count(CefBrowser* browser) {
    cefrt::BrowserImpl* b = AsBrowser(browser);
    return b ? b->SentMessages().size() : 0;
}
int qs_cef_testing_sent_message(CefBrowser* browser, size_t index, CefProcessId* target,
                                CefRefPtr<CefProcessMessage>* out) {
    cefrt::BrowserImpl* b = AsBrowser(browser);
    if (!b || index >= b->SentMessages().size()) return 0;
    *target = b->SentMessages()[index].target;
    *out = b->SentMessages()[index].message;
    return 1;
}
void qs_cef_testing_clear_sent_messages(CefBrowser* browser) {
    if (cefrt::BrowserImpl* b = AsBrowser(browser)) b->SentMessages().clear();
}
void qs_cef_testing_set_browser_send_result(CefBrowser* browser, int result) {
    if (cefrt::BrowserImpl* b = AsBrowser(browser)) b->SetSendResult(result != 0);
}
int qs_cef_testing_call_function(CefV8Context* context, const CefString* name,
                                 const CefV8ValueList* arguments, int* handled, CefRefPtr<CefV8Value>* retval,
                                 CefString* exception) {
    *handled = 0;
    auto* c = dynamic_cast<cefrt::V8ContextImpl*>(context);
    if (!c || !name || !arguments) return 0;
    CefRefPtr<CefV8Value> fn = c->Global()->GetValue(*name);
    auto* f = dynamic_cast<V8ValueImpl*>(fn.get());
    if (!f || !f->IsFunction()) return 0;
    bool h = false;
    c->Enter();
    f->Call(c->GetGlobal(), *arguments, &h, retval, exception);
    c->Exit();
    *handled = h ? 1 : 0;
    return 1;
}
static cefrt::CommandLineImpl* AsCommandLine(CefCommandLine* c) {
    return dynamic_cast<cefrt::CommandLineImpl*>(c);
}
size_t qs_cef_testing_switch_entry_count(CefCommandLine* command_line) {
    cefrt::CommandLineImpl* c = AsCommandLine(command_line);
    return c ? c->Appended().size() : 0;
}
int qs_cef_testing_switch_entry(CefCommandLine* command_line, size_t index, CefString* name, int* has_value,
                                CefString* value) {
    cefrt::CommandLineImpl* c = AsCommandLine(command_line);
    if (!c || index >= c->Appended().size()) return 0;
    const auto& e = c->Appended()[index];
    *name = e.name;
    *has_value = e.has_value ? 1 : 0;
    *value = e.value;
    return 1;
}
long qs_cef_testing_live_objects(void) { return cefrt::Tracked::Live(); }

}  // extern "C"
