#include "render/clientapprenderer.h"

#include "include/cef_command_line.h"
#include "include/cef_v8.h"

#include "render/htmleventhandler.h"

ClientAppRenderer::ClientAppRenderer() = default;

// Releases message_router_ with the member.
ClientAppRenderer::~ClientAppRenderer() = default;

void ClientAppRenderer::OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                                      CefRefPtr<CefCommandLine> command_line) {
    // Every sub-process type gets the same entries. The client's pages call across origins and
    // rely on web security being off; the flash switch goes in twice (bare, then with a value) as
    // the browser process has always seen it.
    command_line->AppendSwitch("--disable-web-security");
    command_line->AppendSwitch("--enable-system-flash");
    command_line->AppendSwitch("--disable-gpu");
    command_line->AppendSwitchWithValue("--renderer-process-limit", "1");
    command_line->AppendSwitchWithValue("enable-media-stream", "1");
    command_line->AppendSwitchWithValue("enable-system-flash", "1");
    command_line->AppendSwitchWithValue("enable-speech-input", "1");
    command_line->AppendSwitchWithValue("--force-device-scale-factor", "1");
}

CefRefPtr<CefRenderProcessHandler> ClientAppRenderer::GetRenderProcessHandler() { return this; }

void ClientAppRenderer::OnWebKitInitialized() {
    CefMessageRouterConfig config;
    message_router_ = CefMessageRouterRendererSide::Create(config);
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
    // The runtime initialises WebKit before the first context, so the router is there.
    if (message_router_) {
        message_router_->OnContextCreated(browser, frame, context);
    }
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Handler> handler = new HtmlEventHandler();
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("mbQuery", handler);
    // No attributes: a page may replace or delete its own bridge.
    global->SetValue("mbQuery", function, V8_PROPERTY_ATTRIBUTE_NONE);
}

// Messages from the browser process count as handled and change nothing; in particular none goes
// to the router, so answers to "cefQuery" never reach the page.
bool ClientAppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                                 CefProcessId /*source_process*/,
                                                 CefRefPtr<CefProcessMessage> /*message*/) {
    return true;
}

void ClientAppRenderer::AddRef() const { ref_count_.Increment(); }

bool ClientAppRenderer::Release() const {
    if (ref_count_.Decrement()) {
        delete this;
        return true;
    }
    return false;
}

bool ClientAppRenderer::HasOneRef() const { return ref_count_.IsOne(); }

bool ClientAppRenderer::HasAtLeastOneRef() const { return ref_count_.IsNotZero(); }
