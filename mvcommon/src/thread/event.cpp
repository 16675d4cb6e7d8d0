#include "thread/event.h"

namespace morvi {

Event::~Event() {
    if (!m_keep_open) {
        Close();
    }
}

bool Event::Create(LPSECURITY_ATTRIBUTES attributes, bool manual_reset, bool initially_set, const char* name) {
    if (m_handle != nullptr) {
        return true;
    }
    m_handle = CreateEventA(attributes, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, name);
    return m_handle != nullptr;
}

bool Event::Create() { return Create(nullptr, false, false, nullptr); }

bool Event::Set() { return m_handle != nullptr && SetEvent(m_handle) != FALSE; }

bool Event::Reset() { return m_handle != nullptr && ResetEvent(m_handle) != FALSE; }

bool Event::Wait(DWORD timeout_ms) {
    return m_handle != nullptr && WaitForSingleObject(m_handle, timeout_ms) == WAIT_OBJECT_0;
}

bool Event::Close() {
    if (m_handle == nullptr || m_keep_open) {
        return false;
    }
    const BOOL closed = CloseHandle(m_handle);
    m_handle = nullptr;
    return closed != FALSE;
}

}  // namespace morvi
