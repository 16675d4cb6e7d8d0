// The engine-wide run data: start parameters, paths and versions, the acceleration state machine,
// the game process list, the client notification queue and its delivery, the watchdog settings,
// the engine's timer thread and the speed-log entries. One instance, created on first use by
// GetRunData() and never freed.
//
// Acceleration states (acc_state), changed only under state_lock:
//
//            start            all stages done
//   1 stopped ----> 2 starting --------------> 0 running
//       ^               |                          |
//       |               | failed start, or a stop  | stop
//       |               v   from another thread    v
//       +----------- 3 stopping <------------------+
//        end of stop
//
//   0 -> 4 and 2 -> 4 are allowed but nothing asks for them; nothing leaves 4.
//   Starts run on RPC workers; stops on RPC workers, the main thread (shutdown), the timer
//   thread (re-login gave up) and the node dispatch thread (kick).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "thread/lock.h"
#include "thread/timerthread.h"

namespace morvi {

// acc_state values.
enum : std::int32_t {
    kAccStateRunning = 0,
    kAccStateStopped = 1,
    kAccStateStarting = 2,
    kAccStateStopping = 3,
    kAccStateUnnamed = 4,
};

// True when the state machine lets acc_state go from one state to the other.
bool IsAccStateChangeAllowed(std::int32_t from, std::int32_t to);

// A field that one thread replaces while others read it. The run data's replaceable fields share
// one lock; readers always get a copy taken under it, never a reference into the field.
template <typename T>
class SharedField {
public:
    explicit SharedField(CriticalSection& lock, T initial = T()) : m_lock(lock), m_value(std::move(initial)) {}
    SharedField(const SharedField&) = delete;
    SharedField& operator=(const SharedField&) = delete;

    T Get() const {
        ScopedLock hold(m_lock);
        return m_value;
    }
    operator T() const { return Get(); }

    // The old value is freed after the lock is released.
    void Set(T value) {
        ScopedLock hold(m_lock);
        std::swap(m_value, value);
    }
    SharedField& operator=(T value) {
        Set(std::move(value));
        return *this;
    }

    bool Empty() const {
        ScopedLock hold(m_lock);
        return m_value.empty();
    }
    void Clear() { Set(T()); }

    // Runs fn on the value under the shared lock (appends and other in-place changes): keep it
    // short and never wait in it for another thread.
    template <typename Fn>
    auto Update(Fn&& fn) {
        ScopedLock hold(m_lock);
        return fn(m_value);
    }

private:
    CriticalSection& m_lock;
    T m_value;
};

// One process to accelerate, as the game list gives it.
struct AccProcInfo {
    std::string process_name;
    std::string sign_md5;
    std::string file_md5;
    std::string allow_tcp;
    std::string allow_udp;
    std::vector<std::string> speed_domain;
    std::string allow_flow;
    std::string allow_dnshijack;
    std::string allow_dnsbynode;
};

// First-in-first-out queue of notification texts, each entry owning its text. Every operation
// takes the queue's own lock; a caller that must read and remove in one step holds GetLock()
// around both (the lock is re-entrant).
class MsgQueue {
public:
    MsgQueue() = default;
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    // Appends the text; the new count, or -1 when no entry could be allocated (the text is then
    // freed, not queued). A null text is not queued either.
    int PushTail(std::unique_ptr<std::string> text);
    // The same, placed by the sender's sequence number: after every entry of a lower or equal
    // one. A post that failed late thus goes before the notifications sent after it.
    int PushInOrder(std::uint64_t seq, std::unique_ptr<std::string> text);
    // The oldest text, or null when empty; valid while the caller holds GetLock() and takes
    // nothing out.
    const std::string* Front() const;
    // Removes the oldest entry and hands its text over; null when empty.
    std::unique_ptr<std::string> PopFront();
    void Clear();
    int Count() const;

    CriticalSection& GetLock() const { return m_lock; }

private:
    struct Entry {
        std::uint64_t seq;
        std::unique_ptr<std::string> text;
    };
    mutable CriticalSection m_lock;
    std::deque<Entry> m_entries;
};

// Speed-log entries appended by RPC workers and taken out as a whole by the report.
class SpeedLogList {
public:
    void Append(std::string text);
    // Puts texts back at the end, in their order (a failed report keeps them for the next run).
    void AppendAll(std::vector<std::string> texts);
    // Every pending text, oldest first, leaving the list empty; atomic against appends.
    std::vector<std::string> TakeAll();
    std::size_t Size() const;

private:
    mutable CriticalSection m_lock;
    std::vector<std::string> m_texts;
};

// The acceleration mode and state, owned by the run data.
struct AccStateBox {
    explicit AccStateBox(CriticalSection& text_lock) : input_param(text_lock) {}

    // 1 LSP mode, 2 refused with 20, 0 none (after every stop); read and written without a lock.
    std::atomic<std::uint32_t> acc_mode{0};
    // Read and changed only under state_lock (RunData::GetState, RunData::ChangeState).
    std::int32_t acc_state = kAccStateStopped;
    // The last start parameter exactly as received, also when it does not parse. It holds the
    // token and secret: log it only through MaskStartParam.
    SharedField<std::string> input_param;
    CriticalSection state_lock;
};

// Posts one notification to the client's server (request id, bytes, length, on_failed); true
// only when the post went through. on_failed runs exactly once when the notification does not
// reach the client: before a false return, or later, on another thread, when a post still under
// way at its bound fails after all. The RPC manager towards the client installs it.
using MsgPoster = std::function<bool(int req_id, const void* data, std::uint32_t len, std::function<void()> on_failed)>;

class RunData {
public:
    RunData();
    ~RunData();
    RunData(const RunData&) = delete;
    RunData& operator=(const RunData&) = delete;

    // Module path, engine version and Talvik_lsp version.
    void InitPaths();
    // Reads the start parameter; true when it was read and is complete.
    bool InitAccInfo(const char* data, std::uint32_t len);

    std::int32_t GetState();
    // True when the transition is allowed and done; every call logs.
    bool ChangeState(std::int32_t state);
    std::uint32_t GetAccMode() const;
    void SetAccModeZero();

    // Posts the notification to the client when is_push is on and the post succeeds; otherwise
    // queues it for request 1006, in the order of the calls. Never both: a post still in the
    // client's routine at its bound is left to finish and queues the text only if it then fails
    // (the run data must outlive it: the engine's is never freed).
    void PushMsg(const char* data, std::uint32_t len);
    // The RPC manager's post of request 1015; an empty poster stops posting (notifications queue).
    void SetMsgPoster(MsgPoster poster);

private:
    // Guards every SharedField of the run data (declared first: the fields refer to it).
    mutable CriticalSection m_text_lock;
    CriticalSection m_poster_lock;
    std::shared_ptr<const MsgPoster> m_poster;
    std::atomic<std::uint64_t> m_msg_seq{0};  // order of the PushMsg calls

    void QueueMsg(std::uint64_t seq, const char* data, std::uint32_t len);

public:
    SharedField<std::string> m_module_path;
    SharedField<std::string> m_core_ver;
    SharedField<std::string> m_product_id;
    SharedField<std::string> m_acc_domain;
    SharedField<std::string> m_proc_idx;
    SharedField<std::string> m_game_name;
    SharedField<std::string> m_login_token;
    SharedField<std::string> m_node_svr;  // host:port
    SharedField<std::string> m_node_area;
    SharedField<std::string> m_node_id;
    SharedField<std::string> m_virtual_ip;
    std::atomic<std::uint32_t> m_user_id{0};
    bool m_release_mode = true;  // cleared by main before any thread starts
    SharedField<std::string> m_shunt_svr;
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_is_push{false};
    std::atomic<bool> m_is_flow{false};
    MsgQueue m_msg_queue;
    SharedField<std::vector<AccProcInfo>> m_process_list;
    std::atomic<std::uint32_t> m_watch_delay_ms{5000};
    std::atomic<std::uint32_t> m_client_pid{0};
    TimerThread m_timer;
    SpeedLogList m_speed_logs;
    SharedField<std::string> m_lsp_ver;
    std::unique_ptr<AccStateBox> m_state_box;
};

// The engine's one run data, created on first use (safe from any thread) and never freed.
RunData& GetRunData();

}  // namespace morvi

// The run data under the name the engine's code uses for it.
#define _theRundata (::morvi::GetRunData())
