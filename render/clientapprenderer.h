// The application object of the render sub-process.
#pragma once

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"
#include "include/wrapper/cef_message_router.h"

#include "render/refcount.h"

// Adds the switches the client's pages need before the runtime reads its command line, creates
// the renderer side of the message router and puts "mbQuery" on every script context.
class ClientAppRenderer : public CefApp, public CefRenderProcessHandler {
public:
    ClientAppRenderer();

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

    // CefRenderProcessHandler
    void OnWebKitInitialized() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefBaseRefCounted
    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

protected:
    ~ClientAppRenderer() override;

private:
    CefRefPtr<CefMessageRouterRendererSide> message_router_;
    RenderRefCount ref_count_;
};
