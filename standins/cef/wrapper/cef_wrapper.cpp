// The program-side half of the runtime's C++ API: the static functions of its classes, over the
// entry points of libcef.dll, and the sub-process runner with its API check.
#include <cstring>

#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "include/internal/cef_exports.h"

namespace {
// The release this layer's API was built against.
constexpr char kExpectedApiHash[] = "89b811362d1e7c4c7f63080451f8d2a29f3f123f";
}  // namespace

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    // A runtime of another release would read our objects with another layout: refuse it at once.
    const char* hash = cef_api_hash(0);
    if (!hash || std::strcmp(hash, kExpectedApiHash) != 0) return 0;
    return cef_execute_process(&args, application.get(), windows_sandbox_info);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_undefined(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_null(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_bool(value ? 1 : 0, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_int(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_uint(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_double(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_string(&value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_object(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<CefV8Value> v;
    cef_v8value_create_function(&name, handler.get(), &v);
    return v;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    CefRefPtr<CefV8Context> c;
    cef_v8context_get_current_context(&c);
    return c;
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    CefRefPtr<CefV8Context> c;
    cef_v8context_get_entered_context(&c);
    return c;
}
bool CefV8Context::InContext() { return cef_v8context_in_context() != 0; }

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    CefRefPtr<CefProcessMessage> m;
    cef_process_message_create(&name, &m);
    return m;
}

CefRefPtr<CefListValue> CefListValue::Create() {
    CefRefPtr<CefListValue> l;
    cef_list_value_create(&l);
    return l;
}

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    CefRefPtr<CefCommandLine> c;
    cef_command_line_create(&c);
    return c;
}
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    CefRefPtr<CefCommandLine> c;
    cef_command_line_get_global(&c);
    return c;
}
