// QuiloraWebRender: the sub-process that the client's embedded browser starts for its renderers
// (and its other sub-process types). Windows subsystem, no window.
#include <windows.h>

#include "include/cef_app.h"

#include "render/clientapprenderer.h"
#include "render/crashdump.h"

int main(int /*argc*/, char* /*argv*/[], char* /*envp*/[]) {
    SetUnhandledExceptionFilter(CrashDumpFilter);
    CefMainArgs main_args(GetModuleHandleW(nullptr));
    CefRefPtr<ClientAppRenderer> app(new ClientAppRenderer());
    const int result = CefExecuteProcess(main_args, app.get(), nullptr);
    app = nullptr;
    return result;
}
