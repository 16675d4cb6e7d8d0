#include "mvwin/project/baserpcsvr.h"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <map>
#include <new>
#include <utility>

#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"
#include "thread/lock.h"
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

BaseRpcSvr* FindServer(BSTR session_id) {
    BaseRpcSvr* svr = nullptr;
    RpcServerRegistry().Find(BstrToAnsi(session_id), svr);
    return svr;
}

void LogRoutineFault(const char* routine, const char* what) {
    try {
        LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr {0} handler failed: {1}", routine, what);
    } catch (...) {
    }
}

}  // namespace

}  // namespace morvi

// The server routines of the interface, on the runtime's worker threads. Nothing may unwind
// out of them: a C++ exception passing through rpcrt4 would end the process.
extern "C" void __cdecl RpcSendMsgHandler(handle_t, LONG req_id, MsgBstr* data, MsgBstr* session_id,
                                          MsgBstr* reply) {
    std::string answer;
    try {
        if (morvi::BaseRpcSvr* svr = morvi::FindServer(*session_id)) {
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
        if (morvi::BaseRpcSvr* svr = morvi::FindServer(*session_id)) {
            svr->DispatchMsg(req_id, morvi::BstrBytes(*data), nullptr);
        }
    } catch (const std::exception& e) {
        morvi::LogRoutineFault("RpcPostMsgHandler", e.what());
    } catch (...) {
        morvi::LogRoutineFault("RpcPostMsgHandler", "unknown exception");
    }
}

namespace morvi {

namespace {

// The runtime keeps the vector it was given for as long as the registration lives, which may be
// longer than any one server; every server hands over this one (the same two routines).
void* const kManagerEpv[2] = {reinterpret_cast<void*>(&RpcSendMsgHandler),
                              reinterpret_cast<void*>(&RpcPostMsgHandler)};

// Owner of the endpoint's security descriptor, made from SDDL: generic all for the local system
// (SY), administrators (BA) and interactive users (IU); nobody else, no inheritance.
class EndpointSecurity {
public:
    EndpointSecurity() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;IU)",
                                                                  SDDL_REVISION_1, &m_sd, nullptr)) {
            m_status = static_cast<RPC_STATUS>(GetLastError());
            m_sd = nullptr;
        }
    }
    ~EndpointSecurity() {
        if (m_sd) {
            LocalFree(m_sd);
        }
    }
    EndpointSecurity(const EndpointSecurity&) = delete;
    EndpointSecurity& operator=(const EndpointSecurity&) = delete;

    RPC_STATUS Status() const { return m_status; }
    void* Descriptor() const { return m_sd; }

private:
    PSECURITY_DESCRIPTOR m_sd = nullptr;
    RPC_STATUS m_status = RPC_S_OK;
};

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
};

BaseRpcSvr::BaseRpcSvr(unsigned int min_call_threads) : m_impl(std::make_shared<impl>()) {
    m_impl->min_call_threads = min_call_threads;
}

BaseRpcSvr::~BaseRpcSvr() {
    std::string session_id;
    {
        ScopedLock guard(m_impl->lock);
        session_id = m_impl->session_id;
    }
    RpcServerRegistry().Erase(session_id);
}

bool BaseRpcSvr::InitRpc(const std::string& svr_name, const std::string& session_id) {
    impl& d = *m_impl;
    if (d.running) {
        return true;
    }
    LogFormat(kChannel, 0, __FILE__, __LINE__, "BaseRpcSvr InitRpc session_id:{0} svr_name:{1}", session_id,
              svr_name);

    // The engine runs as administrator: only the local system, administrators and the
    // interactive user (the client program, the LSP inside the user's programs) may connect.
    EndpointSecurity security;
    RPC_STATUS status = security.Status();
    if (status == RPC_S_OK) {
        status = RpcServerUseProtseqEpA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), 20,
                                        reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())),
                                        security.Descriptor());
    }
    if (!Accept(status, RPC_S_DUPLICATE_ENDPOINT)) {
        LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr InitRpc RpcServerUseProtseqEpA {0} failed, status={1}",
                  svr_name, static_cast<std::int32_t>(status));
        return false;
    }

    if (session_id.empty()) {
        status = RpcServerRegisterIfEx(MsgRpc_v1_0_s_ifspec, nullptr, nullptr, RPC_IF_ALLOW_LOCAL_ONLY,
                                       RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
        if (!Accept(status, RPC_S_TYPE_ALREADY_REGISTERED)) {
            LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr InitRpc RpcServerRegisterIf {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
    } else {
        status = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(session_id.c_str())), &d.object_uuid);
        if (status != RPC_S_OK) {
            LogFormat(kChannel, 3, __FILE__, __LINE__,
                      "BaseRpcSvr InitRpc UuidFromStringA ClientUuid{0} failed, status={1}", session_id,
                      static_cast<std::int32_t>(status));
            return false;
        }
        status = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())), &d.mgr_type_uuid);
        if (status != RPC_S_OK) {
            LogFormat(kChannel, 3, __FILE__, __LINE__,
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
            LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr InitRpc RpcObjectSetType {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
        d.epv[0] = kManagerEpv[0];
        d.epv[1] = kManagerEpv[1];
        status = RpcServerRegisterIfEx(MsgRpc_v1_0_s_ifspec, &d.mgr_type_uuid,
                                       const_cast<void*>(static_cast<const void*>(kManagerEpv)),
                                       RPC_IF_ALLOW_LOCAL_ONLY, RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
        if (!Accept(status, RPC_S_TYPE_ALREADY_REGISTERED)) {
            LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr InitRpc RpcServerRegisterIf {0} failed, status={1}",
                      session_id, static_cast<std::int32_t>(status));
            return false;
        }
    }

    status = RpcServerListen(d.min_call_threads, 200, TRUE);
    if (!Accept(status, RPC_S_ALREADY_LISTENING)) {
        LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcSvr InitRpc RpcServerListen {0} failed, status={1}",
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
    LogFormat(kChannel, 0, __FILE__, __LINE__, "BaseRpcSvr InitRpc {0} success", session_id);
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
    LogFormat(kChannel, 3, __FILE__, __LINE__,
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
    RpcServerRegistry().Erase(session_id);
    if (!d.running) {
        return true;
    }
    LogFormat(kChannel, 0, __FILE__, __LINE__, "FinalRpc server_name:{0} session_id:{1}", svr_name, session_id);
    // Process-wide on purpose: the runtime has one listening state and one set of registrations.
    RpcMgmtStopServerListening(nullptr);
    RpcServerUnregisterIf(nullptr, nullptr, FALSE);
    d.running = false;
    {
        ScopedLock guard(d.lock);
        d.session_id.clear();
    }
    return true;
}

}  // namespace morvi
