// A Windows event object owned by one wrapper.
#pragma once

#include <windows.h>

#include "mvwin/project/winhandles.h"

namespace morvi {

class Event {
public:
    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // A second Create keeps the existing handle (and its kind) and reports true.
    bool Create(LPSECURITY_ATTRIBUTES attributes, bool manual_reset, bool initially_set, const char* name);
    // Auto-reset, not signalled, unnamed.
    bool Create();
    bool Set();
    bool Reset();
    // True only when the wait saw the event signalled; INFINITE waits without limit.
    bool Wait(DWORD timeout_ms);
    bool Close();

    HANDLE Handle() const { return m_handle.get(); }
    void SetKeepOpen(bool keep) { m_keep_open = keep; }

private:
    UniqueHandle m_handle;
    bool m_keep_open = false;
};

}  // namespace morvi
