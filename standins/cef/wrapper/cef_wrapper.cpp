// The program-side half of the runtime's C++ API: the static functions of its classes, over the
// entry points of libcef.dll, and the sub-process runner with its API check.
#include <windows.h>

#include <cstring>
#include <string>

#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "include/internal/cef_exports.h"

namespace {
// The layer's own API hash: the release's API it follows, marked so that no runtime release can
// report it.
constexpr char kExpectedApiHash[] = "qs-cef-layer:89b811362d1e7c4c7f63080451f8d2a29f3f123f";

// What Windows ends a program with when a DLL lacks one of its imports; a runtime library that is
// not the layer ends the program the same way under any loader.
constexpr int kNotTheLayer = static_cast<int>(0xC0000139);  // STATUS_ENTRYPOINT_NOT_FOUND

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::string() : Utf8(path);
}

// Whether the libcef.dll this program was bound to is the layer. Windows does not start a program
// whose imports a DLL lacks, but a loader that binds missing imports to stubs (Wine does) lets it
// run into the first call; so look the layer's own entry point up before making any.
bool BoundToTheLayer(std::string* runtime_path) {
    HMODULE runtime = GetModuleHandleW(L"libcef.dll");
    if (!runtime) return false;
    *runtime_path = ModulePath(runtime);
    return GetProcAddress(runtime, "qs_cef_api_hash") != nullptr;
}

// One line on the standard error (when the starter gave one) and to the debugger.
void SayNotTheLayer(const std::string& runtime_path) {
    std::string program = ModulePath(nullptr);
    program = program.empty() ? std::string("program") : program.substr(program.find_last_of('\\') + 1);
    const std::string line =
        program + ": " + (runtime_path.empty() ? std::string("libcef.dll") : runtime_path) +
        " is not the browser-runtime layer this program was built on; to run on the browser runtime "
        "itself, build it against the runtime's own headers and wrapper library\r\n";
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    OutputDebugStringA(line.c_str());
}
}  // namespace

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    // Another runtime reads our objects with another layout: refuse it before the first call.
    std::string runtime_path;
    if (!BoundToTheLayer(&runtime_path)) {
        SayNotTheLayer(runtime_path);
        return kNotTheLayer;
    }
    // A layer of another release: 0 at once, as the runtime's own wrapper does.
    const char* hash = qs_cef_api_hash(0);
    if (!hash || std::strcmp(hash, kExpectedApiHash) != 0) return 0;
    return qs_cef_execute_process(&args, application.get(), windows_sandbox_info);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_undefined(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_null(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_bool(value ? 1 : 0, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_int(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_uint(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_double(value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_string(&value, &v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_object(&v);
    return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    CefRefPtr<CefV8Value> v;
    qs_cef_v8value_create_function(&name, handler.get(), &v);
    return v;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    CefRefPtr<CefV8Context> c;
    qs_cef_v8context_get_current_context(&c);
    return c;
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    CefRefPtr<CefV8Context> c;
    qs_cef_v8context_get_entered_context(&c);
    return c;
}
bool CefV8Context::InContext() { return qs_cef_v8context_in_context() != 0; }

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    CefRefPtr<CefProcessMessage> m;
    qs_cef_process_message_create(&name, &m);
    return m;
}

CefRefPtr<CefListValue> CefListValue::Create() {
    CefRefPtr<CefListValue> l;
    qs_cef_list_value_create(&l);
    return l;
}

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    CefRefPtr<CefCommandLine> c;
    qs_cef_command_line_create(&c);
    return c;
}
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    CefRefPtr<CefCommandLine> c;
    qs_cef_command_line_get_global(&c);
    return c;
}
