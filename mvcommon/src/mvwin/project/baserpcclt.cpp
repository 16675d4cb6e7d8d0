#include "mvwin/project/baserpcclt.h"

#include <rpc.h>

#include <mutex>

#include "baserpc_texts.h"
#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"

namespace morvi {

namespace {

const char kChannel[] = "default";

// One BSTR owned for the length of a call.
class Bstr {
public:
    explicit Bstr(BSTR b) : m_b(b) {}
    ~Bstr() { SysFreeString(m_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* Out() { return &m_b; }

private:
    BSTR m_b;
};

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

}  // namespace

BaseRpcClt::BaseRpcClt() = default;

BaseRpcClt::~BaseRpcClt() {
    FinalRpc();
}

bool BaseRpcClt::InitRpc(const std::string& svr_name, const std::string& session_id) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (m_initialized) {
        return true;
    }
    LogFormat(kChannel, 0, __FILE__, __LINE__, "InitRpc client svr_name[{0}] session_id[{1}]", svr_name, session_id);

    RPC_CSTR string_binding = nullptr;
    RPC_STATUS status = RpcStringBindingComposeA(
        session_id.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(session_id.c_str())),
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
        reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())), nullptr, &string_binding);
    if (status != RPC_S_OK) {
        LogFormat(kChannel, 0, __FILE__, __LINE__, "InitRpc client [{0}] failed RpcStringBindingComposeA status={1}",
                  session_id, static_cast<std::int32_t>(status));
        return false;
    }
    RPC_BINDING_HANDLE binding = nullptr;
    status = RpcBindingFromStringBindingA(string_binding, &binding);
    if (status != RPC_S_OK) {
        // Not kept: a failed bind leaves the object unbound, with nothing to release later.
        RpcStringFreeA(&string_binding);
        LogFormat(kChannel, 0, __FILE__, __LINE__,
                  "InitRpc client [{0}] failed RpcBindingFromStringBindingA status={1}", session_id,
                  static_cast<std::int32_t>(status));
        return false;
    }
    m_string_binding = string_binding;
    m_binding = binding;
    m_svr_name = svr_name;
    m_session_id = session_id;
    m_initialized = true;
    LogFormat(kChannel, 0, __FILE__, __LINE__, "InitRpc client [{0}] success", session_id);
    return true;
}

bool BaseRpcClt::PostMsg(int req_id, const void* data, std::uint32_t len) {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    if (!m_initialized) {
        LogFormat(kChannel, 3, __FILE__, __LINE__, "BaseRpcClt PostMsg not initialized");
        return false;
    }
    Bstr payload(SysAllocStringByteLen(static_cast<const char*>(data), len));
    Bstr session(AnsiToBstr(m_session_id));
    // A null payload BSTR travels as an empty payload; only a caller's bytes that could not be
    // copied would be lost, so that counts as a failed post.
    if ((len && !*payload.Out()) || !*session.Out()) {
        LogFormat(kChannel, 0, __FILE__, __LINE__, rpc_texts::PostMsgFailed,
                  static_cast<std::uint32_t>(ERROR_OUTOFMEMORY));
        return false;
    }
    unsigned long code = MsgRpcGuardedPost(m_binding, req_id, payload.Out(), session.Out());
    if (code != 0) {
        LogFormat(kChannel, 0, __FILE__, __LINE__, rpc_texts::PostMsgFailed, static_cast<std::uint32_t>(code));
        return false;
    }
    return true;
}

bool BaseRpcClt::FinalRpc() {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (!m_initialized) {
        return true;
    }
    m_initialized = false;
    if (RpcStringFreeA(&m_string_binding) != RPC_S_OK) {
        LogFormat(kChannel, 3, __FILE__, __LINE__, "RpcStringFreeA failed");
        return false;
    }
    m_string_binding = nullptr;
    if (RpcBindingFree(&m_binding) != RPC_S_OK) {
        return false;
    }
    m_binding = nullptr;
    m_session_id.clear();
    return true;
}

}  // namespace morvi
