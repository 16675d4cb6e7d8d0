// The sub-process runner of the stand-in runtime.
#pragma once

#include "include/internal/cef_exports.h"

namespace cefrt {

// The API hash of the release this library stands in for.
extern const char kApiHash[];

int ExecuteProcess(const CefMainArgs* args, CefApp* application, void* windows_sandbox_info);

}  // namespace cefrt
