#include "mvwin/project/baserpcsvr.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"
#include "thread/lock.h"
#include "mvwin/project/winhandles.h"
#include "thread/safemap.h"

namespace morvi {

namespace {

const char kChannel[] = "default";

using Registry = SafeMap<std::string, BaseRpcSvr*>;

// Built on first use and never destroyed: a server destroyed while the process exits (in any
// order against other statics) still finds it.
Registry& RpcServerRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry();
    return *registry;
}

std::string BstrBytes(BSTR b) {
    if (!b) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b));
}

std::string BstrToAnsi(BSTR b) {
    int units = b ? static_cast<int>(SysStringLen(b)) : 0;
    if (units == 0) {
        return std::string();
    }
    int n = WideCharToMultiByte(CP_ACP, 0, b, units, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, b, units, &out[0], n, nullptr, nullptr);
    return out;
}

void LogRoutineFault(const char* routine, const char* what) {
    try {
        MV_LOG_ERROR(kChannel, "BaseRpcSvr {0} handler failed: {1}", routine, what);
    } catch (...) {
    }
}

}  // namespace

}  // namespace morvi

namespace morvi {

namespace {

// The runtime keeps the vector it was given for as long as the registration lives, which may be
// longer than any one server; every server hands over this one (the same two routines).
void* const kManagerEpv[2] = {reinterpret_cast<void*>(&RpcSendMsgHandler),
                              reinterpret_cast<void*>(&RpcPostMsgHandler)};

// The endpoint's security descriptor, made from SDDL: generic all for the local system (SY),
// administrators (BA) and interactive users (IU); nobody else, no inheritance.
RPC_STATUS EndpointDescriptor(UniqueSecurityDescriptor& sd) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;IU)",
                                                              SDDL_REVISION_1, sd.put(), nullptr)) {
        sd.reset();
        return static_cast<RPC_STATUS>(GetLastError());
    }
    return RPC_S_OK;
}

// The object types this process entered with RpcObjectSetType (object UUID bytes to type UUID
// bytes); never destroyed, like the registry.
SafeMap<std::string, std::string>& ObjectTypes() {
    using Map = SafeMap<std::string, std::string>;
    alignas(Map) static unsigned char storage[sizeof(Map)];
    static Map* types = new (storage) Map();
    return *types;
}

std::string UuidBytes(const UUID& u) {
    return std::string(reinterpret_cast<const char*>(&u), sizeof u);
}

void RememberObjectType(const UUID& object, const UUID& type) {
    ObjectTypes().Set(UuidBytes(object), UuidBytes(type));
}

bool ObjectTypeWasSetHere(const UUID& object, const UUID& type) {
    std::string known;
    return ObjectTypes().Find(UuidBytes(object), known) && known == UuidBytes(type);
}

bool Accept(RPC_STATUS status, RPC_STATUS also_fine) {
    return status == RPC_S_OK || status == also_fine;
}

}  // namespace

struct BaseRpcSvr::impl {
    void* epv[2] = {nullptr, nullptr};
    UUID object_uuid{};
    UUID mgr_type_uuid{};
    std::atomic<bool> running{false};
    std::string svr_name;
    std::string session_id;
    unsigned int min_call_threads = 1;
    RpcHandler default_handler;
    std::map<int, RpcHandler> handlers;
    // Guards the handlers and the two names (read by calls on worker threads).
    CriticalSection lock;
    // Calls of the server routines that found this server and have not left yet. Counted under
    // the registry's lock, so once FinalRpc has erased the entry no new call can join.
    std::atomic<int> calls{0};
    std::atomic<bool> draining{false};  // someone waits for the calls: leaving calls wake it
    std::mutex calls_lock;
    std::condition_variable calls_left;
};

namespace {

// The server whose handler runs on this thread (a routine never nests on its thread).
thread_local const BaseRpcSvr::impl* t_serving = nullptr;

// Waits until no call but the caller's own runs in d's handlers; false after timeout_ms.
bool WaitForCalls(BaseRpcSvr::impl& d, unsigned long timeout_ms) {
    const int own = t_serving == &d ? 1 : 0;
    d.draining = true;
    std::unique_lock<std::mutex> guard(d.calls_lock);
    return d.calls_left.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                 [&] { return d.calls.load() <= own; });
}

}  // namespace

// One call of a server routine: finds the server of the session id and counts the call in it
// until the routine leaves. It holds the server's record, so leaving is safe even when the owner
// destroys the server the moment the count falls.
class RpcCallScope {
public:
    explicit RpcCallScope(BSTR session_id) {
        const std::string sid = BstrToAnsi(session_id);
        RpcServerRegistry().ForEach([&](const std::string& key, BaseRpcSvr* svr) {
            if (key != sid) {
                return false;
            }
            if (svr) {
                m_server = svr;
                m_record = svr->m_impl;
                ++m_record->calls;
            }
            return true;
        });
        if (m_record) {
            t_serving = m_record.get();
        }
    }
    ~RpcCallScope() {
        if (!m_record) {
            return;
        }
        t_serving = nullptr;
        // 1: a handler of this server may be the one waiting in FinalRpc.
        if (--m_record->calls <= 1 && m_record->draining) {
            std::lock_guard<std::mutex> guard(m_record->calls_lock);
            m_record->calls_left.notify_all();
        }
    }
    RpcCallScope(const RpcCallScope&) = delete;
    RpcCallScope& operator=(const RpcCallScope&) = delete;

    BaseRpcSvr* Server() const { return m_server; }

private:
    BaseRpcSvr* m_server = nullptr;
    std::shared_ptr<BaseRpcSvr::impl> m_record;
};

}  // namespace morvi

// The server routines of the interface, on the runtime's worker threads. Nothing may unwind
// out of them: a C++ exception passing through rpcrt4 would end the process.
extern "C" void __cdecl RpcSendMsgHandler(handle_t, LONG req_id, MsgBstr* data, MsgBstr* session_id,
                                          MsgBstr* reply) {
    std::string answer;
    try {
        morvi::RpcCallScope call(*session_id);
        if (morvi::BaseRpcSvr* svr = call.Server()) {
            svr->DispatchMsg(req_id, morvi::BstrBytes(*data), &answer);
        }
    } catch (const std::exception& e) {
        answer.clear();
        morvi::LogRoutineFault("RpcSendMsgHandler", e.what());
    } catch (...) {
        answer.clear();
        morvi::LogRoutineFault("RpcSendMsgHandler", "unknown exception");
    }
    // Never null when memory allows: MIDL peers read an empty reply as a present BSTR.
    *reply = SysAllocStringByteLen(answer.data(), static_cast<UINT>(answer.size()));
}

extern "C" void __cdecl RpcPostMsgHandler(handle_t, LONG req_id, MsgBstr* data, MsgBstr* session_id) {
    try {
        morvi::RpcCallScope call(*session_id);
        if (morvi::BaseRpcSvr* svr = call.Server()) {
            svr->DispatchMsg(req_id, morvi::BstrBytes(*data), nullptr);
        }
    } catch (const std::exception& e) {
        morvi::LogRoutineFault("RpcPostMsgHandler", e.what());
    } catch (...) {
        morvi::LogRoutineFault("RpcPostMsgHandler", "unknown exception");
    }
}

namespace morvi {

BaseRpcSvr::BaseRpcSvr(unsigned int min_call_threads) : m_impl(std::make_shared<impl>()) {
    m_impl->min_call_threads = min_call_threads;
}

BaseRpcSvr::~BaseRpcSvr() {
    std::string session_id;
    {
        ScopedLock guard(m_impl->lock);
        session_id = m_impl->session_id;
    }
    // Only an entry of this server: one that was never entered, or was already taken back by
    // FinalRpc, leaves the id to the server that holds it now.
    RpcServerRegistry().EraseIfHolds(session_id, this);
    if (!WaitForCalls(*m_impl, kCallDrainMs)) {
        // The calls keep the record, not this object: what they touch of it from now on is gone.
        MV_LOG_ERROR(kChannel, "~BaseRpcSvr session_id:{0} calls still running after {1} ms", session_id,
                     static_cast<std::uint32_t>(kCallDrainMs));
    }
}

bool BaseRpcSvr::InitRpc(const std::string& svr_name, const std::string& session_id) {
    impl& d = *m_impl;
    if (d.running) {
        return true;
    }
    MV_LOG_TRACE(kChannel, "BaseRpcSvr InitRpc session_id:{0} svr_name:{1}", session_id,
              svr_name);

    // The engine runs as administrator: only the local system, administrators and the
    // interactive user (the client program, the LSP inside the user's programs) may connect.
    UniqueSecurityDescriptor security;
    RPC_STATUS status = EndpointDescriptor(security);
    if (status == RPC_S_OK) {
        status = RpcServerUseProtseqEpA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), 20,
                                        reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())),
                                        security.get());
    }
    if (!Accept(status, RPC_S_DUPLICATE_ENDPOINT)) {
        MV_LOG_ERROR(kChannel, "BaseRpcSvr InitRpc RpcServerUseProtseqEpA {0} failed, status={1}",
                  svr_name, static_cast<std::int32_t>(status));
        return false;
    }

    if (session_id.empty()) {
        status = RpcServerRegisterIfEx(MsgRpc_v1_0_s_ifspec, nullptr, nullptr, RPC_IF_ALLOW_LOCAL_ONLY,
                                       RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
        if (!Accept(status, RPC_S_TYPE_ALREADY_REGISTERED)) {
            MV_LOG_ERROR(kChannel, "BaseRpcSvr InitRpc RpcServerRegisterIf {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
    } else {
        status = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(session_id.c_str())), &d.object_uuid);
        if (status != RPC_S_OK) {
            MV_LOG_ERROR(kChannel,
                      "BaseRpcSvr InitRpc UuidFromStringA ClientUuid{0} failed, status={1}", session_id,
                      static_cast<std::int32_t>(status));
            return false;
        }
        status = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())), &d.mgr_type_uuid);
        if (status != RPC_S_OK) {
            MV_LOG_ERROR(kChannel,
                      "BaseRpcSvr InitRpc UuidFromStringA MgrTypeUuid{0} failed, status={1}", svr_name,
                      static_cast<std::int32_t>(status));
            return false;
        }
        status = RpcObjectSetType(&d.object_uuid, &d.mgr_type_uuid);
        if (status == RPC_S_ALREADY_REGISTERED && ObjectTypeWasSetHere(d.object_uuid, d.mgr_type_uuid)) {
            // The runtime keeps object types after FinalRpc: a server initialised again (or a
            // second one of the same session) finds the entry this library made, which is no
            // failure. (RpcObjectInqType would tell, but Wine does not implement it.)
            status = RPC_S_OK;
        }
        if (status == RPC_S_OK) {
            RememberObjectType(d.object_uuid, d.mgr_type_uuid);
        }
        if (status != RPC_S_OK) {
            MV_LOG_ERROR(kChannel, "BaseRpcSvr InitRpc RpcObjectSetType {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
        d.epv[0] = kManagerEpv[0];
        d.epv[1] = kManagerEpv[1];
        status = RpcServerRegisterIfEx(MsgRpc_v1_0_s_ifspec, &d.mgr_type_uuid,
                                       const_cast<void*>(static_cast<const void*>(kManagerEpv)),
                                       RPC_IF_ALLOW_LOCAL_ONLY, RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
        if (!Accept(status, RPC_S_TYPE_ALREADY_REGISTERED)) {
            MV_LOG_ERROR(kChannel, "BaseRpcSvr InitRpc RpcServerRegisterIf {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
    }

    status = RpcServerListen(d.min_call_threads, 200, TRUE);
    if (!Accept(status, RPC_S_ALREADY_LISTENING)) {
        MV_LOG_ERROR(kChannel, "BaseRpcSvr InitRpc RpcServerListen {0} failed, status={1}",
                  session_id, static_cast<std::int32_t>(status));
        return false;
    }

    {
        ScopedLock guard(d.lock);
        d.session_id = session_id;
        d.svr_name = svr_name;
    }
    d.running = true;
    RpcServerRegistry().Set(session_id, this);
    MV_LOG_TRACE(kChannel, "BaseRpcSvr InitRpc {0} success", session_id);
    return true;
}

void BaseRpcSvr::RegisterHandler(int req_id, RpcHandler handler, bool as_default) {
    ScopedLock guard(m_impl->lock);
    if (as_default) {
        m_impl->default_handler = std::move(handler);
        return;
    }
    m_impl->handlers.emplace(req_id, std::move(handler));
}

void BaseRpcSvr::DispatchMsg(int req_id, const std::string& data, std::string* reply) {
    impl& d = *m_impl;
    if (!d.running) {
        return;
    }
    RpcHandler handler;
    std::string svr_name;
    std::string session_id;
    {
        ScopedLock guard(d.lock);
        auto it = d.handlers.find(req_id);
        if (it != d.handlers.end()) {
            handler = it->second;
        } else if (d.default_handler) {
            handler = d.default_handler;
        } else {
            svr_name = d.svr_name;
            session_id = d.session_id;
        }
    }
    if (handler) {
        handler(req_id, data, reply);
        return;
    }
    // The request bytes stay out of the log: a start parameter carries the login token and the
    // API secret.
    MV_LOG_ERROR(kChannel,
              "BaseRpcSvr DispatchMsg no handler func rpc_server[{0}] session_id[{1}] req_id[{2}] req_len[{3}]",
              svr_name, session_id, static_cast<std::int32_t>(req_id), std::to_string(data.size()));
}

bool BaseRpcSvr::FinalRpc() {
    impl& d = *m_impl;
    std::string svr_name;
    std::string session_id;
    {
        ScopedLock guard(d.lock);
        svr_name = d.svr_name;
        session_id = d.session_id;
    }
    RpcServerRegistry().EraseIfHolds(session_id, this);
    if (!d.running) {
        return WaitForCalls(d, kCallDrainMs);
    }
    MV_LOG_TRACE(kChannel, "FinalRpc server_name:{0} session_id:{1}", svr_name, session_id);
    // Process-wide on purpose: the runtime has one listening state and one set of registrations.
    RpcMgmtStopServerListening(nullptr);
    RpcServerUnregisterIf(nullptr, nullptr, FALSE);
    d.running = false;
    {
        ScopedLock guard(d.lock);
        d.session_id.clear();
    }
    if (!WaitForCalls(d, kCallDrainMs)) {
        MV_LOG_ERROR(kChannel, "FinalRpc session_id:{0} calls still running after {1} ms", session_id,
                     static_cast<std::uint32_t>(kCallDrainMs));
        return false;
    }
    return true;
}

}  // namespace morvi
