// The application object and the sub-process runner.
#pragma once

#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

class CefSchemeRegistrar;
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {};

class CefApp : public virtual CefBaseRefCounted {
public:
    // Called before the runtime reads the command line of the process, for every process type
    // ("" for the browser process).
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

#pragma GCC diagnostic pop

// Runs a sub-process of the browser. Returns -1 at once in the browser process (no process type
// on the command line); otherwise runs the sub-process and returns its exit code when it ends.
// Returns 0 at once when the runtime library is not the release this program was built against.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
