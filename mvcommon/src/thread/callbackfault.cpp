#include "thread/callbackfault.h"

#include <atomic>

namespace morvi {

namespace {

std::atomic<CallbackFaultHook> g_hook{nullptr};

}  // namespace

void SetCallbackFaultHook(CallbackFaultHook hook) { g_hook.store(hook); }

void ReportCallbackFault(const char* source, const char* what) noexcept {
    CallbackFaultHook hook = g_hook.load();
    if (hook == nullptr) {
        return;
    }
    try {
        hook(source, what != nullptr ? what : "");
    } catch (...) {
    }
}

}  // namespace morvi
