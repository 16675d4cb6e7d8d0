// What a timer callback or a task handler threw. The threads catch it, count it and go on: a
// callback that throws must not end the process. The log module stands above this floor, so the
// program hands in the function that writes the line.
#pragma once

namespace morvi {

// source names the thread and the entry ("timer 102", "task"); what is the exception's text.
// Called on the thread that caught it; it must not throw (what it throws is swallowed).
using CallbackFaultHook = void (*)(const char* source, const char* what);

// Process-wide; null (the default) only counts.
void SetCallbackFaultHook(CallbackFaultHook hook);

// Hands one caught fault to the hook, if any. For the threads of this module.
void ReportCallbackFault(const char* source, const char* what) noexcept;

}  // namespace morvi
