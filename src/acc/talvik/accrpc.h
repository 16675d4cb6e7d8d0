// The engine's two RPC managers on the one endpoint, told apart by the session id each call
// carries: TalvikRpcMgr serves the client program and holds the client through which the engine
// posts notifications to it; LspRpcMgr serves the LSP side and writes its log lines through a
// worker thread of its own.
//
// Every handler runs on the RPC runtime's worker threads, several at once.
#pragma once

#include <atomic>
#include <string>

#include "mvwin/project/baserpcclt.h"
#include "mvwin/project/baserpcsvr.h"
#include "thread/lock.h"
#include "thread/taskthread.h"

namespace morvi {

// Endpoint of both engine servers, their session ids, and the client program's own endpoint.
inline constexpr char kEngineEndpoint[] = "24E256FE-03ED-45B6-8A59-5104D438F53B";
inline constexpr char kClientSessionId[] = "0C2C831E-BDDA-413E-947E-2C64DBD4DA85";
inline constexpr char kLspSessionId[] = "515BC7D0-1F2C-4146-82D8-29A8251F72B7";
inline constexpr char kClientEndpoint[] = "A2158727-F35F-4EB0-98AE-FA2A3F78A333";

// Request ids of both tables and of the notification post.
enum RpcRequest : int {
    RPC_REQ_HEART = 1,
    RPC_REQ_UI_CONNECT = 98,
    RPC_REQ_UI_DISCONNECT = 99,
    RPC_REQ_SET_MONITOR_INFO = 1000,
    RPC_REQ_START_ACC = 1001,
    RPC_REQ_STOP_ACC = 1002,
    RPC_REQ_GET_ACC_STATUS = 1003,
    RPC_REQ_GET_ACCELERATE_INFO = 1004,
    RPC_REQ_GET_ERROR_TEXT = 1005,
    RPC_REQ_POP_MSG = 1006,
    RPC_REQ_EXIT_PROCESS = 1007,
    RPC_REQ_LSP_LOG = 1008,
    RPC_REQ_SAVE_SPEED_LOG = 1009,
    RPC_REQ_ADD_SPEED_TIME = 1012,
    RPC_REQ_RESOLVE_DOMAIN = 1014,
    RPC_REQ_PUSH_MSG = 1015,
    RPC_REQ_CHECK_LSP_STATE = 1016,
};

class TalvikRpcMgr : public BaseRpcSvr {
public:
    TalvikRpcMgr();
    // Destroys m_client, then the server base.
    ~TalvikRpcMgr() override;

    // 0, or -1 when the server or the client binding could not be made (each logged). The
    // handlers are registered before the server listens, whatever fails.
    int Init();
    // Waits (bounded) for calls still running before anything they use goes.
    void Uninit();
    // False when calls were still running in the handlers after the bounded wait of Uninit: the
    // object must then outlive the process's static objects.
    bool CallsDrained() const { return m_calls_drained; }

    void OnHeart(int req_id, const std::string& data, std::string* reply);
    void OnUiConnect(int req_id, const std::string& data, std::string* reply);
    void OnUiDisconnect(int req_id, const std::string& data, std::string* reply);
    void OnSetMonitorInfo(int req_id, const std::string& data, std::string* reply);
    void OnStartAcc(int req_id, const std::string& data, std::string* reply);
    void OnStopAcc(int req_id, const std::string& data, std::string* reply);
    void OnGetAccStatus(int req_id, const std::string& data, std::string* reply);
    void OnGetAccelerateInfo(int req_id, const std::string& data, std::string* reply);
    void OnGetErrorText(int req_id, const std::string& data, std::string* reply);
    void OnPopMsg(int req_id, const std::string& data, std::string* reply);
    void OnExitProcess(int req_id, const std::string& data, std::string* reply);
    void OnAddSpeedTime(int req_id, const std::string& data, std::string* reply);
    void OnCheckLspState(int req_id, const std::string& data, std::string* reply);

    BaseRpcClt m_client;
    bool m_client_connected = false;

private:
    void RegisterHandlers();

    // Requests 98 and 99: the test and change of m_client_connected with the binding.
    CriticalSection m_connect_lock;
    bool m_calls_drained = true;
};

class LspRpcMgr : public BaseRpcSvr {
public:
    LspRpcMgr();
    ~LspRpcMgr() override;

    // 0, or -1 when the server could not be made (the worker is then not started).
    int Init();
    void Uninit();

    void OnHeart(int req_id, const std::string& data, std::string* reply);
    void OnLspLog(int req_id, const std::string& data, std::string* reply);
    void OnSaveSpeedLog(int req_id, const std::string& data, std::string* reply);
    void OnResolveDomain(int req_id, const std::string& data, std::string* reply);

    // The worker's handler: one queued request 1008 into one engine log line.
    void ForwardLspLog(const std::string& request);

    TaskThread m_log_worker;
};

namespace rpc_detail {

// True only for the 36-character form 8-4-4-4-12 of hexadecimal digits: an endpoint name that
// goes into a string binding.
bool IsUuidText(const std::string& text);

// Request 1000's delay in seconds as the watchdog's milliseconds: a negative delay times 1000 in
// unsigned 32-bit arithmetic (-1 is 4294966296 ms); a positive one past the 32-bit range of
// milliseconds as the largest one.
unsigned int WatchDelayMs(int delay_s);

}  // namespace rpc_detail
}  // namespace morvi
