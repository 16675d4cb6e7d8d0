// The handler behind the page function "mbQuery".
#pragma once

#include "include/cef_v8.h"

#include "render/refcount.h"

// Turns a page call mbQuery(a, b, ...) with at least two arguments into the process message
// "CefMessage" to the browser process, every argument as a string. The page gets nothing back.
class HtmlEventHandler : public CefV8Handler {
public:
    HtmlEventHandler();

    // Returns true when nothing was sent, false after a send; retval and exception stay untouched.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

    // CefBaseRefCounted
    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

protected:
    ~HtmlEventHandler() override;

private:
    RenderRefCount ref_count_;
};
