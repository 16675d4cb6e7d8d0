#include "acc/talvik/nodeclient.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "acc/talvik/accapi.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/accerror.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/asiotcpclient.h"
#include "acc/talvik/nodeaddress.h"
#include "acc/talvik/nodemsg.h"
#include "acc/talvik/packetdispatcher.h"
#include "acc/talvik/rundata.h"
#include "json/jsonwrapper.h"
#include "mvwin/project/codepage.h"
#include "nodelink_texts.h"
#include "text/braceformat.h"

using morvi::AsioTcpClient;
using morvi::kAccErrBadState;
using morvi::kAccErrNodeAuth;
using morvi::kLogError;
using morvi::kLogInfo;
using morvi::kLogTrace;
using morvi::kLogWarning;
namespace node_texts = morvi::node_texts;

namespace {

using NodeJson = morvi::jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;

constexpr std::uint32_t kReloginGiveUp = 5;
constexpr int kStopReasonReloginGaveUp = 7;
constexpr int kStopReasonKicked = 22;
constexpr int kStopReasonVirtualIpChanged = 24;

// A node answer code: 0 stays 0, codes of 1000 and more pass on, every other one is 1500.
int EngineCode(int code) { return (code != 0 && code < 1000) ? 1500 : code; }

void StopAcceleration(int reason) { morvi::GetAccApp()->StopAccelerator(reason); }

morvi::TimerThread& Timers() { return morvi::GetRunData().m_timer; }

}  // namespace

// The dispatcher of every session, and the node client's state. Each session's events carry the
// id it got when it was made: an event of a session that is no longer current is dropped, so a
// late close of an old session cannot clear a newer one.
class NodeClient::impl : public BaseDispatcher {
public:
    impl() : BaseDispatcher(nullptr) {}

    void RegisterHandlers() {
        RegisterHandler(NODE_MSG_LOGOUT_RESULT, [this](std::shared_ptr<BasePacket> p) { OnLogoutResult(p); });
        RegisterHandler(NODE_MSG_ADD_SPEED_TIME_RESULT,
                        [this](std::shared_ptr<BasePacket> p) { OnAddSpeedTimeResult(p); });
        RegisterHandler(NODE_MSG_KICK, [this](std::shared_ptr<BasePacket> p) { OnKick(p); });
    }

    void OnConnect(std::shared_ptr<BasePacket> packet) override;
    void OnClose(std::shared_ptr<BasePacket> packet) override;
    void OnError(std::shared_ptr<BasePacket> packet) override;
    void OnHeartBeat(std::shared_ptr<BasePacket> packet) override;
    void OnLogoutResult(std::shared_ptr<BasePacket> packet);
    void OnAddSpeedTimeResult(std::shared_ptr<BasePacket> packet);
    void OnKick(std::shared_ptr<BasePacket> packet);

    int LoginTo();
    void Reconnect(std::int32_t timer_id);
    void Heartbeat(std::int32_t timer_id);
    void OnSessionEvent(std::uint64_t session_id, std::shared_ptr<BasePacket> packet);
    void DispatchLoop();

    std::shared_ptr<impl> Self() { return std::static_pointer_cast<impl>(shared_from_this()); }
    // Whether the event being dispatched belongs to the current session, or is the close of the
    // session that Close forgot while no newer one exists. Under m_lock.
    bool DispatchedIsCurrentLocked() const {
        return m_dispatch_session_id != 0 &&
               ((m_session && m_session_id == m_dispatch_session_id) ||
                (!m_session && m_forgotten_session_id == m_dispatch_session_id));
    }
    // The session while it is current and not asked to close.
    bool IsCurrent(std::uint64_t session_id) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_session && m_session_id == session_id && !m_session_closing;
    }
    // Forgets the session when it is still the current one.
    void DropSession(std::uint64_t session_id) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_session_id == session_id) {
            m_session.reset();
            m_session_id = 0;
            m_session_closing = false;
            m_node_addr.clear();
        }
    }
    // Forgets the current session, a forgotten one whose close is still due included, and its
    // login: no session is current and no heartbeat runs afterwards. With end_relogin a pending
    // re-login ends too. Under m_lock; the timer thread's lock is taken only inside it.
    void ForgetSessionLocked(bool end_relogin) {
        m_session.reset();
        m_session_id = 0;
        m_session_closing = false;
        m_forgotten_session_id = 0;
        m_node_addr.clear();
        is_login = false;
        Timers().KillTimer(TIMER_NODE_HEARTBEAT);
        if (end_relogin) {
            is_reconn = false;
            Timers().KillTimer(TIMER_NODE_RELOGIN);
        }
    }
    // The sessions not yet destroyed, to be ended after the lock is left; with clear the list
    // forgets them. Under m_lock.
    std::vector<std::shared_ptr<AsioTcpClient>> TakeLiveSessionsLocked(bool clear) {
        std::vector<std::shared_ptr<AsioTcpClient>> sessions;
        for (const std::weak_ptr<AsioTcpClient>& weak : m_live_sessions) {
            if (std::shared_ptr<AsioTcpClient> session = weak.lock()) {
                sessions.push_back(std::move(session));
            }
        }
        if (clear) {
            m_live_sessions.clear();
        }
        return sessions;
    }
    NodeTimings Timings() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_timings;
    }
    NodeTestHooks Hooks() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_hooks;
    }

    struct QueuedEvent {
        std::uint64_t session_id;
        std::shared_ptr<BasePacket> packet;
    };

    // Guards every field below that several threads share.
    std::mutex m_lock;
    std::thread m_dispatch_thread;
    std::string m_node_addr;
    bool is_login = false;
    bool is_reconn = false;
    bool is_kick = false;
    std::atomic<bool> is_stop{true};
    std::atomic<bool> is_cancelled{false};  // Cancel was called; never cleared
    std::condition_variable m_cancel_signal;  // wakes Close's pause; with m_lock
    std::uint32_t reconn_times = 0;
    std::shared_ptr<AsioTcpClient> m_session;
    std::uint64_t m_session_id = 0;       // id of m_session; 0 while there is none
    std::uint64_t m_last_session_id = 0;  // the last id handed out
    bool m_session_closing = false;       // Close or a logout result asked m_session to close
    // Close forgot this disconnected session at once; its close event is still to be handled
    // while no newer session is current.
    std::uint64_t m_forgotten_session_id = 0;
    // Every session not yet destroyed, so the stop can end them all, closing ones included.
    std::vector<std::weak_ptr<AsioTcpClient>> m_live_sessions;
    // The session of the event being dispatched; read and written on the dispatch thread only.
    std::uint64_t m_dispatch_session_id = 0;
    asio::io_context m_io_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work_guard;
    std::vector<std::thread> m_io_threads;
    std::mutex m_io_lock;
    std::condition_variable m_io_signal;
    std::size_t m_io_done = 0;  // I/O threads whose run has returned; under m_io_lock
    std::mutex m_queue_lock;
    std::condition_variable m_queue_signal;
    std::deque<QueuedEvent> m_event_queue;
    morvi::TimerCallback m_reconnect_cb;
    NodeTimings m_timings;
    NodeTestHooks m_hooks;
};

NodeClient::NodeClient() : m_impl(std::make_shared<impl>()) { m_impl->RegisterHandlers(); }

NodeClient::~NodeClient() {
    Stop();
}

void NodeClient::SetTimings(const NodeTimings& timings) {
    std::lock_guard<std::mutex> hold(m_impl->m_lock);
    m_impl->m_timings = timings;
}

void NodeClient::SetTestHooks(const NodeTestHooks& hooks) {
    std::lock_guard<std::mutex> hold(m_impl->m_lock);
    m_impl->m_hooks = hooks;
}

void NodeClient::Start() {
    impl& d = *m_impl;
    if (!d.is_stop.exchange(false)) {
        return;  // already running
    }
    d.m_io_context.restart();
    d.m_work_guard.emplace(asio::make_work_guard(d.m_io_context));
    {
        std::lock_guard<std::mutex> hold(d.m_io_lock);
        d.m_io_done = 0;
    }
    for (int i = 0; i < 2; ++i) {
        d.m_io_threads.emplace_back([&d] {
            d.m_io_context.run();
            {
                std::lock_guard<std::mutex> hold(d.m_io_lock);
                ++d.m_io_done;
            }
            d.m_io_signal.notify_all();
        });
    }
    // Through a weak reference: a test program may destroy its client while the timer runs.
    std::weak_ptr<impl> weak = d.Self();
    d.m_reconnect_cb = [weak](std::int32_t timer_id) {
        if (std::shared_ptr<impl> self = weak.lock()) {
            self->Reconnect(timer_id);
        }
    };
    d.m_dispatch_thread = std::thread([&d] { d.DispatchLoop(); });
}

void NodeClient::Stop() {
    impl& d = *m_impl;
    std::vector<std::shared_ptr<AsioTcpClient>> sessions;
    {
        // Under the lock: a login that installs its session after this finds is_stop set.
        std::lock_guard<std::mutex> hold(d.m_lock);
        d.is_stop = true;
        // Taken before the current one is forgotten, so that it is shut down below rather than
        // destroyed under the lock.
        sessions = d.TakeLiveSessionsLocked(true);
        d.ForgetSessionLocked(true);
    }
    d.m_queue_signal.notify_all();
    // Calls still waiting on a session (a login, a time extension, a domain resolution) return
    // now instead of at their time-outs, and no completion is left behind in the event loop.
    for (const std::shared_ptr<AsioTcpClient>& session : sessions) {
        session->shut_down();
    }
    sessions.clear();
    if (d.m_work_guard) {
        d.m_work_guard.reset();
    }
    {
        // The loop ends by itself once the sessions' aborted completions have run; a loop that
        // does not is stopped.
        std::unique_lock<std::mutex> hold(d.m_io_lock);
        const std::size_t threads = d.m_io_threads.size();
        if (!d.m_io_signal.wait_for(hold, std::chrono::milliseconds(2000), [&] { return d.m_io_done >= threads; })) {
            ACC_LOGF(kLogWarning, "NodeClient stop: the event loop did not end by itself");
        }
    }
    d.m_io_context.stop();
    // The I/O threads are joined, not left running past the client's stop.
    for (std::thread& t : d.m_io_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    d.m_io_threads.clear();
    if (d.m_dispatch_thread.joinable()) {
        d.m_dispatch_thread.join();
    }
    std::lock_guard<std::mutex> hold(d.m_queue_lock);
    d.m_event_queue.clear();
}

void NodeClient::Cancel() { CancelIf(CancelUnless::kAlways); }

bool NodeClient::CancelUnlessLoggedIn() { return CancelIf(CancelUnless::kLoggedIn); }

bool NodeClient::CancelUnlessRunning() { return CancelIf(CancelUnless::kRunning); }

bool NodeClient::CancelIf(CancelUnless unless) {
    impl& d = *m_impl;
    std::vector<std::shared_ptr<AsioTcpClient>> sessions;
    {
        // Under the lock: a login that installs its session after this finds is_cancelled set, and
        // the start's change to running is made before this or fails after it.
        std::lock_guard<std::mutex> hold(d.m_lock);
        if (unless == CancelUnless::kLoggedIn && d.is_login) {
            return false;
        }
        if (unless == CancelUnless::kRunning && morvi::GetRunData().GetState() == morvi::kAccStateRunning) {
            return false;
        }
        d.is_cancelled = true;
        // The list stays for Stop, which ends these sessions once more (a no-op by then).
        sessions = d.TakeLiveSessionsLocked(false);
        d.ForgetSessionLocked(true);
    }
    d.m_cancel_signal.notify_all();
    for (const std::shared_ptr<AsioTcpClient>& session : sessions) {
        session->shut_down();
    }
    return true;
}

int NodeClient::LoginTo() { return m_impl->LoginTo(); }

int NodeClient::impl::LoginTo() {
    impl& d = *this;
    const NodeTimings timings = d.Timings();
    const NodeTestHooks hooks = d.Hooks();
    const std::string node_svr = morvi::GetRunData().m_node_svr.Get();
    std::shared_ptr<AsioTcpClient> session;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        if (d.is_cancelled) {
            ACC_LOGF(kLogInfo, "NodeClient cancelled, no Connect[%s]", node_svr.c_str());
            return 32;
        }
        if (d.m_session) {
            ACC_LOGF(kLogInfo, "NodeClient bad network status [%s]", node_svr.c_str());
            return 1;
        }
        if (d.is_stop) {
            // The event loop is down or going: no session can connect.
            ACC_LOGF(kLogInfo, "NodeClient stopped, no Connect[%s]", node_svr.c_str());
            return 32;
        }
        id = ++d.m_last_session_id;
        std::shared_ptr<impl> self = d.Self();
        session = std::make_shared<AsioTcpClient>(
            d.m_io_context, self, [self, id](std::shared_ptr<BasePacket> p) { self->OnSessionEvent(id, p); });
        d.m_session = session;
        d.m_session_id = id;
        d.m_session_closing = false;
        d.m_live_sessions.erase(std::remove_if(d.m_live_sessions.begin(), d.m_live_sessions.end(),
                                               [](const std::weak_ptr<AsioTcpClient>& w) { return w.expired(); }),
                                d.m_live_sessions.end());
        d.m_live_sessions.push_back(session);
    }
    if (hooks.session_made) {
        hooks.session_made(session);
    }

    const NodeAddress address = ParseNodeAddress(node_svr);
    if (address.host.empty() || address.port == 0) {
        d.DropSession(id);
        ACC_LOGF(kLogInfo, "NodeClient bade input addr[%s]", node_svr.c_str());
        return 18;
    }
    // Kept unwrapped: a sum above 65535 makes the connect fail instead of reaching another port.
    const std::string node_addr =
        morvi::FormatString("tcp:{0}:{1}", address.host, static_cast<std::uint32_t>(address.port) + 10000u);
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        if (d.m_session_id == id) {
            d.m_node_addr = node_addr;
        }
    }
    ACC_LOGF(kLogInfo, "NodeClient start Connect[%s]", node_addr.c_str());
    if (!session->connect(node_addr, true, timings.connect_ms) || !d.IsCurrent(id)) {
        // Also when a stop dropped the session while it connected: it must not live on.
        ACC_LOGF(kLogInfo, "NodeClient start Connect failed addr[%s]", node_addr.c_str());
        session->close();
        d.DropSession(id);
        return 32;
    }

    std::shared_ptr<BasePacket> answer;
    if (!session->send_request(MakeLoginPacket(), answer, timings.login_answer_ms)) {
        ACC_LOGF(kLogError, node_texts::kLoginSendFailed, node_addr.c_str());
        session->close();
        d.DropSession(id);
        return 17;
    }
    if (!d.IsCurrent(id)) {
        // A stop asked this session to close while the login waited: no virtual IP from it.
        ACC_LOGF(kLogError, node_texts::kLoginSendFailed, node_addr.c_str());
        session->close();
        d.DropSession(id);
        return 17;
    }

    if (hooks.login_answered) {
        hooks.login_answered();
    }

    const std::string body = answer->GetBody();
    int code = answer->GetResult();
    bool stopped_for_new_ip = false;
    std::string virtual_ip;
    if (code == 0) {
        NodeJson json;
        if (!json.Parse(body)) {
            code = 17;
        } else {
            code = EngineCode(json["code"].GetInt());
            if (code == 0) {
                virtual_ip = json["virtual_ip"].GetString();
                const std::string stored = morvi::GetRunData().m_virtual_ip.Get();
                if (!stored.empty() && virtual_ip != stored) {
                    ACC_LOGF(kLogError, "auto LoginTo virtual ip is changed from[%s] to [%s]", stored.c_str(),
                             virtual_ip.c_str());
                    StopAcceleration(kStopReasonVirtualIpChanged);
                    stopped_for_new_ip = true;
                }
            }
        }
    }
    if (code != 0) {
        ACC_LOGF(kLogError, node_texts::kLoginFailed, node_addr.c_str(), answer->GetResult(), body.c_str());
        // A session that failed its login is closed and forgotten, or every later login would
        // find it and answer 1.
        session->close();
        d.DropSession(id);
        return code;
    }

    bool closed_meanwhile = false;
    {
        // One step with the close handler, which takes the same lock: a session that closed since
        // its answer came is not logged in, keeps the re-login its close armed and gives no
        // virtual IP; one that closes after this step finds it logged in and arms the re-login.
        // The timers change under the lock, so a close cannot slip its own changes in between.
        std::lock_guard<std::mutex> hold(d.m_lock);
        if (stopped_for_new_ip) {
            // The stop has asked the session to close: it is not logged in and gets no
            // heartbeat, but the re-login that ran this login is over.
            d.is_login = false;
            d.is_kick = false;
            d.reconn_times = 0;
            d.is_reconn = false;
            Timers().KillTimer(TIMER_NODE_RELOGIN);
            Timers().KillTimer(TIMER_NODE_HEARTBEAT);
        } else if (d.is_stop || d.is_cancelled || !d.m_session || d.m_session_id != id || d.m_session_closing) {
            closed_meanwhile = true;
        } else {
            morvi::RunData& run = morvi::GetRunData();
            if (run.m_virtual_ip.Empty()) {
                run.m_virtual_ip = virtual_ip;
            }
            d.is_login = true;
            d.is_kick = false;
            d.reconn_times = 0;
            d.is_reconn = false;
            Timers().KillTimer(TIMER_NODE_RELOGIN);
            Timers().KillTimer(TIMER_NODE_HEARTBEAT);
            std::shared_ptr<impl> self = d.Self();
            Timers().SetTimer(TIMER_NODE_HEARTBEAT, timings.heartbeat_ms,
                              [self](std::int32_t timer_id) { self->Heartbeat(timer_id); }, false);
        }
    }
    if (closed_meanwhile) {
        ACC_LOGF(kLogError, "NodeClient login answered on a closed session addr[%s]", node_addr.c_str());
        session->close();
        d.DropSession(id);
        return kAccErrNodeAuth;
    }
    ACC_LOGF(kLogInfo, node_texts::kLoginOk, node_addr.c_str(), body.c_str());
    return 0;
}

int NodeClient::ChangeStateToRunning() {
    impl& d = *m_impl;
    std::lock_guard<std::mutex> hold(d.m_lock);
    if (d.is_stop || d.is_cancelled || !d.m_session || d.m_session_closing || !d.is_login) {
        ACC_LOGF(kLogError, "NodeClient no logged-in session, not running");
        return kAccErrNodeAuth;
    }
    return morvi::GetRunData().ChangeState(morvi::kAccStateRunning) ? 0 : kAccErrBadState;
}

int NodeClient::Logout() {
    impl& d = *m_impl;
    bool logged_in = false;
    std::shared_ptr<AsioTcpClient> session;
    std::string node_addr;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        d.is_reconn = false;
        logged_in = d.is_login;
        session = d.m_session;
        node_addr = d.m_node_addr;
    }
    Timers().KillTimer(TIMER_NODE_RELOGIN);
    if (logged_in) {
        Timers().KillTimer(TIMER_NODE_HEARTBEAT);
        if (session && !session->send(MakeLogoutPacket())) {
            ACC_LOGF(kLogError, node_texts::kLogoutSendFailed, node_addr.c_str());
        }
    }
    return 0;
}

void NodeClient::Close() {
    impl& d = *m_impl;
    std::shared_ptr<AsioTcpClient> session;
    std::string node_addr;
    std::uint32_t pause_ms = 0;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        if (!d.m_session) {
            return;
        }
        session = d.m_session;
        node_addr = d.m_node_addr;
        d.m_session_closing = true;
        pause_ms = d.m_timings.close_pause_ms;
    }
    ACC_LOGF(kLogWarning, "m_node_addr exist [%s]", node_addr.c_str());
    const bool was_disconnected = session->close();
    std::unique_lock<std::mutex> hold(d.m_lock);
    if (was_disconnected && d.m_session == session) {
        // Its close event may still be queued: it is handled as this session's.
        d.m_forgotten_session_id = d.m_session_id;
        d.m_session.reset();
        d.m_session_id = 0;
        d.m_session_closing = false;
    }
    d.m_node_addr.clear();
    // The pause gives the close event its turn; the process's exit does not wait for it.
    d.m_cancel_signal.wait_for(hold, std::chrono::milliseconds(pause_ms), [&d] { return d.is_cancelled.load(); });
}

int NodeClient::AddSpeedTime(int add_time) {
    impl& d = *m_impl;
    std::shared_ptr<AsioTcpClient> session;
    std::string node_addr;
    std::uint16_t timeout_ms = 0;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        session = d.m_session;
        node_addr = d.m_node_addr;
        timeout_ms = d.m_timings.add_time_answer_ms;
    }
    if (!session) {
        ACC_LOGF(kLogError, node_texts::kNoConnection);
        return 1;
    }
    std::shared_ptr<BasePacket> answer;
    if (!session->send_request(MakeAddSpeedTimePacket(add_time), answer, timeout_ms)) {
        return 1;
    }
    const std::string body = answer->GetBody();
    int code = answer->GetResult();
    if (code == 0) {
        NodeJson json;
        if (json.Parse(body)) {
            code = EngineCode(json["code"].GetInt());
        }
    }
    if (code != 0) {
        ACC_LOGF(kLogError, node_texts::kAddTimeFailed, node_addr.c_str(), answer->GetResult(), body.c_str());
        return code;
    }
    ACC_LOGF(kLogInfo, node_texts::kAddTimeOk, node_addr.c_str(), body.c_str());
    return 0;
}

std::string NodeClient::DomainResolve(const std::string& domain) {
    impl& d = *m_impl;
    ACC_LOGF(kLogTrace, "DomainResolve domain[%s]", domain.c_str());
    std::shared_ptr<AsioTcpClient> session;
    std::string node_addr;
    std::uint16_t timeout_ms = 0;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        session = d.m_session;
        node_addr = d.m_node_addr;
        timeout_ms = d.m_timings.resolve_answer_ms;
    }
    if (!session) {
        ACC_LOGF(kLogError, node_texts::kNoConnection);
        return std::string();
    }
    std::shared_ptr<BasePacket> answer;
    if (!session->send_request(MakeDomainResolvePacket(domain), answer, timeout_ms)) {
        ACC_LOGF(kLogError, "DomainResolve failed net error domain[%s]", domain.c_str());
        return std::string();
    }
    const std::string body = answer->GetBody();
    int code = answer->GetResult();
    std::string ip;
    if (code == 0) {
        NodeJson json;
        if (json.Parse(body)) {
            code = EngineCode(json["code"].GetInt());
            ip = json["ip"].GetString();
        }
    }
    if (code != 0) {
        ACC_LOGF(kLogError, node_texts::kResolveFailed, node_addr.c_str(), answer->GetResult(), body.c_str());
    } else {
        ACC_LOGF(kLogTrace, node_texts::kResolveOk, node_addr.c_str(), body.c_str());
    }
    return ip;
}

std::string NodeClient::GetNodeAddr() {
    std::lock_guard<std::mutex> hold(m_impl->m_lock);
    return m_impl->m_node_addr;
}

void NodeClient::Reconnect(std::int32_t timer_id) { m_impl->Reconnect(timer_id); }

void NodeClient::impl::Reconnect(std::int32_t) {
    impl& d = *this;
    Timers().KillTimer(TIMER_NODE_RELOGIN);
    if (d.is_stop || d.is_cancelled || morvi::GetRunData().GetState() != morvi::kAccStateRunning) {
        std::lock_guard<std::mutex> hold(d.m_lock);
        d.is_reconn = false;
        return;
    }
    ACC_LOGF(kLogError, "do reconn ip[%s]", morvi::GetRunData().m_node_svr.Get().c_str());
    const int result = LoginTo();
    if (result == 0) {
        ACC_LOGF(kLogError, "auto login auccess[%d]", result);
        return;
    }
    if (d.is_stop || d.is_cancelled) {
        return;  // the client stopped during the attempt: no count, no stop of acceleration
    }
    std::uint32_t times = 0;
    std::uint32_t relogin_ms = 0;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        times = ++d.reconn_times;
        relogin_ms = d.m_timings.relogin_ms;
    }
    ACC_LOGF(kLogError, "auto login error[%d] times[%u]", result, times);
    if (result >= 1000 || times >= kReloginGiveUp) {
        {
            std::lock_guard<std::mutex> hold(d.m_lock);
            d.is_reconn = false;
        }
        StopAcceleration(kStopReasonReloginGaveUp);
        return;
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> hold(d.m_lock);
        again = d.is_reconn;
    }
    if (again) {
        Timers().SetTimer(TIMER_NODE_RELOGIN, relogin_ms, d.m_reconnect_cb, false);
    }
}

void NodeClient::impl::Heartbeat(std::int32_t) {
    std::shared_ptr<AsioTcpClient> session;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!is_reconn && m_session) {
            session = m_session;
        }
    }
    if (!session) {
        ACC_LOGF(kLogTrace, "heartbeat not connect");
        return;
    }
    if (!session->send(MakeHeartbeatPacket())) {
        ACC_LOGF(kLogTrace, "heartbeat send failed");
    }
}

void NodeClient::impl::OnSessionEvent(std::uint64_t session_id, std::shared_ptr<BasePacket> packet) {
    if (!packet) {
        return;
    }
    const std::string body = packet->GetBody();
    switch (packet->msg_id) {
    case static_cast<std::uint16_t>(SessionEvent::Connected):
        ACC_LOGF(kLogTrace, "Session Connected local:%s remote:%s", packet->local_addr.c_str(),
                 packet->remote_addr.c_str());
        break;
    case static_cast<std::uint16_t>(SessionEvent::Closed):
        ACC_LOG(kLogTrace, "Session Closed local:{0} remote:{1} value[{2}], message[{3}]", packet->local_addr,
                packet->remote_addr, packet->GetResult(), body);
        break;
    case static_cast<std::uint16_t>(SessionEvent::OutTime):
        ACC_LOG(kLogTrace, "OutTime local:{0} remote:{1} value[{2}], message[{3}]", packet->local_addr,
                packet->remote_addr, packet->GetResult(), body);
        break;
    case static_cast<std::uint16_t>(SessionEvent::Error):
        ACC_LOG(kLogTrace, "Error local:{0} remote:{1} value[{2}], message[{3}]", packet->local_addr,
                packet->remote_addr, packet->GetResult(), body);
        break;
    case static_cast<std::uint16_t>(SessionEvent::HeartBeat):
        break;
    default:
        ACC_LOGF(kLogTrace, "GotPkt local:%s remote:%s value[%d], message[%s] thd[%lu] msgid[%d]",
                 packet->local_addr.c_str(), packet->remote_addr.c_str(), packet->GetResult(), body.c_str(),
                 static_cast<unsigned long>(GetCurrentThreadId()), packet->msg_id);
        break;
    }
    {
        std::lock_guard<std::mutex> hold(m_queue_lock);
        m_event_queue.push_back(QueuedEvent{session_id, std::move(packet)});
    }
    m_queue_signal.notify_one();
}

void NodeClient::impl::DispatchLoop() {
    while (!is_stop) {
        QueuedEvent event{0, nullptr};
        {
            std::unique_lock<std::mutex> hold(m_queue_lock);
            // Waits at most 10 ms, and not at all once something is queued or the client stops.
            if (m_event_queue.empty()) {
                m_queue_signal.wait_for(hold, std::chrono::milliseconds(10),
                                        [this] { return !m_event_queue.empty() || is_stop; });
            }
            if (m_event_queue.empty()) {
                continue;
            }
            event = std::move(m_event_queue.front());
            m_event_queue.pop_front();
        }
        std::shared_ptr<AsioTcpClient> session;
        bool forgotten_close = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_session && m_session_id == event.session_id) {
                session = m_session;
            } else if (!m_session && event.session_id != 0 && m_forgotten_session_id == event.session_id &&
                       event.packet && event.packet->msg_id == static_cast<std::uint16_t>(SessionEvent::Closed)) {
                forgotten_close = true;
            }
        }
        m_dispatch_session_id = event.session_id;
        // Anything else (no session, or an event of a session that is gone) is dropped at no
        // cost: thousands left by a dead session must not hold back the live one's close.
        if (event.packet && session) {
            session->dispatch(event.packet);
        } else if (forgotten_close) {
            // The session is gone, but its close still has to end the login state.
            Dispatch(event.packet);
        }
        m_dispatch_session_id = 0;
    }
}

void NodeClient::impl::OnConnect(std::shared_ptr<BasePacket> packet) {
    if (packet->GetResult() == 0) {
        ACC_LOGF(kLogInfo, node_texts::kConnectOk, packet->remote_addr.c_str());
    } else {
        ACC_LOGF(kLogError, node_texts::kConnectFailed, packet->remote_addr.c_str(), packet->GetResult());
    }
}

void NodeClient::impl::OnError(std::shared_ptr<BasePacket> packet) {
    ACC_LOGF(kLogError, "OnError addr[%s] msg[%s] code[%d]", packet->remote_addr.c_str(), packet->GetBody().c_str(),
             packet->GetResult());
}

void NodeClient::impl::OnHeartBeat(std::shared_ptr<BasePacket>) { ACC_LOGF(kLogTrace, "OnHeartBeat"); }

void NodeClient::impl::OnClose(std::shared_ptr<BasePacket> packet) {
    morvi::RunData& run = morvi::GetRunData();
    // One step with the login's tail and the start's change to running, which take the same
    // lock: the state read here is the one the close lands in, and the timers change with it.
    std::lock_guard<std::mutex> hold(m_lock);
    // Checked again here: a login may have made a newer session since the event was taken.
    if (!DispatchedIsCurrentLocked()) {
        ACC_LOGF(kLogTrace, "OnClose addr[%s] of an earlier session", packet->remote_addr.c_str());
        return;
    }
    const std::int32_t state = run.GetState();
    ACC_LOGF(kLogInfo, "OnClose addr[%s] is_kick[%d] accstat[%d] is_reconn[%d]", packet->remote_addr.c_str(),
             is_kick ? 1 : 0, state, is_reconn ? 1 : 0);
    ForgetSessionLocked(false);
    if (state != morvi::kAccStateRunning) {
        run.m_virtual_ip.Clear();
    } else if (!is_kick && !is_cancelled) {
        is_reconn = true;
        Timers().SetTimer(TIMER_NODE_RELOGIN, m_timings.relogin_ms, m_reconnect_cb, false);
    }
}

void NodeClient::impl::OnLogoutResult(std::shared_ptr<BasePacket> packet) {
    ACC_LOGF(kLogInfo, node_texts::kLogoutResult, packet->remote_addr.c_str(), packet->GetResult());
    std::shared_ptr<AsioTcpClient> session;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only the session that sent the result is closed, never a newer one.
        if (m_session && m_session_id == m_dispatch_session_id) {
            session = m_session;
            m_session_closing = true;
        }
    }
    if (session && session->close()) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_node_addr.clear();
    }
}

void NodeClient::impl::OnAddSpeedTimeResult(std::shared_ptr<BasePacket> packet) {
    ACC_LOGF(kLogInfo, node_texts::kAddTimeResult, packet->remote_addr.c_str(), packet->GetResult(),
             packet->GetBody().c_str());
}

void NodeClient::impl::OnKick(std::shared_ptr<BasePacket> packet) {
    ACC_LOGF(kLogInfo, "k[%s]", packet->remote_addr.c_str());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A kick over a session that a stop or login has replaced meanwhile stops nothing.
        if (!m_session || m_session_id != m_dispatch_session_id) {
            return;
        }
        is_kick = true;
    }
    std::string text;
    NodeJson json;
    if (json.Parse(packet->GetBody())) {
        text = morvi::Utf8ToAnsi(json["message"].GetString());
    }
    morvi::NotifyKicked(text);
    StopAcceleration(kStopReasonKicked);
    ACC_LOGF(kLogInfo, node_texts::kKicked, packet->remote_addr.c_str());
}
