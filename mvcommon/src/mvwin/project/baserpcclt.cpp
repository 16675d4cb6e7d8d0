#include "mvwin/project/baserpcclt.h"

#include <rpc.h>

#include <mutex>
#include <utility>

#include "baserpc_texts.h"
#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"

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
    MV_LOG_TRACE(kChannel, "InitRpc client svr_name[{0}] session_id[{1}]", svr_name, session_id);

    // Not kept unless both steps succeed: a failed bind leaves the object unbound, with nothing to
    // release later.
    UniqueRpcString string_binding;
    RPC_STATUS status = RpcStringBindingComposeA(
        session_id.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(session_id.c_str())),
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
        reinterpret_cast<RPC_CSTR>(const_cast<char*>(svr_name.c_str())), nullptr, string_binding.put());
    if (status != RPC_S_OK) {
        MV_LOG_TRACE(kChannel, "InitRpc client [{0}] failed RpcStringBindingComposeA status={1}",
                  session_id, static_cast<std::int32_t>(status));
        return false;
    }
    UniqueRpcBinding binding;
    status = RpcBindingFromStringBindingA(string_binding.get(), binding.put());
    if (status != RPC_S_OK) {
        MV_LOG_TRACE(kChannel,
                  "InitRpc client [{0}] failed RpcBindingFromStringBindingA status={1}", session_id,
                  static_cast<std::int32_t>(status));
        return false;
    }
    m_string_binding = std::move(string_binding);
    m_binding = std::move(binding);
    m_svr_name = svr_name;
    m_session_id = session_id;
    m_initialized = true;
    MV_LOG_TRACE(kChannel, "InitRpc client [{0}] success", session_id);
    return true;
}

bool BaseRpcClt::PostMsg(int req_id, const void* data, std::uint32_t len) {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    if (!m_initialized) {
        MV_LOG_ERROR(kChannel, "BaseRpcClt PostMsg not initialized");
        return false;
    }
    UniqueBstr payload(SysAllocStringByteLen(static_cast<const char*>(data), len));
    UniqueBstr session(AnsiToBstr(m_session_id));
    // A null payload BSTR travels as an empty payload; only a caller's bytes that could not be
    // copied would be lost, so that counts as a failed post.
    if ((len && !payload) || !session) {
        MV_LOG_TRACE(kChannel, rpc_texts::PostMsgFailed,
                  static_cast<std::uint32_t>(ERROR_OUTOFMEMORY));
        return false;
    }
    // A timed-out post is a failed post: the caller keeps the notification for the client to fetch.
    unsigned long code =
        MsgRpcBoundedPost(m_binding.get(), req_id, payload.addressof(), session.addressof(), kPostTimeoutMs);
    if (code != 0) {
        MV_LOG_TRACE(kChannel, rpc_texts::PostMsgFailed, static_cast<std::uint32_t>(code));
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
    // The string first, then the binding; a failure stops there (whatever is left goes with the
    // owner or the next binding).
    if (m_string_binding.close() != RPC_S_OK) {
        MV_LOG_ERROR(kChannel, "RpcStringFreeA failed");
        return false;
    }
    if (m_binding.close() != RPC_S_OK) {
        return false;
    }
    m_session_id.clear();
    return true;
}

}  // namespace morvi
