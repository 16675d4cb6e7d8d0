// The sub-process runner of the stand-in runtime.
#pragma once

#include "include/internal/cef_exports.h"

namespace cefrt {

// The layer's own API hash (the release's API it follows, marked as the layer's).
extern const char kApiHash[];

int ExecuteProcess(const CefMainArgs* args, CefApp* application, void* windows_sandbox_info);

}  // namespace cefrt
