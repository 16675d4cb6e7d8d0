// A frame of a browser.
#pragma once

#include "include/cef_base.h"

class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};
