// The engine's one link to the acceleration node: login, heartbeat, re-login, logout, time
// extension and domain resolution over one TCP session at a time.
//
// States (guarded by the client's own lock; threads in brackets):
//
//   no session --LoginTo [RPC worker, timer]--> connected --answer 0--> logged in
//       ^                                           |                     |
//       |            login failed after connect     |  close event        | close event while
//       +-------------------------------------------+  [dispatch]         | running, no kick
//       |                                                                 v
//       +---- Logout/Close, give-up (reason 7) [timer] ------------ re-login pending
//                                                   (timer 101 every interval, LoginTo)
//
// Session events and unsolicited node messages reach the dispatch thread through a queue fed by
// the two I/O threads; answers go straight to the waiting caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvi {
class AsioTcpClient;
}

// Timer ids on the run data's timer thread.
constexpr int32_t TIMER_NODE_HEARTBEAT = 100;
constexpr int32_t TIMER_NODE_RELOGIN = 101;

// Intervals and time-outs of the node link. The product keeps the defaults; tests shorten them
// with NodeClient::SetTimings before Start.
struct NodeTimings {
    uint32_t heartbeat_ms = 20000;
    uint32_t relogin_ms = 7000;
    uint32_t connect_ms = 5000;
    uint16_t login_answer_ms = 5000;
    uint16_t add_time_answer_ms = 5000;
    uint16_t resolve_answer_ms = 2000;
    uint32_t close_pause_ms = 1000;
};

// Seams for tests, each called when set; the product sets none.
struct NodeTestHooks {
    // A login made its session, before it connects.
    std::function<void(const std::shared_ptr<morvi::AsioTcpClient>&)> session_made;
    // A login took its answer, before it reads it.
    std::function<void()> login_answered;
};

class NodeClient {
public:
    NodeClient();
    ~NodeClient();
    NodeClient(const NodeClient&) = delete;
    NodeClient& operator=(const NodeClient&) = delete;

    // Starts the two I/O threads and the dispatch thread (main thread, at start-up).
    void Start();
    // Stops the event loop and joins every thread the client started (main thread, at shutdown).
    void Stop();
    // For the process's exit, from any thread, any number of times: ends the current session at
    // once (a connect or an answer being waited for fails now), ends the re-login, and makes every
    // later LoginTo, AddSpeedTime and DomainResolve fail at once without connecting and Logout and
    // Close return at once. The threads stay until Stop.
    void Cancel();
    // Cancel, unless logged in (then false and nothing changes): at the exit, a re-login under
    // way on the timer thread must not hold the join of that thread, and without a logged-in
    // session there is no logout for the stop to send.
    bool CancelUnlessLoggedIn();
    // Cancel, unless acceleration runs (then false and nothing changes): an exit during a start
    // cuts only a start that has not changed to running; a running one keeps its session for the
    // stop's logout. Decided under the lock of ChangeStateToRunning.
    bool CancelUnlessRunning();

    // 0, 1 (a session exists), 17, 18 (bad node address), 32 (connect failed), 1500 or a node
    // code of 1000 or more.
    int LoginTo();
    // Ends a pending re-login; sends the logout message when logged in. Always 0.
    int Logout();
    // Asks the session to close and pauses so its close event is handled before a new login.
    void Close();
    // 0, 1 (no session or no answer), 1500 or a node code of 1000 or more.
    int AddSpeedTime(int add_time);
    // The node's "ip" text, or the empty text.
    std::string DomainResolve(const std::string& domain);
    // The current session's address ("tcp:host:port"), empty while there is none.
    std::string GetNodeAddr();
    // Callback of timer 101: one re-login attempt.
    void Reconnect(int32_t timer_id);
    // The start's change to running, made only over the current, logged-in session, under the
    // lock that the close handler reads the state under: 0 changed; 17 no such session (the
    // state stays); 25 the run data refused the change.
    int ChangeStateToRunning();

    // Takes effect for later logins and timers; meant to be called before Start.
    void SetTimings(const NodeTimings& timings);
    void SetTestHooks(const NodeTestHooks& hooks);

    class impl;

private:
    enum class CancelUnless { kAlways, kLoggedIn, kRunning };
    bool CancelIf(CancelUnless unless);

    std::shared_ptr<impl> m_impl;
};
