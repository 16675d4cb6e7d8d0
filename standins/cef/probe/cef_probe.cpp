// A small application of the browser-runtime layer, for the runner's own tests: it appends two
// switches, installs the page function "probe" (two or more arguments: one "Probe" message with
// their string values to the browser) and counts what the runner calls.
#include <windows.h>

#include <atomic>

#include "common/refcounting.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

namespace {

class ProbeFunction : public CefV8Handler {
public:
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        if (arguments.empty()) {
            exception = "no arguments";
            return true;
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
        if (!browser) return false;
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Probe");
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i]->IsInt())
                m->GetArgumentList()->SetInt(i, arguments[i]->GetIntValue());
            else
                m->GetArgumentList()->SetString(i, arguments[i]->GetStringValue());
        }
        browser->SendProcessMessage(PID_BROWSER, m);
        retval = CefV8Value::CreateInt(static_cast<int32>(arguments.size()));
        return true;
    }
    QS_CEF_REFCOUNTING(ProbeFunction);
};

class ProbeApp : public CefApp, public CefRenderProcessHandler {
public:
    void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> command_line) override {
        command_line->AppendSwitch("--probe-flag");
        command_line->AppendSwitchWithValue("probe-value", "a b");
    }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnWebKitInitialized() override {
        // The router is created only when the probe is asked to (QS_CEF_PROBE_ROUTER), so that the
        // runner's leak count can be read without the router's held contexts.
        char v[8];
        if (GetEnvironmentVariableA("QS_CEF_PROBE_ROUTER", v, sizeof v))
            router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        if (router_) router_->OnContextCreated(browser, frame, context);
        context->GetGlobal()->SetValue("probe", CefV8Value::CreateFunction("probe", new ProbeFunction()),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        if (router_) router_->OnContextReleased(browser, frame, context);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        return router_ && router_->OnProcessMessageReceived(browser, source, message);
    }

private:
    CefRefPtr<CefMessageRouterRendererSide> router_;
    QS_CEF_REFCOUNTING(ProbeApp);
};

}  // namespace

int main() {
    CefMainArgs args(GetModuleHandleW(nullptr));
    CefRefPtr<CefApp> app = new ProbeApp();
    return CefExecuteProcess(args, app, nullptr);
}
