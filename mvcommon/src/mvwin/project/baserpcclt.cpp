#include "mvwin/project/baserpcclt.h"

#include <rpc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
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

// Bumped by EndWaits: a caller's wait ends when it changes from the value the wait began under.
std::atomic<unsigned> g_wait_generation{0};

}  // namespace

// One post handed to the poster thread.
struct PostJob {
    enum State { kWaiting, kCalling, kDone, kWithdrawn };

    int req_id = 0;
    UniqueBstr payload;
    UniqueBstr session;
    State state = kWaiting;
    unsigned long code = 0;
    // Set when the caller left at its bound while the call ran: the result is the thread's to act on.
    bool abandoned = false;
    std::function<void()> on_failed;
};

// A binding and its poster thread's state, shared by the owner and the thread.
struct BaseRpcClt::Poster {
    UniqueRpcString string_binding;
    UniqueRpcBinding binding;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<PostJob>> jobs;  // waiting for their turn, oldest first
    bool stopping = false;  // unbound: no new call starts
    bool stuck = false;     // the call under way is no caller's to wait for (left at or handed over past the bound)
    bool slow = false;      // the last call outlived the bound: callers no longer wait
    bool ended = false;     // the thread has left its loop

    // Fails every post still waiting for its turn (under lock). A caller that waits reports its
    // own failure; for a post handed over without one, the report is returned, to be run once
    // the lock is released.
    std::vector<std::function<void()>> WithdrawWaiting() {
        std::vector<std::function<void()>> reports;
        for (auto& job : jobs) {
            job->state = PostJob::kWithdrawn;
            if (job->abandoned && job->on_failed) {
                reports.push_back(std::move(job->on_failed));
            }
        }
        jobs.clear();
        changed.notify_all();
        return reports;
    }

    static void Run(std::shared_ptr<Poster> self);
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

}  // namespace

void BaseRpcClt::Poster::Run(std::shared_ptr<Poster> self) {
    Poster& p = *self;
    std::unique_lock<std::mutex> guard(p.lock);
    for (;;) {
        p.changed.wait(guard, [&p] { return p.stopping || !p.jobs.empty(); });
        if (p.jobs.empty()) {
            break;
        }
        std::shared_ptr<PostJob> job = std::move(p.jobs.front());
        p.jobs.pop_front();
        job->state = PostJob::kCalling;
        guard.unlock();

        // The guard sits around the call, on the thread that makes it.
        const ULONGLONG began = GetTickCount64();
        const unsigned long code =
            MsgRpcGuardedPost(p.binding.get(), job->req_id, job->payload.addressof(), job->session.addressof());
        if (code != 0) {
            MV_LOG_TRACE(kChannel, rpc_texts::PostMsgFailed, static_cast<std::uint32_t>(code));
        }

        guard.lock();
        job->code = code;
        job->state = PostJob::kDone;
        const bool late = job->abandoned;
        if (late) {
            p.stuck = false;
            p.slow = GetTickCount64() - began >= kPostTimeoutMs;
        }
        p.changed.notify_all();
        std::function<void()> late_failed;
        if (late && code != 0) {
            late_failed = std::move(job->on_failed);
        }
        guard.unlock();
        if (late) {
            MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] returned after its caller left, err:{1}",
                         static_cast<std::int32_t>(job->req_id), static_cast<std::uint32_t>(code));
        }
        RunFailed(late_failed);
        job.reset();
        guard.lock();
    }
    p.ended = true;
    p.changed.notify_all();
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
        m_thread = std::thread(&Poster::Run, poster);
    } catch (const std::system_error& e) {
        MV_LOG_ERROR(kChannel, "InitRpc client [{0}] failed: no poster thread ({1})", session_id,
                     static_cast<std::int32_t>(e.code().value()));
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

    std::unique_lock<std::mutex> guard(poster->lock);
    if (poster->stuck || poster->stopping) {
        guard.unlock();
        MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] not made: an earlier post is still under way",
                     static_cast<std::int32_t>(req_id));
        RunFailed(on_failed);
        return PostOutcome::kFailed;
    }
    if (poster->slow) {
        // The peer's last routine outlived the bound: this post goes without a waiting caller,
        // so a peer that answers late costs the sender nothing more.
        job->abandoned = true;
        job->on_failed = std::move(on_failed);
        poster->stuck = true;
        poster->jobs.push_back(job);
        poster->changed.notify_all();
        return PostOutcome::kPending;
    }
    poster->jobs.push_back(job);
    poster->changed.notify_all();
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::milliseconds(kPostTimeoutMs);
    // Read under the poster's lock, which EndWaits takes after its bump to wake the waiters.
    const unsigned generation = g_wait_generation.load();
    poster->changed.wait_until(guard, deadline, [&job, generation] {
        return job->state == PostJob::kDone || job->state == PostJob::kWithdrawn ||
               g_wait_generation.load() != generation;
    });
    switch (job->state) {
    case PostJob::kDone:
        if (job->code == 0) {
            return PostOutcome::kPosted;
        }
        break;
    case PostJob::kWaiting:
        // Its turn never came: nothing reached the peer.
        for (auto it = poster->jobs.begin(); it != poster->jobs.end(); ++it) {
            if (*it == job) {
                poster->jobs.erase(it);
                break;
            }
        }
        job->state = PostJob::kWithdrawn;
        break;
    case PostJob::kCalling: {
        // The peer may have it already: left to finish, its result is the thread's to act on.
        job->abandoned = true;
        job->on_failed = std::move(on_failed);
        poster->stuck = true;
        poster->slow = true;
        const auto reports = poster->WithdrawWaiting();
        guard.unlock();
        for (const auto& report : reports) {
            report();
        }
        MV_LOG_TRACE(kChannel, "BaseRpcClt PostMsg req[{0}] still under way after {1} ms, left to finish",
                     static_cast<std::int32_t>(req_id),
                     static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - began)
                                                    .count()));
        return PostOutcome::kPending;
    }
    case PostJob::kWithdrawn:
        break;
    }
    guard.unlock();
    RunFailed(on_failed);
    return PostOutcome::kFailed;
}

void BaseRpcClt::EndWaits() {
    g_wait_generation.fetch_add(1);
    // Nothing allocated here: it runs on the way out, maybe in a console handler.
    PosterRegistry& r = Posters();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& w : r.posters) {
        if (auto p = w.lock()) {
            // Taken so that no waiter is between its check and its wait when woken.
            std::lock_guard<std::mutex> poster_guard(p->lock);
            p->changed.notify_all();
        }
    }
}

bool BaseRpcClt::PostMsg(int req_id, const void* data, std::uint32_t len) {
    return Post(req_id, data, len, nullptr) == PostOutcome::kPosted;
}

bool BaseRpcClt::FinalRpc(unsigned long wait_ms) {
    std::shared_ptr<Poster> poster;
    std::thread thread;
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        if (!m_initialized) {
            return true;
        }
        m_initialized = false;
        poster = std::move(m_poster);
        thread = std::move(m_thread);
        m_session_id.clear();
    }
    bool ended;
    std::vector<std::function<void()>> reports;
    {
        std::unique_lock<std::mutex> guard(poster->lock);
        poster->stopping = true;
        reports = poster->WithdrawWaiting();
        // A call already past its caller's bound is not waited for again.
        ended = poster->changed.wait_for(guard, std::chrono::milliseconds(wait_ms),
                                         [&poster] { return poster->ended || poster->stuck; }) &&
                poster->ended;
    }
    for (const auto& report : reports) {
        report();
    }
    if (!ended) {
        // The thread keeps the binding until its call returns, or to the end of the process.
        thread.detach();
        MV_LOG_TRACE(kChannel, "BaseRpcClt FinalRpc: a post is still under way, left to finish");
        return true;
    }
    thread.join();
    // The string first, then the binding; a failure stops there (whatever is left goes with the
    // poster's state).
    if (poster->string_binding.close() != RPC_S_OK) {
        MV_LOG_ERROR(kChannel, "RpcStringFreeA failed");
        return false;
    }
    return poster->binding.close() == RPC_S_OK;
}

}  // namespace morvi
