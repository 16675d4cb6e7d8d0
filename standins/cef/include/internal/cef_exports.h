// Entry points of the runtime library (libcef.dll). The wrapper library turns them into the
// static functions of the C++ classes; programs do not call them directly.
//
// Results come back through CefRefPtr out-parameters: the runtime stores its new reference there,
// so no object is ever handed over with a count the receiver must know about.
#pragma once

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

#ifdef QS_CEF_BUILDING_RUNTIME
#define CEF_EXPORT __declspec(dllexport)
#else
#define CEF_EXPORT __declspec(dllimport)
#endif

extern "C" {

// The API hash of the release the library implements (entry 0: the platform hash).
CEF_EXPORT const char* qs_cef_api_hash(int entry);
CEF_EXPORT int qs_cef_execute_process(const CefMainArgs* args, CefApp* application,
                                      void* windows_sandbox_info);

CEF_EXPORT void qs_cef_v8value_create_undefined(CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_null(CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_bool(int value, CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_int(int32 value, CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_uint(uint32 value, CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_double(double value, CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_string(const CefString* value, CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_object(CefRefPtr<CefV8Value>* out);
CEF_EXPORT void qs_cef_v8value_create_function(const CefString* name, CefV8Handler* handler,
                                               CefRefPtr<CefV8Value>* out);

CEF_EXPORT void qs_cef_v8context_get_current_context(CefRefPtr<CefV8Context>* out);
CEF_EXPORT void qs_cef_v8context_get_entered_context(CefRefPtr<CefV8Context>* out);
CEF_EXPORT int qs_cef_v8context_in_context(void);

CEF_EXPORT void qs_cef_process_message_create(const CefString* name, CefRefPtr<CefProcessMessage>* out);
CEF_EXPORT void qs_cef_list_value_create(CefRefPtr<CefListValue>* out);
CEF_EXPORT void qs_cef_command_line_create(CefRefPtr<CefCommandLine>* out);
CEF_EXPORT void qs_cef_command_line_get_global(CefRefPtr<CefCommandLine>* out);

// In-process test support (testing/cef_testing.h).
CEF_EXPORT void qs_cef_testing_create_browser(int id, CefRefPtr<CefBrowser>* out);
CEF_EXPORT void qs_cef_testing_create_frame(CefBrowser* browser, int64 id, const CefString* url, int is_main,
                                            CefRefPtr<CefFrame>* out);
CEF_EXPORT void qs_cef_testing_create_context(CefBrowser* browser, CefFrame* frame,
                                              CefRefPtr<CefV8Context>* out);
CEF_EXPORT size_t qs_cef_testing_sent_message_count(CefBrowser* browser);
CEF_EXPORT int qs_cef_testing_sent_message(CefBrowser* browser, size_t index, CefProcessId* target,
                                           CefRefPtr<CefProcessMessage>* out);
CEF_EXPORT void qs_cef_testing_clear_sent_messages(CefBrowser* browser);
CEF_EXPORT void qs_cef_testing_set_browser_send_result(CefBrowser* browser, int result);
CEF_EXPORT int qs_cef_testing_call_function(CefV8Context* context, const CefString* name,
                                            const CefV8ValueList* arguments, int* handled,
                                            CefRefPtr<CefV8Value>* retval, CefString* exception);
CEF_EXPORT size_t qs_cef_testing_switch_entry_count(CefCommandLine* command_line);
CEF_EXPORT int qs_cef_testing_switch_entry(CefCommandLine* command_line, size_t index, CefString* name,
                                           int* has_value, CefString* value);
CEF_EXPORT long qs_cef_testing_live_objects(void);

}  // extern "C"
