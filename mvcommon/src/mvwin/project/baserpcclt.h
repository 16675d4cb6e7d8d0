// Client base of the MsgRpc local RPC interface: binds to a server endpoint on "ncalrpc"
// (optionally with an object UUID) and posts operation 1, a request id with a byte payload and
// the client's session id. A post waits until the peer's routine has returned, at most
// kPostTimeoutMs: a peer whose routine hangs must not stall the poster.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

#include <windows.h>
#include <rpc.h>

#include "mvwin/project/winhandles.h"

namespace morvi {

class BaseRpcClt {
public:
    // A post still running after this is cancelled and fails (RPC_S_CALL_CANCELLED, 1818).
    static constexpr unsigned long kPostTimeoutMs = 5000;

    BaseRpcClt();
    ~BaseRpcClt();
    BaseRpcClt(const BaseRpcClt&) = delete;
    BaseRpcClt& operator=(const BaseRpcClt&) = delete;

    // session_id is the object UUID of the binding (none when empty) and the session id of
    // every post. A second call on a bound object changes nothing; FinalRpc first to re-bind.
    bool InitRpc(const std::string& svr_name, const std::string& session_id);
    // False when not bound or when the call fails or times out (the failure and its RPC status
    // are logged). Safe on several threads at once.
    bool PostMsg(int req_id, const void* data, std::uint32_t len);
    bool FinalRpc();

private:
    bool m_initialized = false;
    UniqueRpcString m_string_binding;  // RpcStringBindingComposeA
    std::string m_svr_name;
    std::string m_session_id;
    UniqueRpcBinding m_binding;
    // Posts hold it shared for the whole call; binding and releasing hold it exclusively, so the
    // handle is never released under a post.
    std::shared_mutex m_lock;
};

}  // namespace morvi
