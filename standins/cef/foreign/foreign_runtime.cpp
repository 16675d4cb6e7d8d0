// The browser runtime itself, as a program built on the layer would meet it: libcef.dll with the
// runtime's own entry point names, reporting the release's API hash, and with a binary interface
// that is not the layer's. None of the layer's entry points is there; every other call faults, as
// the runtime reading the layer's objects with its own layout would.
#include <windows.h>

namespace {

void Fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

#define FOREIGN_EXPORT extern "C" __declspec(dllexport)

FOREIGN_EXPORT const char* cef_api_hash(int entry) {
    return entry == 0 ? "89b811362d1e7c4c7f63080451f8d2a29f3f123f" : nullptr;
}

#define FOREIGN_ENTRY(name) \
    FOREIGN_EXPORT void name() { Fault(); }

FOREIGN_ENTRY(cef_execute_process)
FOREIGN_ENTRY(cef_v8value_create_undefined)
FOREIGN_ENTRY(cef_v8value_create_null)
FOREIGN_ENTRY(cef_v8value_create_bool)
FOREIGN_ENTRY(cef_v8value_create_int)
FOREIGN_ENTRY(cef_v8value_create_uint)
FOREIGN_ENTRY(cef_v8value_create_double)
FOREIGN_ENTRY(cef_v8value_create_string)
FOREIGN_ENTRY(cef_v8value_create_object)
FOREIGN_ENTRY(cef_v8value_create_function)
FOREIGN_ENTRY(cef_v8context_get_current_context)
FOREIGN_ENTRY(cef_v8context_get_entered_context)
FOREIGN_ENTRY(cef_v8context_in_context)
FOREIGN_ENTRY(cef_process_message_create)
FOREIGN_ENTRY(cef_list_value_create)
FOREIGN_ENTRY(cef_command_line_create)
FOREIGN_ENTRY(cef_command_line_get_global)
