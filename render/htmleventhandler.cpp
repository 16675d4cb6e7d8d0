#include "render/htmleventhandler.h"

#include <string>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace {

// Integers go as their decimal text; everything else as its string value, which is empty for
// anything that is not a string (booleans, fractions, null, objects, ...).
CefString ArgumentText(const CefRefPtr<CefV8Value>& value) {
    if (value->IsInt()) {
        return CefString(std::to_string(value->GetIntValue()));
    }
    return value->GetStringValue();
}

}  // namespace

HtmlEventHandler::HtmlEventHandler() = default;

HtmlEventHandler::~HtmlEventHandler() = default;

bool HtmlEventHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                               CefString& /*exception*/) {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser;
    if (context) {
        browser = context->GetBrowser();
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("CefMessage");
    if (name.ToWString() != L"mbQuery" || arguments.size() < 2) {
        return true;
    }
    // Worker contexts have no browser to send through: nothing to do, as for a short call.
    if (!browser) {
        return true;
    }
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    list->SetSize(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
        list->SetString(i, ArgumentText(arguments[i]));
    }
    browser->SendProcessMessage(PID_BROWSER, message);
    return false;
}

void HtmlEventHandler::AddRef() const { ref_count_.Increment(); }

bool HtmlEventHandler::Release() const {
    if (ref_count_.Decrement()) {
        delete this;
        return true;
    }
    return false;
}

bool HtmlEventHandler::HasOneRef() const { return ref_count_.IsOne(); }

bool HtmlEventHandler::HasAtLeastOneRef() const { return ref_count_.IsNotZero(); }
