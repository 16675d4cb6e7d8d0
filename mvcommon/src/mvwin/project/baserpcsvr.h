// Server base of the MsgRpc local RPC interface ("ncalrpc").
//
// A server publishes the interface on an endpoint and routes every call by its request id to a
// handler of its owner. The servers of a process share one endpoint name and are told apart by
// the session id each call carries (a process-wide registry maps it to the server); the call's
// object UUID only admits it.
//
// Handlers run on the RPC runtime's worker threads, several at once, and must be thread-safe.
// FinalRpc ends the listening of every server in the process, then waits up to kCallDrainMs for
// the calls still running in this server's handlers, so that its owner can be destroyed after it.
// An owner whose handlers use its own members calls FinalRpc in its own destructor: the wait of
// ~BaseRpcSvr runs after the derived object's members are gone, so it only keeps this base alive
// for calls still inside it (and handlers that use nothing of the owner).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace morvi {

// (request id, request bytes, reply or null for operation 1). A handler that answers assigns
// its answer to *reply.
using RpcHandler = std::function<void(int, const std::string&, std::string*)>;

class BaseRpcSvr {
public:
    static constexpr unsigned long kCallDrainMs = 10000;

    explicit BaseRpcSvr(unsigned int min_call_threads);
    virtual ~BaseRpcSvr();
    BaseRpcSvr(const BaseRpcSvr&) = delete;
    BaseRpcSvr& operator=(const BaseRpcSvr&) = delete;

    // svr_name is the endpoint and must be a UUID text (it is also the manager type); an empty
    // session_id serves calls without an object UUID.
    bool InitRpc(const std::string& svr_name, const std::string& session_id);
    // The first handler of an id stays; as_default replaces the default handler.
    void RegisterHandler(int req_id, RpcHandler handler, bool as_default = false);
    void DispatchMsg(int req_id, const std::string& data, std::string* reply);
    // False when calls were still running in this server's handlers after kCallDrainMs (a handler
    // that calls it counts itself out).
    bool FinalRpc();

    struct impl;

private:
    friend class RpcCallScope;

    std::shared_ptr<impl> m_impl;
};

}  // namespace morvi
