// Stand-in runtime library: first cut, entry points only.
#include "include/internal/cef_exports.h"

extern "C" {
const char* cef_api_hash(int) { return "89b811362d1e7c4c7f63080451f8d2a29f3f123f"; }
int cef_execute_process(const CefMainArgs*, CefApp*, void*) { return -1; }
void cef_v8value_create_undefined(CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_null(CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_bool(int, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_int(int32, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_uint(uint32, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_double(double, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_string(const CefString*, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_object(CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8value_create_function(const CefString*, CefV8Handler*, CefRefPtr<CefV8Value>* out) { *out = nullptr; }
void cef_v8context_get_current_context(CefRefPtr<CefV8Context>* out) { *out = nullptr; }
void cef_v8context_get_entered_context(CefRefPtr<CefV8Context>* out) { *out = nullptr; }
int cef_v8context_in_context(void) { return 0; }
void cef_process_message_create(const CefString*, CefRefPtr<CefProcessMessage>* out) { *out = nullptr; }
void cef_list_value_create(CefRefPtr<CefListValue>* out) { *out = nullptr; }
void cef_command_line_create(CefRefPtr<CefCommandLine>* out) { *out = nullptr; }
void cef_command_line_get_global(CefRefPtr<CefCommandLine>* out) { *out = nullptr; }
void cef_testing_create_browser(int, CefRefPtr<CefBrowser>* out) { *out = nullptr; }
void cef_testing_create_frame(CefBrowser*, int64, const CefString*, int, CefRefPtr<CefFrame>* out) { *out = nullptr; }
void cef_testing_create_context(CefBrowser*, CefFrame*, CefRefPtr<CefV8Context>* out) { *out = nullptr; }
size_t cef_testing_sent_message_count(CefBrowser*) { return 0; }
int cef_testing_sent_message(CefBrowser*, size_t, CefProcessId*, CefRefPtr<CefProcessMessage>*) { return 0; }
void cef_testing_clear_sent_messages(CefBrowser*) {}
void cef_testing_set_browser_send_result(CefBrowser*, int) {}
int cef_testing_call_function(CefV8Context*, const CefString*, const CefV8ValueList*, int*, CefRefPtr<CefV8Value>*,
                              CefString*) {
  return 0;
}
size_t cef_testing_switch_entry_count(CefCommandLine*) { return 0; }
int cef_testing_switch_entry(CefCommandLine*, size_t, CefString*, int*, CefString*) { return 0; }
long cef_testing_live_objects(void) { return 0; }
}
