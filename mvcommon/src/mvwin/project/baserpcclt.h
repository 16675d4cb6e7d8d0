// Client base of the MsgRpc local RPC interface: binds to a server endpoint on "ncalrpc"
// (optionally with an object UUID) and posts operation 1, a request id with a byte payload and
// the client's session id.
//
// A peer whose routine hangs must not stall the poster, and on Windows nothing cancels an ncalrpc
// call (RpcCancelThread(Ex) and the call time-outs do not apply to it). So every binding has one
// poster thread of its own that makes the calls, in the order they were handed over; a caller
// waits for its call at most kPostTimeoutMs:
//
//   caller (any thread)          poster thread (one per binding)
//   Post: hand over, wait  ----> call the peer ... returns
//         <= kPostTimeoutMs <--- result (posted / failed)
//   bound passed while the call runs: the caller goes (kPending); the call is left to finish and
//   the binding counts as stuck: later posts fail at once, those waiting behind it are failed
//   too, until the call returns. A pending call that then fails calls its on_failed.
//   Until a call returns within the bound again, the next post is handed over without waiting
//   (kPending), so a peer that always answers late holds no sender past the first bound.
//   EndWaits (the process is exiting) ends every wait under way as if its bound had passed.
//
// The poster thread holds the binding and its own state by shared pointer, so a call that never
// returns may outlive this object and everything it owned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include <windows.h>
#include <rpc.h>

namespace morvi {

class BaseRpcClt {
public:
    // How long a caller waits for its post.
    static constexpr unsigned long kPostTimeoutMs = 5000;
    // How long FinalRpc waits by default for a post under way (never past that post's own bound).
    static constexpr unsigned long kFinalWaitMs = 5000;

    enum class PostOutcome {
        kPosted,   // the peer's routine returned within the bound
        kFailed,   // not delivered: on_failed has run on the caller's thread
        kPending,  // still in the peer's routine at the bound: on_failed runs later if it fails
    };

    BaseRpcClt();
    ~BaseRpcClt();
    BaseRpcClt(const BaseRpcClt&) = delete;
    BaseRpcClt& operator=(const BaseRpcClt&) = delete;

    // session_id is the object UUID of the binding (none when empty) and the session id of
    // every post. A second call on a bound object changes nothing; FinalRpc first to re-bind.
    bool InitRpc(const std::string& svr_name, const std::string& session_id);
    // on_failed (may be empty) runs exactly once when the post does not reach the peer, and
    // never when it does; with kPending it runs later, on the poster thread (maybe after this
    // object is gone) or on the thread that unbinds before the post's turn came. Safe on several
    // threads at once.
    PostOutcome Post(int req_id, const void* data, std::uint32_t len, std::function<void()> on_failed);
    // True only when posted within the bound (a pending post is false too).
    bool PostMsg(int req_id, const void* data, std::uint32_t len);
    // Unbinds at once: posts waiting for their turn fail; a post under way keeps the old binding
    // until it returns, waited for at most wait_ms, and is otherwise left to finish on its own.
    bool FinalRpc(unsigned long wait_ms = kFinalWaitMs);
    // Every caller now waiting for a post, on any binding, stops waiting at once as if its bound
    // had passed; posts made later wait as usual. For the exit, whose time Windows may bound.
    static void EndWaits();

    struct Poster;

private:
    bool m_initialized = false;
    std::string m_svr_name;
    std::string m_session_id;
    // The binding handle and its string binding live in the poster's state.
    std::shared_ptr<Poster> m_poster;
    std::thread m_thread;
    // Guards the fields above; never held across a call.
    std::shared_mutex m_lock;
};

}  // namespace morvi
