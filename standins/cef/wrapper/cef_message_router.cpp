// Renderer side of the message router: first cut.
#include "include/wrapper/cef_message_router.h"

#include "common/refcounting.h"

namespace {
class RendererSide : public CefMessageRouterRendererSide {
 public:
  int GetPendingCount(CefRefPtr<CefBrowser>, CefRefPtr<CefV8Context>) override { return 0; }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {}
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) override {
    return false;
  }
  QS_CEF_REFCOUNTING(RendererSide);
};
}  // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig&) {
  return new RendererSide();
}
