#include "mvwin/project/baserpcclt.h"

#include <rpc.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "baserpc_texts.h"
#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"
#include "mvwin/project/winhandles.h"

namespace morvi {

namespace {

const char kChannel[] = "default";

BSTR AnsiToBstr(const std::string& text) {
    if (text.empty()) {
        return SysAllocStringLen(L"", 0);
    }
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return SysAllocStringLen(L"", 0);
    }
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (b) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), b, n);
    }
    return b;
}

void RunFailed(const std::function<void()>& on_failed) {
    if (on_failed) {
        on_failed();
    }
}

// Set once by EndWaits, for the rest of the process.
std::atomic<bool> g_exiting{false};

// The poster's lock: a slim reader-writer lock with a condition variable, which wake a waiter
// without the semaphore round trip the C++ library's condition variable makes.
class SrwGuard {
public:
    explicit SrwGuard(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
    ~SrwGuard() {
        if (m_held) ReleaseSRWLockExclusive(&m_lock);
    }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;
    void Unlock() {
        ReleaseSRWLockExclusive(&m_lock);
        m_held = false;
    }
    void Lock() {
        AcquireSRWLockExclusive(&m_lock);
        m_held = true;
    }
    // False when ms passed first.
    bool Wait(CONDITION_VARIABLE& cv, DWORD ms) { return SleepConditionVariableSRW(&cv, &m_lock, ms, 0) != 0; }

private:
    SRWLOCK& m_lock;
    bool m_held = true;
};

}  // namespace

// One post handed to the calling threads.
struct PostJob {
    enum State { kWaiting, kCalling, kDone, kWithdrawn };

    int req_id = 0;
    UniqueBstr payload;
    UniqueBstr session;
    State state = kWaiting;
    unsigned long code = 0;
    // False once no caller waits for it (it left at its bound, or the post was handed over): the
    // result, and on_failed, are then the calling thread's.
    bool waited = true;
    // Its caller left at the bound while it was in the peer's routine.
    bool outlived_caller = false;
    // Handed over without a waiting caller: such posts are made one at a time, in order.
    bool handed = false;
    ULONGLONG handed_at = 0;
    std::function<void()> on_failed;
    // Its caller waits on it, under the poster's lock: woken alone, not with every other waiter.
    CONDITION_VARIABLE done = CONDITION_VARIABLE_INIT;
};

// One calling thread.
struct Caller {
    std::thread thread;
    std::shared_ptr<PostJob> job;  // the call under way
    ULONGLONG began = 0;           // when it began
    bool ended = false;
};

// A binding and its calling threads' state, shared by the owner and the threads.
struct BaseRpcClt::Poster {
    UniqueRpcString string_binding;
    UniqueRpcBinding binding;

    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;     // idle calling threads wait on it
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // FinalRpc waits on it
    std::deque<std::shared_ptr<PostJob>> jobs;  // waiting for a thread, oldest first
    std::vector<std::unique_ptr<Caller>> callers;
    int alive = 0;         // calling threads not ended
    int idle = 0;          // of them, waiting for a post
    int handed_calls = 0;  // calls under way of posts handed over
    bool closing = false;   // unbinding: no new post; those handed over get their grace
    bool stopping = false;  // unbound: no new call starts
    bool slow = false;      // the last call outlived the bound: callers no longer wait

    static void WakeCaller(PostJob& job) { WakeConditionVariable(&job.done); }
    // Only FinalRpc waits for the calls and threads to change.
    void Changed() {
        if (closing) {
            WakeAllConditionVariable(&changed);
        }
    }

    // A call the peer is not answering in time: its caller left at the bound (or the exit), or,
    // handed over, it has run for the bound.
    static bool Held(const Caller& c, ULONGLONG now) {
        return c.job && !c.job->waited && (!c.job->handed || now - c.began >= kPostTimeoutMs);
    }

    bool AllHeld(ULONGLONG now) const {
        if (alive == 0) {
            return false;
        }
        for (const auto& c : callers) {
            if (!c->ended && !Held(*c, now)) {
                return false;
            }
        }
        return true;
    }

    static bool InGrace(const PostJob& job, ULONGLONG now) {
        return job.handed && now - job.handed_at < kHandOverGraceMs;
    }

    // Nothing left for an unbind to wait for: no caller waits for a call, and the posts handed
    // over have had their grace.
    bool Settled(ULONGLONG now) const {
        for (const auto& job : jobs) {
            if (InGrace(*job, now)) {
                return false;
            }
        }
        for (const auto& c : callers) {
            if (!c->ended && c->job && (c->job->waited || InGrace(*c->job, now))) {
                return false;
            }
        }
        return true;
    }

    // When the earliest grace still running after now ends (or `otherwise`, if earlier).
    ULONGLONG GraceEnd(ULONGLONG now, ULONGLONG otherwise) const {
        ULONGLONG end = otherwise;
        const auto consider = [&end, now](const PostJob& job) {
            if (InGrace(job, now)) {
                end = std::min(end, job.handed_at + kHandOverGraceMs);
            }
        };
        for (const auto& job : jobs) {
            consider(*job);
        }
        for (const auto& c : callers) {
            if (!c->ended && c->job) {
                consider(*c->job);
            }
        }
        return end;
    }

    // Every thread left is in a call that no caller waits for.
    bool NoneAwaited() const {
        for (const auto& c : callers) {
            if (!c->ended && (!c->job || c->job->waited)) {
                return false;
            }
        }
        return true;
    }

    // How many waiting posts may start now, from the oldest: a post handed over waits for the
    // one before it to return.
    size_t Startable() const {
        size_t n = 0;
        bool handed_ahead = handed_calls > 0;
        for (const auto& job : jobs) {
            if (job->handed) {
                if (handed_ahead) {
                    break;
                }
                handed_ahead = true;
            }
            ++n;
        }
        return n;
    }

    // A new thread for posts that no idle one will take, while the calls under way are answered.
    void MaybeSpawn(const std::shared_ptr<Poster>& self, ULONGLONG now) {
        while (!stopping && Startable() > static_cast<size_t>(idle) && alive < kMaxCallers && !AllHeld(now)) {
            try {
                callers.push_back(std::make_unique<Caller>());
            } catch (const std::bad_alloc&) {
                return;
            }
            Caller* c = callers.back().get();
            try {
                c->thread = std::thread(&Poster::Run, self, c);
            } catch (const std::system_error& e) {
                callers.pop_back();
                MV_LOG_ERROR(kChannel, "BaseRpcClt: no calling thread ({0})", static_cast<std::int32_t>(e.code().value()));
                return;
            }
            ++alive;
            ++idle;  // counted from now on, so the next post does not make another
        }
    }

    // Fails the posts still waiting for their turn (under lock), those handed over too unless
    // only_awaited. A caller that waits reports its own failure; for a post handed over without
    // one, the report is added to reports, to be run once the lock is released.
    void WithdrawWaiting(std::vector<std::function<void()>>& reports, bool only_awaited = false) {
        for (auto it = jobs.begin(); it != jobs.end();) {
            PostJob& job = **it;
            if (only_awaited && !job.waited) {
                ++it;
                continue;
            }
            job.state = PostJob::kWithdrawn;
            if (!job.waited && job.on_failed) {
                reports.push_back(std::move(job.on_failed));
            }
            WakeCaller(job);
            it = jobs.erase(it);
        }
    }

    static void Run(std::shared_ptr<Poster> self, Caller* me);
};

namespace {

// Every poster made, for EndWaits to wake; never destroyed, as the exit may come while the
// process ends. Its lock is taken before a poster's, never after.
struct PosterRegistry {
    std::mutex lock;
    std::vector<std::weak_ptr<BaseRpcClt::Poster>> posters;
};

PosterRegistry& Posters() {
    static PosterRegistry* const registry = new PosterRegistry();
    return *registry;
}

void RegisterPoster(const std::shared_ptr<BaseRpcClt::Poster>& poster) {
    PosterRegistry& r = Posters();
    std::lock_guard<std::mutex> guard(r.lock);
    r.posters.erase(std::remove_if(r.posters.begin(), r.posters.end(),
                                   [](const std::weak_ptr<BaseRpcClt::Poster>& w) { return w.expired(); }),
                    r.posters.end());
    r.posters.push_back(poster);
}

void RunAll(const std::vector<std::function<void()>>& reports) {
    for (const auto& report : reports) {
        report();
    }
}

}  // namespace

void BaseRpcClt::Poster::Run(std::shared_ptr<Poster> self, Caller* me) {
    Poster& p = *self;
    SrwGuard guard(p.lock);
    for (;;) {
        // Counted idle here (by the spawn, or at the end of the last round).
        while (!p.stopping && p.Startable() == 0) {
            guard.Wait(p.work, INFINITE);
        }
        if (p.Startable() == 0) {
            break;
        }
        std::shared_ptr<PostJob> job = std::move(p.jobs.front());
        p.jobs.pop_front();
        --p.idle;
        job->state = PostJob::kCalling;
        me->job = job;
        me->began = GetTickCount64();
        if (job->handed) {
            ++p.handed_calls;
        }
        guard.Unlock();

        // The guard sits around the call, on the thread that makes it.
        const unsigned long code =
            MsgRpcGuardedPost(p.binding.get(), job->req_id, job->payload.addressof(), job->session.addressof());
        if (code != 0) {
            MV_LOG_TRACE(kChannel, rpc_texts::PostMsgFailed, static_cast<std::uint32_t>(code));
        }

        guard.Lock();
        job->code = code;
        job->state = PostJob::kDone;
        if (job->handed) {
            --p.handed_calls;
        }
        p.slow = job->outlived_caller || GetTickCount64() - me->began >= kPostTimeoutMs;
        me->job.reset();
        const bool late = !job->waited;
        std::function<void()> late_failed;
        if (late && code != 0) {
            late_failed = std::move(job->on_failed);
        }
        WakeCaller(*job);
        // Idle before its caller is back, so a caller that posts again at once finds this thread
        // and posts made one after another need one; not while it runs a late report (the
        // caller's code), so a post made meanwhile gets a thread of its own.
        const bool reporting = static_cast<bool>(late_failed);
        if (!reporting) {
            ++p.idle;
        }
        p.Changed();
        guard.Unlock();
        if (late) {
            MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] returned after its caller left, err:{1}",
                         static_cast<std::int32_t>(job->req_id), static_cast<std::uint32_t>(code));
        }
        RunFailed(late_failed);
        job.reset();
        guard.Lock();
        if (reporting) {
            ++p.idle;
        }
    }
    --p.idle;
    --p.alive;
    me->ended = true;
    p.Changed();
}

BaseRpcClt::BaseRpcClt() = default;

BaseRpcClt::~BaseRpcClt() {
    FinalRpc();
}

bool BaseRpcClt::InitRpc(const std::string& svr_name, const std::string& session_id) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (m_initialized) {
        return true;
    }
    MV_LOG_TRACE(kChannel, "InitRpc client svr_name[{0}] session_id[{1}]", svr_name, session_id);

    // Not kept unless every step succeeds: a failed bind leaves the object unbound, with nothing
    // to release later.
    auto poster = std::make_shared<Poster>();
    RPC_STATUS status = RpcStringBindingComposeA(
        session_id.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(session_id.c_str())),
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
        reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())), nullptr, poster->string_binding.put());
    if (status != RPC_S_OK) {
        MV_LOG_TRACE(kChannel, "InitRpc client [{0}] failed RpcStringBindingComposeA status={1}",
                  session_id, static_cast<std::int32_t>(status));
        return false;
    }
    status = RpcBindingFromStringBindingA(poster->string_binding.get(), poster->binding.put());
    if (status != RPC_S_OK) {
        MV_LOG_TRACE(kChannel,
                  "InitRpc client [{0}] failed RpcBindingFromStringBindingA status={1}", session_id,
                  static_cast<std::int32_t>(status));
        return false;
    }
    try {
        RegisterPoster(poster);
    } catch (const std::bad_alloc&) {
        // Unregistered, its callers still wait no longer than the bound.
        MV_LOG_ERROR(kChannel, "InitRpc client [{0}]: poster not registered for the exit", session_id);
    }
    m_poster = std::move(poster);
    m_svr_name = svr_name;
    m_session_id = session_id;
    m_initialized = true;
    MV_LOG_TRACE(kChannel, "InitRpc client [{0}] success", session_id);
    return true;
}

BaseRpcClt::PostOutcome BaseRpcClt::Post(int req_id, const void* data, std::uint32_t len,
                                         std::function<void()> on_failed) {
    std::shared_ptr<Poster> poster;
    auto job = std::make_shared<PostJob>();
    {
        std::shared_lock<std::shared_mutex> guard(m_lock);
        if (!m_initialized) {
            guard.unlock();
            MV_LOG_ERROR(kChannel, "BaseRpcClt PostMsg not initialized");
            RunFailed(on_failed);
            return PostOutcome::kFailed;
        }
        poster = m_poster;
        job->session.reset(AnsiToBstr(m_session_id));
    }
    job->req_id = req_id;
    job->payload.reset(SysAllocStringByteLen(static_cast<const char*>(data), len));
    // A null payload BSTR travels as an empty payload; only a caller's bytes that could not be
    // copied would be lost, so that counts as a failed post.
    if ((len && !job->payload) || !job->session) {
        MV_LOG_TRACE(kChannel, rpc_texts::PostMsgFailed, static_cast<std::uint32_t>(ERROR_OUTOFMEMORY));
        RunFailed(on_failed);
        return PostOutcome::kFailed;
    }

    Poster& p = *poster;
    SrwGuard guard(p.lock);
    const ULONGLONG began = GetTickCount64();
    const char* refused = nullptr;
    const bool exiting = g_exiting.load();
    if (p.closing) {
        refused = "the binding is going";
    } else if (p.AllHeld(began)) {
        refused = "every calling thread is held by a post the peer has not answered";
    } else if (!exiting && p.slow &&
               (p.handed_calls > 0 || !p.jobs.empty() || (p.idle == 0 && p.alive >= kMaxCallers))) {
        refused = "the peer answers late and a post is still under way";
    }
    if (refused) {
        guard.Unlock();
        MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] not made: {1}", static_cast<std::int32_t>(req_id),
                     std::string(refused));
        RunFailed(on_failed);
        return PostOutcome::kFailed;
    }
    if (exiting || p.slow) {
        // No caller waits: at the exit, or after the peer's last routine outlived the bound, so
        // that a peer that answers late costs the sender nothing more.
        job->waited = false;
        job->handed = true;
        job->handed_at = began;
        job->on_failed = std::move(on_failed);
    }
    p.jobs.push_back(job);
    p.MaybeSpawn(poster, began);
    if (p.alive == 0) {
        // Not even one calling thread: nothing will make the call.
        p.jobs.pop_back();
        job->state = PostJob::kWithdrawn;
        guard.Unlock();
        RunFailed(job->waited ? on_failed : job->on_failed);
        return PostOutcome::kFailed;
    }
    WakeConditionVariable(&p.work);
    if (!job->waited) {
        return PostOutcome::kPending;
    }

    const ULONGLONG deadline = began + kPostTimeoutMs;
    for (;;) {
        if (job->state == PostJob::kDone || job->state == PostJob::kWithdrawn || g_exiting.load()) {
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            break;
        }
        guard.Wait(job->done, static_cast<DWORD>(deadline - now));
    }
    switch (job->state) {
    case PostJob::kDone:
        if (job->code == 0) {
            return PostOutcome::kPosted;
        }
        break;
    case PostJob::kWaiting: {
        // Its turn never came: nothing reached the peer.
        auto it = std::find(p.jobs.begin(), p.jobs.end(), job);
        if (it != p.jobs.end()) {
            p.jobs.erase(it);
        }
        job->state = PostJob::kWithdrawn;
        break;
    }
    case PostJob::kCalling: {
        // The peer may have it already: left to finish, its result is the thread's to act on.
        job->waited = false;
        job->on_failed = std::move(on_failed);
        if (!g_exiting.load()) {
            p.slow = true;
            job->outlived_caller = true;
        }
        p.Changed();
        std::vector<std::function<void()>> reports;
        if (p.AllHeld(GetTickCount64())) {
            p.WithdrawWaiting(reports);
        }
        guard.Unlock();
        RunAll(reports);
        MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] still under way after {1} ms, left to finish",
                     static_cast<std::int32_t>(req_id), static_cast<std::uint32_t>(GetTickCount64() - began));
        return PostOutcome::kPending;
    }
    case PostJob::kWithdrawn:
        break;
    }
    guard.Unlock();
    RunFailed(on_failed);
    return PostOutcome::kFailed;
}

void BaseRpcClt::EndWaits() {
    g_exiting.store(true);
    // Nothing allocated here: it runs on the way out, maybe in a console handler.
    PosterRegistry& r = Posters();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& w : r.posters) {
        if (auto p = w.lock()) {
            // Taken so that no waiter is between its check and its wait when woken. A waiting
            // caller's post is either waiting for a thread or in a call.
            SrwGuard poster_guard(p->lock);
            for (const auto& job : p->jobs) {
                Poster::WakeCaller(*job);
            }
            for (const auto& c : p->callers) {
                if (c->job) {
                    Poster::WakeCaller(*c->job);
                }
            }
        }
    }
}

bool BaseRpcClt::PostMsg(int req_id, const void* data, std::uint32_t len) {
    return Post(req_id, data, len, nullptr) == PostOutcome::kPosted;
}

bool BaseRpcClt::FinalRpc(unsigned long wait_ms) {
    std::shared_ptr<Poster> poster;
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        if (!m_initialized) {
            return true;
        }
        m_initialized = false;
        poster = std::move(m_poster);
        m_session_id.clear();
    }
    Poster& p = *poster;
    std::vector<std::function<void()>> reports;
    std::vector<std::thread> ended_threads;
    bool ended = true;
    {
        SrwGuard guard(p.lock);
        // Posts waiting for a thread fail now; those handed over (the exit's, say) get their
        // grace to go through first, while calls whose callers wait get the rest of wait_ms.
        p.closing = true;
        p.WithdrawWaiting(reports, true);
        const ULONGLONG deadline = GetTickCount64() + wait_ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (p.Settled(now) || now >= deadline) {
                break;
            }
            // Woken by every change, and at the end of the next grace.
            guard.Wait(p.changed, static_cast<DWORD>(p.GraceEnd(now, deadline) - now));
        }
        p.stopping = true;
        p.WithdrawWaiting(reports);
        WakeAllConditionVariable(&p.work);
        // The idle threads leave; calls already past their callers' bounds, or handed over, are
        // not waited for.
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (p.alive == 0 || p.NoneAwaited() || now >= deadline) {
                break;
            }
            guard.Wait(p.changed, static_cast<DWORD>(deadline - now));
        }
        for (auto& c : p.callers) {
            if (!c->thread.joinable()) {
                continue;
            }
            if (c->ended) {
                ended_threads.push_back(std::move(c->thread));
            } else {
                // It keeps the binding until its call returns, or to the end of the process.
                c->thread.detach();
                ended = false;
            }
        }
    }
    for (auto& t : ended_threads) {
        t.join();
    }
    RunAll(reports);
    if (!ended) {
        MV_LOG_TRACE(kChannel, "BaseRpcClt FinalRpc: a post is still under way, left to finish");
        return true;
    }
    // The string first, then the binding; a failure stops there (whatever is left goes with the
    // poster's state).
    if (p.string_binding.close() != RPC_S_OK) {
        MV_LOG_ERROR(kChannel, "RpcStringFreeA failed");
        return false;
    }
    return p.binding.close() == RPC_S_OK;
}

}  // namespace morvi
