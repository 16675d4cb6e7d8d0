// A browser as the render process sees it.
#pragma once

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    // Sends a message to the given process; false when the message cannot be sent.
    virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};
