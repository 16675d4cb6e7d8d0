// Bounds the MsgRpc client calls of the test tools (see rpcboundedcall.h).
//
// Wine accepts the binding's call time-out (RpcBindingSetOption with RPC_C_OPT_CALL_TIMEOUT) and
// RpcMgmtSetComTimeout but ignores both; cancelling the calling thread ends an ncalrpc call there.
// On Windows a thread cancel does not apply to ncalrpc, so this bound holds under Wine only: the
// library's client base never relies on it (its posts run on calling threads of their own). One
// watch thread cancels every call that outlives its deadline; with a cancel time-out of 0 the
// runtime gives the call up at once instead of waiting for the peer to acknowledge the cancel.
#include "tests/rpcbounded/rpcboundedcall.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "mvwin/project/winhandles.h"

namespace {

struct WatchedCall {
    HANDLE thread;
    ULONGLONG deadline;
    bool cancelled;
};

class DeadlineWatch {
public:
    // Built on first use and never destroyed: its thread may still run while statics go.
    static DeadlineWatch& Instance() {
        static DeadlineWatch* watch = new DeadlineWatch();
        return *watch;
    }

    void Add(WatchedCall* call) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started) {
            std::thread([this] { Run(); }).detach();
            m_started = true;
        }
        m_calls.push_back(call);
        if (call->deadline < m_next_deadline) {
            m_wake.notify_one();
        }
    }

    // True when the call was cancelled; after this no cancel can reach the thread for it.
    bool Remove(WatchedCall* call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.erase(std::remove(m_calls.begin(), m_calls.end(), call), m_calls.end());
        return call->cancelled;
    }

private:
    DeadlineWatch() = default;

    void Run() {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            ULONGLONG next = kNone;
            for (WatchedCall* call : m_calls) {
                if (call->cancelled) {
                    continue;
                }
                if (call->deadline <= now) {
                    RpcCancelThreadEx(call->thread, 0);
                    call->cancelled = true;
                } else {
                    next = std::min(next, call->deadline);
                }
            }
            m_next_deadline = next;
            if (next == kNone) {
                m_wake.wait(guard);
            } else {
                m_wake.wait_for(guard, std::chrono::milliseconds(next - now));
            }
        }
    }

    static constexpr ULONGLONG kNone = ~0ull;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<WatchedCall*> m_calls;
    ULONGLONG m_next_deadline = kNone;  // when the watch wakes next by itself
    bool m_started = false;
};

// The calling thread as a real handle (the pseudo-handle means "self" to whoever uses it), made per
// call: a handle cached in a thread_local owner would be closed at thread exit by a destructor that
// MinGW runs after the variable's storage is freed. The cancel time-out is a per-thread setting.
morvi::UniqueHandle OpenCurrentThreadForCancel() {
    thread_local bool cancel_timeout_set = false;
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return morvi::UniqueHandle();
    }
    if (!cancel_timeout_set) {
        RpcMgmtSetCancelTimeout(0);
        cancel_timeout_set = true;
    }
    return morvi::UniqueHandle(h);
}

}  // namespace

extern "C" unsigned long MsgRpcBoundedCall(void (*call)(void*), void* context, unsigned long timeout_ms) {
    if (timeout_ms == INFINITE) {
        return MsgRpcGuardedCall(call, context);
    }
    // Declared before the watch entry: the handle stays open until the entry is removed.
    morvi::UniqueHandle self = OpenCurrentThreadForCancel();
    if (!self) {
        return GetLastError();
    }
    WatchedCall watched = {self.get(), 0, false};
    try {
        watched.deadline = GetTickCount64() + timeout_ms;
        DeadlineWatch::Instance().Add(&watched);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;  // no watch thread: no bound, so no call
    }
    unsigned long code = MsgRpcGuardedCall(call, context);
    if (DeadlineWatch::Instance().Remove(&watched)) {
        if (code != 0) {
            // Windows reports the cancel as 1818, Wine as 1726: either way the deadline passed.
            code = RPC_S_CALL_CANCELLED;
        }
    }
    return code;
}

namespace {

struct CallArgs {
    handle_t binding;
    LONG req_id;
    BSTR* data;
    BSTR* session_id;
    BSTR* reply;
};

}  // namespace

extern "C" unsigned long MsgRpcBoundedSend(handle_t binding, LONG req_id, BSTR* data, BSTR* session_id, BSTR* reply,
                                           unsigned long timeout_ms) {
    CallArgs a = {binding, req_id, data, session_id, reply};
    return MsgRpcBoundedCall(
        [](void* p) {
            auto* c = static_cast<CallArgs*>(p);
            RpcSendMsgStub(c->binding, c->req_id, c->data, c->session_id, c->reply);
        },
        &a, timeout_ms);
}

extern "C" unsigned long MsgRpcBoundedPost(handle_t binding, LONG req_id, BSTR* data, BSTR* session_id,
                                           unsigned long timeout_ms) {
    CallArgs a = {binding, req_id, data, session_id, nullptr};
    return MsgRpcBoundedCall(
        [](void* p) {
            auto* c = static_cast<CallArgs*>(p);
            RpcPostMsgStub(c->binding, c->req_id, c->data, c->session_id);
        },
        &a, timeout_ms);
}
