// One TCP session to the acceleration node: connect with a time-out, serial-stamped frames through
// a bounded write queue with one write in flight, requests that wait for the answer carrying
// their serial, and a reader that cuts the stream into frames and hands every other packet and
// every session event to the event sink.
//
//   created --connect--> connecting --completion--> connected --close/do_close--> closing
//                            |                          |                           |
//                            +-- time-out, error -------+-- read/write/frame error -+--> closed
//
// Callers (RPC workers, the timer thread, the dispatch thread) run connect, send, send_request,
// close and dispatch. Every step that touches the socket (connect start and completion, writes
// and their completions, reads, the posted close, the connect time-out) runs on the session's
// strand, so none of them overlaps another. A session is never reused once closed.
#pragma once

#include <asio.hpp>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mvnet/netlayer/basepacket.h"
#include "acc/talvik/packetdispatcher.h"
#include "mvnet/netlayer/packetparser.h"
#include "thread/event.h"
#include "thread/safemap.h"

namespace morvi {

// Result codes of the session's events (the result field of the packet that reaches the sink).
enum : std::int32_t {
    kSessionUnclaimedAnswer = 5000,
    kSessionFrameError = 5003,
    kSessionWriteError = 5010,
    kSessionReadError = 5011,
    kSessionConnectTimeout = 10060,  // WSAETIMEDOUT
    kSessionUnknownError = -1,
};

// One waiting request's one-shot promise: it gets exactly one outcome, the answer or null. It
// rests on a slim lock and condition variable: std::promise of the MinGW runtime wakes its waiter
// through a semaphore, a trip through the system for every answer.
class PendingAnswer {
public:
    PendingAnswer() = default;
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    // False when the outcome was given before; this one is then dropped.
    bool Fulfil(std::shared_ptr<BasePacket> answer);
    // True when the outcome came within timeout_ms; it is then stored in answer.
    bool Wait(std::uint32_t timeout_ms, std::shared_ptr<BasePacket>& answer);

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_ready = CONDITION_VARIABLE_INIT;
    bool m_done = false;
    std::shared_ptr<BasePacket> m_answer;
};
using PendingRequests = SafeMap<std::uint16_t, std::shared_ptr<PendingAnswer>>;

class AsioTcpClient : public std::enable_shared_from_this<AsioTcpClient> {
public:
    static constexpr std::size_t kWriteQueueLimit = 4096;
    static constexpr std::size_t kReadBufferLimit = 10485760;
    static constexpr int kBufferedFramesPerRead = 16;
    // Frames gathered into one write (one call of the system's send with a buffer each).
    static constexpr std::size_t kFramesPerWrite = 64;
    // Writes that complete at once, one after the other, before the strand is given up.
    static constexpr int kWritesPerTurn = 4;

    AsioTcpClient(asio::io_context& io_context, std::shared_ptr<BaseDispatcher> dispatcher, PacketHandler sink);
    ~AsioTcpClient();
    AsioTcpClient(const AsioTcpClient&) = delete;
    AsioTcpClient& operator=(const AsioTcpClient&) = delete;

    // address is "tcp:host:port". True only when wait is set and the connection was made within
    // timeout_ms; otherwise the outcome arrives as a Connected or Closed event.
    bool connect(const std::string& address, bool wait, std::uint32_t timeout_ms);
    // True when the frame was accepted into the write queue.
    bool send(const std::shared_ptr<BasePacket>& packet);
    // True when a non-null answer arrived within timeout_ms; it is stored in answer. A frame that
    // cannot be sent (not connected, over-long, write queue full, a write failed) fails at once.
    bool send_request(const std::shared_ptr<BasePacket>& packet, std::shared_ptr<BasePacket>& answer,
                      std::uint16_t timeout_ms);
    // True when not connected (nothing to do); false when a close was started, whose outcome
    // arrives as a Closed event once the node has closed its side.
    bool close();
    // Runs the dispatcher on the calling thread.
    void dispatch(std::shared_ptr<BasePacket> packet);
    // Ends the session at once, without waiting for the node (the node client's stop): waiting
    // requests and a waiting connect return false now, the socket is closed on the strand, and
    // every later connect, send and request fails at once.
    void shut_down();

    bool is_connected() const { return m_connected; }
    std::string local_addr() const;
    std::string remote_addr() const;

private:
    void start_connect(const asio::ip::tcp::resolver::results_type& endpoints);
    void handle_connect(const asio::error_code& error);
    void handle_connect_timeout(const asio::error_code& error);
    bool do_send(const std::shared_ptr<BasePacket>& packet);
    void start_write(const std::shared_ptr<BasePacket>& packet);
    std::shared_ptr<BasePacket> finish_write(const std::vector<std::shared_ptr<BasePacket>>& written);
    void handle_write(const std::vector<std::shared_ptr<BasePacket>>& written, const asio::error_code& error);
    void start_read(std::size_t bytes);
    void handle_read(const asio::error_code& error, std::size_t bytes);
    bool read_buffered(std::size_t bytes, asio::error_code& error);
    bool complete_request(const std::shared_ptr<BasePacket>& packet);
    void fail_pending();
    void do_close();
    void close_with_error(const asio::error_code& error);
    void notify_error(std::int32_t code, const std::string& text);
    asio::error_code take_seam_error(asio::error_code& slot);
    std::uint16_t next_serial();
    std::shared_ptr<BasePacket> make_event(SessionEvent id, std::int32_t result, const std::string& text);

    Event m_connect_event;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_shut{false};  // shut_down was called; never cleared
    std::atomic<std::uint32_t> m_serial{1};
    PendingRequests m_pending;
    std::deque<std::shared_ptr<BasePacket>> m_write_queue;
    std::mutex m_write_mutex;
    bool m_write_failed = false;  // a write ended with an error; under m_write_mutex
    mutable std::mutex m_addr_mutex;  // the addresses are replaced on the strand, read anywhere
    std::string m_remote_addr;
    std::string m_local_addr;
    std::shared_ptr<BasePacketParser<BaseHeader>> m_parser;
    std::shared_ptr<BaseDispatcher> m_dispatcher;
    PacketHandler m_sink;
    asio::ip::tcp::socket m_socket;
    asio::streambuf m_read_buf;
    asio::io_context& m_io_context;
    asio::strand<asio::io_context::executor_type> m_strand;

    // Test seams, armed only by the tests' AsioTcpClientProbe: a call just before send_request
    // registers its answer, and an error that the next write or read completion takes in place of
    // its own (the system gives no way to make a socket fail with a chosen error). Unarmed, they
    // cost one relaxed load.
    friend class AsioTcpClientProbe;
    std::atomic<bool> m_seams_armed{false};
    std::mutex m_seam_mutex;
    std::function<void()> m_seam_before_register;
    asio::error_code m_seam_write_error;
    asio::error_code m_seam_read_error;
};

}  // namespace morvi
