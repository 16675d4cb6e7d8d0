// Reaches the TCP session's test seams and looks at its write queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "acc/talvik/asiotcpclient.h"

namespace morvi {

class AsioTcpClientProbe {
public:
    // Called once, just before the next request registers its answer.
    static void BeforeNextRegister(AsioTcpClient& s, std::function<void()> call) {
        std::lock_guard<std::mutex> hold(s.m_seam_mutex);
        s.m_seam_before_register = [&s, call = std::move(call)] {
            {
                std::lock_guard<std::mutex> inner(s.m_seam_mutex);
                s.m_seam_before_register = nullptr;
            }
            call();
        };
        s.m_seams_armed = true;
    }
    // The next write, or the next read completion, fails with this error instead.
    static void FailNextWrite(AsioTcpClient& s, int value) {
        std::lock_guard<std::mutex> hold(s.m_seam_mutex);
        s.m_seam_write_error = asio::error_code(value, asio::system_category());
        s.m_seams_armed = true;
    }
    static void FailNextRead(AsioTcpClient& s, int value) {
        std::lock_guard<std::mutex> hold(s.m_seam_mutex);
        s.m_seam_read_error = asio::error_code(value, asio::system_category());
        s.m_seams_armed = true;
    }
    // The serial counter's next value.
    static void SetNextSerial(AsioTcpClient& s, std::uint32_t next) { s.m_serial = next; }
    static std::size_t QueuedFrames(AsioTcpClient& s) {
        std::lock_guard<std::mutex> hold(s.m_write_mutex);
        return s.m_write_queue.size();
    }
};

}  // namespace morvi
