#include "acc/talvik/asiotcpclient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "acc/talvik/acclog.h"
#include "acc/talvik/bodycipher.h"
#include "nodelink_texts.h"
#include "text/braceformat.h"
#include "text/strutil.h"

namespace morvi {

namespace {

std::string ErrorText(const asio::error_code& error) {
    std::string text = error.message();
    return text.substr(0, text.find('\0'));
}

std::string SystemText(int value) { return ErrorText(asio::error_code(value, asio::system_category())); }

// A decimal port text within 0..65535; the resolver would take a larger number modulo 65536.
bool IsPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return std::strtoul(text.c_str(), nullptr, 10) <= 65535;
}

}  // namespace

bool PendingAnswer::Fulfil(std::shared_ptr<BasePacket> answer) {
    AcquireSRWLockExclusive(&m_lock);
    const bool first = !m_done;
    if (first) {
        m_done = true;
        m_answer = std::move(answer);
    }
    ReleaseSRWLockExclusive(&m_lock);
    if (first) {
        WakeAllConditionVariable(&m_ready);
    }
    return first;
}

bool PendingAnswer::Wait(std::uint32_t timeout_ms, std::shared_ptr<BasePacket>& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    AcquireSRWLockExclusive(&m_lock);
    // A wake-up may come early or without cause: the flag and the deadline decide.
    while (!m_done) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (!SleepConditionVariableSRW(&m_ready, &m_lock, static_cast<DWORD>(left.count()), 0) &&
            GetLastError() != ERROR_TIMEOUT) {
            break;
        }
    }
    const bool done = m_done;
    if (done) {
        answer = m_answer;
    }
    ReleaseSRWLockExclusive(&m_lock);
    return done;
}

AsioTcpClient::AsioTcpClient(asio::io_context& io_context, std::shared_ptr<BaseDispatcher> dispatcher,
                             PacketHandler sink)
    : m_parser(std::make_shared<BasePacketParser<BaseHeader>>()),
      m_dispatcher(std::move(dispatcher)),
      m_sink(std::move(sink)),
      m_socket(io_context),
      m_read_buf(kReadBufferLimit),
      m_io_context(io_context),
      m_strand(asio::make_strand(io_context)) {
    m_connect_event.Create();
    m_parser->SetTransforms(EncryptBody, DecryptBody);
    asio::error_code error;
    m_socket.open(asio::ip::tcp::v4(), error);
    if (!error) {
        m_socket.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0), error);
    }
    if (error) {
        asio::error_code ignored;
        m_socket.close(ignored);
    }
}

AsioTcpClient::~AsioTcpClient() { ACC_LOGF(kLogInfo, "~AsioTcpClient"); }

std::string AsioTcpClient::local_addr() const {
    std::lock_guard<std::mutex> hold(m_addr_mutex);
    return m_local_addr;
}

std::string AsioTcpClient::remote_addr() const {
    std::lock_guard<std::mutex> hold(m_addr_mutex);
    return m_remote_addr;
}

bool AsioTcpClient::connect(const std::string& address, bool wait, std::uint32_t timeout_ms) {
    {
        std::lock_guard<std::mutex> hold(m_addr_mutex);
        m_remote_addr = address;
    }
    try {
        const std::vector<std::string> parts = SplitString(address, ":");
        if (parts.size() < 3) {
            return false;
        }
        if (!IsPortText(parts[2])) {
            ACC_LOGF(kLogError, "AsioTcpClient bad port[%s]", parts[2].c_str());
            return false;
        }
        if (!m_socket.is_open()) {
            return false;
        }
        asio::ip::tcp::resolver resolver(m_io_context);
        asio::error_code error;
        auto endpoints = resolver.resolve(parts[1], parts[2], error);
        if (error || endpoints.empty()) {
            return false;
        }
        m_connect_event.Reset();
        // After the reset: a shut_down from now on signals the wait below.
        if (m_shut) {
            return false;
        }
        auto self = shared_from_this();
        asio::post(m_strand, [self, endpoints] { self->start_connect(endpoints); });
        if (!wait) {
            return false;
        }
        if (m_connect_event.Wait(timeout_ms)) {
            return m_connected;
        }
        asio::post(m_strand, [self] {
            self->handle_connect_timeout(asio::error_code(kSessionConnectTimeout, asio::system_category()));
        });
        return false;
    } catch (const asio::system_error& e) {
        notify_error(e.code().value(), ErrorText(e.code()));
        return false;
    } catch (const std::exception&) {
        notify_error(kSessionUnknownError, "unknow error");
        return false;
    }
}

void AsioTcpClient::start_connect(const asio::ip::tcp::resolver::results_type& endpoints) {
    if (m_shut) {
        // The socket may be closed already; a connect would open it again.
        m_connect_event.Set();
        return;
    }
    auto self = shared_from_this();
    asio::async_connect(m_socket, endpoints,
                        asio::bind_executor(m_strand, [self](const asio::error_code& error,
                                                             const asio::ip::tcp::endpoint&) {
                            self->handle_connect(error);
                        }));
}

void AsioTcpClient::handle_connect(const asio::error_code& error) {
    asio::error_code setup_error;
    try {
        if (!error) {
            std::string remote = remote_addr();
            const std::string prefix = remote.substr(0, remote.find(':') + 1);
            asio::error_code endpoint_error;
            auto local = m_socket.local_endpoint(endpoint_error);
            if (!endpoint_error) {
                std::lock_guard<std::mutex> hold(m_addr_mutex);
                m_local_addr = prefix + local.address().to_string() + ":" + std::to_string(local.port());
            }
            auto peer = m_socket.remote_endpoint(endpoint_error);
            if (!endpoint_error) {
                std::lock_guard<std::mutex> hold(m_addr_mutex);
                m_remote_addr = prefix + peer.address().to_string() + ":" + std::to_string(peer.port());
            }
            if (m_socket.is_open() && !m_shut) {
                // Requests wait for their answers: a small frame held back for the ACK of the
                // one before it (Nagle) would wait out the node's delayed ACK.
                asio::error_code ignored;
                m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                // Writes and buffered reads try the system at once and must not block the I/O
                // thread (asynchronous operations are not affected); a socket that cannot be
                // switched fails the connect.
                m_socket.non_blocking(true, setup_error);
                if (!setup_error) {
                    m_connected = true;
                    m_sink(make_event(SessionEvent::Connected, 0, std::string()));
                    start_read(m_parser->HeadLength());
                }
            }
        }
        if (!m_connected) {
            do_close();
            close_with_error(setup_error ? setup_error : error);
        }
    } catch (const asio::system_error& e) {
        do_close();
        close_with_error(e.code());
    }
    m_connect_event.Set();
}

void AsioTcpClient::handle_connect_timeout(const asio::error_code& error) {
    m_connected = false;
    if (m_socket.is_open()) {
        asio::error_code close_error;
        m_socket.close(close_error);
        if (close_error) {
            notify_error(close_error.value(), ErrorText(close_error));
        }
    }
    close_with_error(error);
}

std::uint16_t AsioTcpClient::next_serial() { return static_cast<std::uint16_t>(m_serial.fetch_add(1)); }

bool AsioTcpClient::send(const std::shared_ptr<BasePacket>& packet) {
    if (!m_connected || !packet) {
        return false;
    }
    packet->serial = next_serial();
    try {
        return do_send(packet);
    } catch (const std::exception&) {
        return false;
    }
}

bool AsioTcpClient::do_send(const std::shared_ptr<BasePacket>& packet) {
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(m_write_mutex);
        // After a failed write nothing more goes out: no write would start again.
        if (m_write_failed || m_write_queue.size() >= kWriteQueueLimit) {
            return false;
        }
        m_parser->Pack(packet);
        start = m_write_queue.empty();
        m_write_queue.push_back(packet);
    }
    if (start) {
        auto self = shared_from_this();
        asio::post(m_strand, [self, packet] { self->start_write(packet); });
    }
    return true;
}

// On the strand. The packet is written only while it still heads the queue: a close may have
// emptied the queue since the write was asked for.
void AsioTcpClient::start_write(const std::shared_ptr<BasePacket>& packet) {
    std::shared_ptr<BasePacket> head = packet;
    for (int batch = 0; head; ++batch) {
        if (batch == kWritesPerTurn) {
            // Callers that keep the queue full would hold the strand for good: the answers
            // waiting to be read get their turn first.
            auto self = shared_from_this();
            asio::post(m_strand, [self, head] { self->start_write(head); });
            return;
        }
        // The frames queued behind the head go out in the same write: still one write in flight
        // and queue order, but one trip through the system for a burst instead of one per frame.
        std::vector<std::shared_ptr<BasePacket>> frames;
        std::vector<asio::const_buffer> buffers;
        {
            std::lock_guard<std::mutex> hold(m_write_mutex);
            if (m_write_queue.empty() || m_write_queue.front() != head) {
                return;
            }
            for (const auto& queued : m_write_queue) {
                frames.push_back(queued);
                buffers.push_back(asio::buffer(queued->buffer));
                if (frames.size() == kFramesPerWrite) {
                    break;
                }
            }
        }
        // The socket is non-blocking: what the system takes at once needs no completion through
        // the port; the rest, if any, goes by asynchronous write.
        asio::error_code error = take_seam_error(m_seam_write_error);
        std::size_t left = error ? 0 : m_socket.write_some(buffers, error);
        if (error == asio::error::would_block) {
            error.clear();
            left = 0;
        }
        if (error) {
            handle_write(frames, error);
            return;
        }
        std::vector<asio::const_buffer> rest;
        for (const asio::const_buffer& buffer : buffers) {
            if (left >= buffer.size()) {
                left -= buffer.size();
            } else {
                rest.push_back(buffer + left);
                left = 0;
            }
        }
        if (!rest.empty()) {
            auto self = shared_from_this();
            asio::async_write(m_socket, rest,
                              asio::bind_executor(m_strand, [self, frames = std::move(frames)](
                                                                const asio::error_code& error, std::size_t) {
                                  self->handle_write(frames, error);
                              }));
            return;
        }
        head = finish_write(frames);
    }
}

std::shared_ptr<BasePacket> AsioTcpClient::finish_write(const std::vector<std::shared_ptr<BasePacket>>& written) {
    std::lock_guard<std::mutex> hold(m_write_mutex);
    // Only the frames just written leave the queue; after a close the front is another frame,
    // whose own write was started when it was queued.
    std::size_t removed = 0;
    for (const auto& frame : written) {
        if (m_write_queue.empty() || m_write_queue.front() != frame) {
            break;
        }
        m_write_queue.pop_front();
        ++removed;
    }
    return removed > 0 && !m_write_queue.empty() ? m_write_queue.front() : nullptr;
}

void AsioTcpClient::handle_write(const std::vector<std::shared_ptr<BasePacket>>& written,
                                 const asio::error_code& error) {
    if (!error) {
        if (std::shared_ptr<BasePacket> next = finish_write(written)) {
            start_write(next);
        }
        return;
    }
    // ERROR_RETRY (1237) included: a write that ended for any reason ends the session, which
    // would otherwise stall with frames queued behind a write that never completes.
    ACC_LOGF(kLogError, "AsioTcpClient handle_write error[%d]", error.value());
    // The frames of this write and those queued behind it never go out: their requests fail
    // now. The session stays open for reading until the node answers the close, which may be
    // never.
    std::vector<std::uint16_t> unsent;
    {
        std::lock_guard<std::mutex> hold(m_write_mutex);
        m_write_failed = true;
        for (const auto& frame : written) {
            if (frame->answer_flag) unsent.push_back(frame->serial);
        }
        for (const auto& frame : m_write_queue) {
            if (frame->answer_flag) unsent.push_back(frame->serial);
        }
    }
    // Outside the write lock, which is never held while the pending map's lock is taken.
    m_pending.ForEach([&unsent](const std::uint16_t& serial, std::shared_ptr<PendingAnswer>& pending) {
        if (std::find(unsent.begin(), unsent.end(), serial) != unsent.end()) {
            pending->Fulfil(nullptr);
        }
        return false;
    });
    notify_error(kSessionWriteError, ErrorText(error));
    close();
}

bool AsioTcpClient::send_request(const std::shared_ptr<BasePacket>& packet, std::shared_ptr<BasePacket>& answer,
                                 std::uint16_t timeout_ms) {
    if (!packet) {
        return false;
    }
    if (m_seams_armed.load(std::memory_order_relaxed)) {
        std::function<void()> seam;
        {
            std::lock_guard<std::mutex> hold(m_seam_mutex);
            seam = m_seam_before_register;
        }
        if (seam) {
            seam();
        }
    }
    auto pending = std::make_shared<PendingAnswer>();
    packet->answer_flag = true;
    const std::uint16_t serial = next_serial();
    packet->serial = serial;
    m_pending.Set(serial, pending);
    // Checked after the entry exists: a close or shut_down clears the flag before it fails the
    // entries, so a close that comes before this check fails the request here and one that
    // comes after it finds the entry.
    if (!m_connected || m_shut) {
        m_pending.Erase(serial);
        return false;
    }
    bool queued = false;
    try {
        queued = do_send(packet);
    } catch (const std::exception&) {
        // An over-long packet: never packed, never sent.
    }
    if (!queued) {
        // No answer can come for a frame that is not sent: the caller learns it now, not at
        // the time-out.
        m_pending.Erase(serial);
        return false;
    }
    bool result = false;
    std::shared_ptr<BasePacket> outcome;
    if (pending->Wait(timeout_ms, outcome)) {
        answer = outcome;
        result = answer != nullptr;
    }
    m_pending.Erase(serial);
    return result;
}

void AsioTcpClient::start_read(std::size_t bytes) {
    auto self = shared_from_this();
    asio::async_read(m_socket, m_read_buf, asio::transfer_exactly(bytes),
                     asio::bind_executor(m_strand, [self](const asio::error_code& error, std::size_t n) {
                         self->handle_read(error, n);
                     }));
}

void AsioTcpClient::handle_read(const asio::error_code& completion, std::size_t bytes) {
    asio::error_code error = completion;
    if (asio::error_code seam = take_seam_error(m_seam_read_error)) {
        error = seam;
    }
    // ERROR_RETRY (1237) too: a read that stops without closing would leave the session
    // connected and deaf for ever.
    if (error || bytes == 0) {
        notify_error(kSessionReadError, error ? ErrorText(error) : SystemText(0));
        close_with_error(error);
        return;
    }
    const std::uint32_t head_len = m_parser->HeadLength();
    // Frames taken from what the socket holds already, without waiting; bounded, so the write
    // steps that share the strand get their turn during a long burst.
    int buffered_frames = 0;
    for (;;) {
        const auto* data = static_cast<const std::uint8_t*>(m_read_buf.data().data());
        const std::size_t size = m_read_buf.size();
        auto [result, packet] = m_parser->Unpack(data, size);
        std::size_t missing = 0;
        if (packet) {
            packet->SetAddr(local_addr(), remote_addr());
            if (!packet->answer_flag) {
                m_sink(packet);
            } else if (!complete_request(packet)) {
                packet->SetResult(kSessionUnclaimedAnswer);
                m_sink(packet);
            }
            m_read_buf.consume(static_cast<std::size_t>(result));
            if (m_read_buf.size() >= head_len) {
                continue;
            }
            missing = head_len - m_read_buf.size();
            if (++buffered_frames > kBufferedFramesPerRead) {
                start_read(missing);
                return;
            }
        } else if (result <= 0) {
            const char* pattern = result < 0 ? node_texts::kFrameParseFailed : node_texts::kFrameLengthFailed;
            notify_error(kSessionFrameError, FormatString(pattern, result));
            // Nothing more is read: the session ends as after a read without data.
            notify_error(kSessionReadError, SystemText(0));
            close_with_error(asio::error_code());
            return;
        } else {
            // The node writes a frame at once, so the rest of it is mostly there by now.
            missing = static_cast<std::size_t>(result) - size;
        }
        asio::error_code read_error;
        if (read_buffered(missing, read_error)) {
            continue;
        }
        if (read_error) {
            notify_error(kSessionReadError, ErrorText(read_error));
            close_with_error(read_error);
        }
        return;
    }
}

// On the strand. Reads exactly `bytes` now when the socket holds them already, which spares the
// round trip of an asynchronous read through the completion port; true when they were read.
// Otherwise the asynchronous read for what is still missing has been started, or the read failed
// (error then says why). The socket is non-blocking, so a read of bytes not there yet returns.
bool AsioTcpClient::read_buffered(std::size_t bytes, asio::error_code& error) {
    while (bytes > 0) {
        const std::size_t got = m_socket.read_some(m_read_buf.prepare(bytes), error);
        if (error == asio::error::would_block) {
            error.clear();
            break;
        }
        if (error) {
            return false;
        }
        m_read_buf.commit(got);
        bytes -= got;
    }
    if (bytes == 0) {
        return true;
    }
    start_read(bytes);
    return false;
}

bool AsioTcpClient::complete_request(const std::shared_ptr<BasePacket>& packet) {
    bool found = false;
    // Under the map's lock, so the answer and a close cannot both give the promise an outcome.
    m_pending.ForEach([&](const std::uint16_t& serial, std::shared_ptr<PendingAnswer>& pending) {
        if (serial != packet->serial) {
            return false;
        }
        found = true;
        pending->Fulfil(packet);
        return true;
    });
    return found;
}

bool AsioTcpClient::close() {
    if (!m_connected) {
        return true;
    }
    ACC_LOGF(kLogInfo, "AsioTcpClient close called");
    auto self = shared_from_this();
    asio::post(m_strand, [self] { self->do_close(); });
    return false;
}

void AsioTcpClient::do_close() {
    if (!m_connected) {
        return;
    }
    ACC_LOGF(kLogInfo, "AsioTcpClient do_close called");
    m_connected = false;
    if (m_socket.is_open()) {
        // The node sees the end of the stream and closes its side; the pending read then ends.
        asio::error_code error;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        if (error) {
            notify_error(error.value(), ErrorText(error));
            close_with_error(error);
        }
    }
}

void AsioTcpClient::close_with_error(const asio::error_code& error) {
    // Cleared before the entries are failed: a request registers first and checks the flag then.
    m_connected = false;
    {
        std::lock_guard<std::mutex> hold(m_write_mutex);
        m_write_queue.clear();
    }
    fail_pending();
    m_sink(make_event(SessionEvent::Closed, error.value(), error ? ErrorText(error) : SystemText(0)));
    asio::error_code ignored;
    m_socket.cancel(ignored);
    m_socket.close(ignored);
}

void AsioTcpClient::fail_pending() {
    m_pending.ForEach([](const std::uint16_t&, std::shared_ptr<PendingAnswer>& pending) {
        pending->Fulfil(nullptr);
        return false;
    });
}

void AsioTcpClient::shut_down() {
    m_shut = true;
    m_connected = false;
    // Here and not on the strand: the event loop may already be ending.
    fail_pending();
    m_connect_event.Set();
    auto self = shared_from_this();
    asio::post(m_strand, [self] {
        // The pending connect, read and write end with their aborted completions.
        asio::error_code ignored;
        self->m_socket.cancel(ignored);
        self->m_socket.close(ignored);
    });
}

asio::error_code AsioTcpClient::take_seam_error(asio::error_code& slot) {
    asio::error_code error;
    if (m_seams_armed.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(m_seam_mutex);
        std::swap(error, slot);
    }
    return error;
}

void AsioTcpClient::notify_error(std::int32_t code, const std::string& text) {
    m_sink(make_event(SessionEvent::Error, code, text.substr(0, text.find('\0'))));
}

std::shared_ptr<BasePacket> AsioTcpClient::make_event(SessionEvent id, std::int32_t result, const std::string& text) {
    auto packet = std::make_shared<BasePacket>(static_cast<std::uint16_t>(id));
    packet->SetAddr(local_addr(), remote_addr());
    packet->SetResult(result);
    packet->SetBody(text);
    return packet;
}

void AsioTcpClient::dispatch(std::shared_ptr<BasePacket> packet) { m_dispatcher->Dispatch(std::move(packet)); }

}  // namespace morvi
