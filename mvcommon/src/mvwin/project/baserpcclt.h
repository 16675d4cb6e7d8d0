// Client base of the MsgRpc local RPC interface: binds to a server endpoint on "ncalrpc"
// (optionally with an object UUID) and posts operation 1, a request id with a byte payload and
// the client's session id.
//
// A peer whose routine hangs must not stall the sender, and on Windows nothing cancels an ncalrpc
// call (RpcCancelThread(Ex) and the call time-outs do not apply to it). So the calls are made by
// calling threads of the binding, each taking the oldest post waiting; a caller waits for its
// own post at most kPostTimeoutMs. Several posts may be in the peer's routine at once (a peer
// may call the engine back from its routine, and the engine's answer posts again):
//
//   caller (any thread)           calling threads (up to kMaxCallers per binding)
//   Post: hand over, wait  ---->  oldest waiting post: call the peer ... returns
//         <= kPostTimeoutMs <---  result (posted / failed)
//
// - A post that finds no idle thread gets a new one while the calls under way are still awaited
//   by their callers. A call still in the routine at its caller's bound is left to finish on its
//   thread (held; kPending) and reports a failure only if it then fails. When every calling
//   thread is held, posts fail at once (the engine queues them) until one returns: a peer that
//   hangs holds at most the threads the binding had, never one per post.
// - Once a call outlived its bound, the next posts are handed over without a waiting caller, one
//   at a time (a post made while one is under way fails at once), until a call returns within
//   the bound: a peer that always answers late holds no sender past the first bound.
// - EndWaits (the process is exiting) ends every wait under way, and from then on no caller
//   waits: posts are handed over in order, each made once the one before it has returned;
//   FinalRpc gives them kHandOverGraceMs and then fails those still waiting.
//
// The calling threads hold the binding and its state by shared pointer, so a call that never
// returns may outlive this object and everything it owned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include <windows.h>
#include <rpc.h>

namespace morvi {

class BaseRpcClt {
public:
    // How long a caller waits for its post.
    static constexpr unsigned long kPostTimeoutMs = 5000;
    // How long FinalRpc waits by default for a post under way (never past that post's own bound).
    static constexpr unsigned long kFinalWaitMs = 5000;
    // How long FinalRpc lets a post handed over without a waiting caller (the exit's, say) go
    // through before it fails the ones still waiting: a peer that answers takes milliseconds, and
    // the shutdown of a console close has about 5 s in all.
    static constexpr unsigned long kHandOverGraceMs = 1000;
    // Calling threads per binding: every engine thread that posts (RPC workers, the timer, the
    // process monitor, the node dispatcher) at once, and a call back from the peer's routine
    // that posts again, with room to spare; few enough that a peer that hangs costs little.
    static constexpr int kMaxCallers = 8;

    enum class PostOutcome {
        kPosted,   // the peer's routine returned within the bound
        kFailed,   // not delivered: on_failed has run on the caller's thread
        kPending,  // left to a calling thread (at the bound, or handed over): on_failed runs later if it fails
    };

    BaseRpcClt();
    ~BaseRpcClt();
    BaseRpcClt(const BaseRpcClt&) = delete;
    BaseRpcClt& operator=(const BaseRpcClt&) = delete;

    // session_id is the object UUID of the binding (none when empty) and the session id of
    // every post. A second call on a bound object changes nothing; FinalRpc first to re-bind.
    bool InitRpc(const std::string& svr_name, const std::string& session_id);
    // on_failed (may be empty) runs exactly once when the post does not reach the peer, and
    // never when it does; with kPending it runs later, on a calling thread (maybe after this
    // object is gone) or on the thread that unbinds before the post's turn came. Safe on several
    // threads at once.
    PostOutcome Post(int req_id, const void* data, std::uint32_t len, std::function<void()> on_failed);
    // True only when posted within the bound (a pending post is false too).
    bool PostMsg(int req_id, const void* data, std::uint32_t len);
    // Unbinds: no new post; posts waiting for their turn fail at once, those handed over once
    // they have had kHandOverGraceMs (within wait_ms); posts under way keep the old binding until
    // they return, waited for at most wait_ms while their callers wait, and are otherwise left to
    // finish on their own.
    bool FinalRpc(unsigned long wait_ms = kFinalWaitMs);
    // For the exit, whose time Windows may bound: every caller now waiting for a post, on any
    // binding, stops waiting at once as if its bound had passed, and no post made later waits.
    static void EndWaits();

    struct Poster;

private:
    bool m_initialized = false;
    std::string m_svr_name;
    std::string m_session_id;
    // The binding handle, its string binding and the calling threads live in the poster's state.
    std::shared_ptr<Poster> m_poster;
    // Guards the fields above; never held across a call.
    std::shared_mutex m_lock;
};

}  // namespace morvi
