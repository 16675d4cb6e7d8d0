#include "thread/event.h"

namespace morvi {

Event::~Event() {
    if (m_keep_open) {
        m_handle.release();  // left open on purpose
    }
}

bool Event::Create(LPSECURITY_ATTRIBUTES attributes, bool manual_reset, bool initially_set, const char* name) {
    if (m_handle) {
        return true;
    }
    m_handle.reset(CreateEventA(attributes, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, name));
    return m_handle.valid();
}

bool Event::Create() { return Create(nullptr, false, false, nullptr); }

bool Event::Set() { return m_handle && SetEvent(m_handle.get()) != FALSE; }

bool Event::Reset() { return m_handle && ResetEvent(m_handle.get()) != FALSE; }

bool Event::Wait(DWORD timeout_ms) {
    return m_handle && WaitForSingleObject(m_handle.get(), timeout_ms) == WAIT_OBJECT_0;
}

bool Event::Close() {
    if (!m_handle || m_keep_open) {
        return false;
    }
    // The owner is empty afterwards whatever CloseHandle reported.
    return m_handle.close() != FALSE;
}

}  // namespace morvi
