#include "acc/talvik/accrpc.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <utility>

#include "acc/talvik/accapi.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/checklsp.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/nodeclient.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/startparam.h"
#include "acc/talvik/webapi.h"
#include "accrpc_texts.h"
#include "json/jsonwrapper.h"
#include "mvwin/project/codepage.h"


namespace morvi {

namespace {

using Utf8Doc = jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;
using AsciiDoc = jsdetail::BaseJsVal<rapidjson::ASCII<char>, 0>;

// Answer of a request that is refused because the process is ending (code "进程退出").
const int kExiting = 29;

bool Exiting() {
    return GetRunData().m_exit.load();
}

void Answer(std::string* reply, const std::string& text) {
    if (reply) {
        *reply = text;
    }
}

std::string ResultText(int result) {
    Utf8Doc doc;
    doc.AddInt("result", result);
    return doc.ToString();
}

}  // namespace

TalvikRpcMgr::TalvikRpcMgr() : BaseRpcSvr(1) {}

TalvikRpcMgr::~TalvikRpcMgr() = default;

void TalvikRpcMgr::RegisterHandlers() {
    struct Entry {
        int id;
        void (TalvikRpcMgr::*handler)(int, const std::string&, std::string*);
    };
    static const Entry kTable[] = {
        {RPC_REQ_HEART, &TalvikRpcMgr::OnHeart},
        {RPC_REQ_UI_CONNECT, &TalvikRpcMgr::OnUiConnect},
        {RPC_REQ_UI_DISCONNECT, &TalvikRpcMgr::OnUiDisconnect},
        {RPC_REQ_SET_MONITOR_INFO, &TalvikRpcMgr::OnSetMonitorInfo},
        {RPC_REQ_START_ACC, &TalvikRpcMgr::OnStartAcc},
        {RPC_REQ_STOP_ACC, &TalvikRpcMgr::OnStopAcc},
        {RPC_REQ_GET_ACCELERATE_INFO, &TalvikRpcMgr::OnGetAccelerateInfo},
        {RPC_REQ_GET_ACC_STATUS, &TalvikRpcMgr::OnGetAccStatus},
        {RPC_REQ_GET_ERROR_TEXT, &TalvikRpcMgr::OnGetErrorText},
        {RPC_REQ_POP_MSG, &TalvikRpcMgr::OnPopMsg},
        {RPC_REQ_EXIT_PROCESS, &TalvikRpcMgr::OnExitProcess},
        {RPC_REQ_ADD_SPEED_TIME, &TalvikRpcMgr::OnAddSpeedTime},
        {RPC_REQ_CHECK_LSP_STATE, &TalvikRpcMgr::OnCheckLspState},
    };
    for (const Entry& e : kTable) {
        auto handler = e.handler;
        RegisterHandler(e.id, [this, handler](int id, const std::string& data, std::string* reply) {
            (this->*handler)(id, data, reply);
        });
    }
}

int TalvikRpcMgr::Init() {
    // Before the server listens: a request arriving at once must find its handler, also when the
    // client binding below fails.
    RegisterHandlers();
    GetRunData().SetMsgPoster(
        [this](int req_id, const void* data, std::uint32_t len, std::function<void()> on_failed) {
            return m_client.Post(req_id, data, len, std::move(on_failed)) == BaseRpcClt::PostOutcome::kPosted;
        });
    if (!InitRpc(kEngineEndpoint, kClientSessionId)) {
        ACC_LOG_ERROR("TalvikRpcMgr-svr init faild");
        return -1;
    }
    // Without it notifications stay queued for request 1006.
    if (!m_client.InitRpc(kClientEndpoint, "")) {
        ACC_LOG_ERROR("TalvikRpcMgr-clt init faild");
        return -1;
    }
    return 0;
}

void TalvikRpcMgr::Uninit() {
    // Ends listening and waits (bounded) for the calls in the handlers; the client binding and
    // its calling threads go only after that.
    m_calls_drained = FinalRpc();
    if (!m_calls_drained) {
        ACC_LOG_ERROR("RPC_NAME_TALVIK_SVR calls still running after the wait");
    }
    ACC_LOG_INFO("RPC_NAME_TALVIK_SVR uninit");
    GetRunData().SetMsgPoster(nullptr);
    {
        // Waits for a post under way at most until its own bound; one still stuck is left to the
        // end of the process.
        ScopedLock hold(m_connect_lock);
        m_client.FinalRpc();
        m_client_connected = false;
    }
    ACC_LOG_INFO("RPC_NAME_KUV_MONITOR uninit");
}

void TalvikRpcMgr::OnHeart(int, const std::string&, std::string*) {
    ACC_LOG_TRACE("RPC_NAME_KUV_MONITOR OnHeart");
}

void TalvikRpcMgr::OnUiConnect(int, const std::string& data, std::string* reply) {
    AsciiDoc doc;
    bool parsed = doc.Parse(data);
    std::string endpoint = parsed ? doc["sub_svr_id"].GetString() : std::string();
    // The endpoint goes into a string binding: only a UUID text may, nothing that could carry
    // further binding parts.
    bool valid = parsed && rpc_detail::IsUuidText(endpoint);
    if (parsed && !valid) {
        ACC_LOGF_ERROR("OnUiConnect sub_svr_id is no UUID text (%u bytes)", static_cast<unsigned>(endpoint.size()));
    }
    bool connected;
    {
        ScopedLock hold(m_connect_lock);
        // No wait for a post under way: it keeps the old binding (and its calling threads) to itself.
        if (m_client_connected) {
            m_client_connected = false;
            m_client.FinalRpc(0);
        }
        if (valid) {
            // The announced endpoint replaces the start-up binding too.
            m_client.FinalRpc(0);
            m_client_connected = m_client.InitRpc(endpoint, "");
        }
        connected = m_client_connected;
    }
    if (!connected) {
        ACC_LOG_ERROR("RPC_NAME_TALVIK_SVR init faild");
    }
    AsciiDoc answer;
    answer.AddInt("code", connected ? 0 : -1);
    Answer(reply, answer.ToString());
    ACC_LOG_TRACE(accrpc_texts::UiConnect);
}

void TalvikRpcMgr::OnUiDisconnect(int, const std::string&, std::string*) {
    {
        ScopedLock hold(m_connect_lock);
        if (m_client_connected) {
            m_client_connected = false;
            m_client.FinalRpc(0);
        }
    }
    ACC_LOG_TRACE(accrpc_texts::UiDisconnect);
}

void TalvikRpcMgr::OnSetMonitorInfo(int, const std::string& data, std::string*) {
    Utf8Doc doc;
    if (!doc.Parse(data)) {
        return;
    }
    RunData& rd = GetRunData();
    rd.m_client_pid = static_cast<std::uint32_t>(doc["pid"].GetInt());
    rd.m_watch_delay_ms = rpc_detail::WatchDelayMs(doc["delay_time"].GetInt());
}

void TalvikRpcMgr::OnStartAcc(int, const std::string& data, std::string* reply) {
    ACC_LOG_INFO("OnStartAcc called");
    int result;
    if (Exiting()) {
        // A start now would install the LSP after the shutdown uninstalled it.
        ACC_LOG_ERROR("OnStartAcc refused: the engine is exiting");
        NotifyStartResult(kExiting);
        result = kExiting;
    } else {
        result = GetAccApi()->StartAcc(data.data(), static_cast<std::uint32_t>(data.size()));
    }
    std::string answer = ResultText(result);
    Answer(reply, answer);
    ACC_LOGF_INFO("OnStartAcc param[%s] ret[%s]", MaskStartParam(data).c_str(), answer.c_str());
}

void TalvikRpcMgr::OnStopAcc(int, const std::string&, std::string*) {
    ACC_LOG_INFO("OnStopAcc called");
    GetAccApi()->StopAcc();
}

void TalvikRpcMgr::OnGetAccStatus(int, const std::string&, std::string* reply) {
    Answer(reply, ResultText(GetAccApi()->GetAccState()));
}

void TalvikRpcMgr::OnGetAccelerateInfo(int, const std::string& data, std::string*) {
    Utf8Doc doc;
    if (!doc.Parse(data)) {
        return;
    }
    GetAccApi()->GetAccelerateInfo(doc["msg_code"].GetInt());
}

void TalvikRpcMgr::OnGetErrorText(int, const std::string& data, std::string* reply) {
    Utf8Doc doc;
    if (!doc.Parse(data)) {
        Answer(reply, std::string());
        return;
    }
    Answer(reply, GetAccApi()->GetErrorMsg(doc["code"].GetInt()));
}

void TalvikRpcMgr::OnPopMsg(int, const std::string&, std::string* reply) {
    std::string text;
    bool taken = false;
    {
        // Size query and copy in one step: two requests never get the same notification.
        MsgQueue& queue = GetRunData().m_msg_queue;
        ScopedLock hold(queue.GetLock());
        std::uint32_t len = 0;
        GetAccApi()->GetMsg(nullptr, &len);
        if (len > 0) {
            text.assign(len, '\0');
            GetAccApi()->GetMsg(&text[0], &len);
            taken = true;
        }
    }
    if (!reply) {
        return;
    }
    Utf8Doc answer;
    answer.AddInt("result", taken ? 0 : -1);
    // The text with its terminating NUL, which the writer escapes.
    answer.AddString("info", text);
    *reply = answer.ToString();
}

void TalvikRpcMgr::OnExitProcess(int, const std::string&, std::string*) {
    ACC_LOG_INFO("OnExitProcess");
    RequestExit();
}

void TalvikRpcMgr::OnAddSpeedTime(int, const std::string& data, std::string* reply) {
    ACC_LOG_TRACE("OnAddSpeedTime msg[{0}]", data);
    Utf8Doc doc;
    int result;
    if (!doc.Parse(data)) {
        result = -1;
    } else {
        int state = GetRunData().GetState();
        if (state == kAccStateStopped || state == kAccStateStopping) {
            result = 9;
        } else {
            result = GetNodeClient()->AddSpeedTime(doc["add_time"].GetInt());
        }
    }
    Answer(reply, ResultText(result));
}

void TalvikRpcMgr::OnCheckLspState(int, const std::string&, std::string* reply) {
    ACC_LOG_TRACE("OnCheckLspState called");
    int result = 10;
    int status = -1;
    if (Exiting()) {
        // A repair now could install the LSP again after the shutdown uninstalled it.
        result = kExiting;
    } else if (GetRunData().GetState() == kAccStateStopped) {
        bool refused = false;
        const bool sound = installLSP(&refused);
        if (refused) {
            // The exit flag came while this request was on its way to the installer.
            result = kExiting;
        } else {
            result = 0;
            status = sound ? 0 : 1;
        }
    }
    Utf8Doc answer;
    answer.AddInt("result", result);
    answer.AddInt("status", status);
    std::string text = answer.ToString();
    Answer(reply, text);
    ACC_LOG_TRACE("OnCheckLspState ret[{0}]", text);
}

LspRpcMgr::LspRpcMgr() : BaseRpcSvr(1) {}

LspRpcMgr::~LspRpcMgr() = default;

int LspRpcMgr::Init() {
    RegisterHandler(RPC_REQ_HEART, [this](int id, const std::string& d, std::string* r) { OnHeart(id, d, r); });
    RegisterHandler(RPC_REQ_LSP_LOG, [this](int id, const std::string& d, std::string* r) { OnLspLog(id, d, r); });
    RegisterHandler(RPC_REQ_SAVE_SPEED_LOG,
                    [this](int id, const std::string& d, std::string* r) { OnSaveSpeedLog(id, d, r); });
    RegisterHandler(RPC_REQ_RESOLVE_DOMAIN,
                    [this](int id, const std::string& d, std::string* r) { OnResolveDomain(id, d, r); });
    // The worker is up before the first log request can arrive.
    m_log_worker.Start([this](const std::string& request) { ForwardLspLog(request); });
    if (!InitRpc(kEngineEndpoint, kLspSessionId)) {
        ACC_LOG_ERROR("RPC_NAME_KUV_LSP init faild");
        m_log_worker.Stop();
        return -1;
    }
    return 0;
}

void LspRpcMgr::Uninit() {
    FinalRpc();
    m_log_worker.Stop();
    ACC_LOG_INFO("RPC_NAME_KUV_LSP uninit");
}

void LspRpcMgr::OnHeart(int, const std::string&, std::string*) {
    ACC_LOG_TRACE("RPC_NAME_KUV_LSP OnHeart");
}

void LspRpcMgr::OnLspLog(int, const std::string& data, std::string*) {
    m_log_worker.Push(data);
}

void LspRpcMgr::OnSaveSpeedLog(int, const std::string& data, std::string*) {
    ACC_LOG_TRACE("OnSaveSpeedLog msg[{0}]", data);
    // Bounded before it is stored: the entry comes from any local process.
    SaveSpeedLogEntry(data);
}

void LspRpcMgr::OnResolveDomain(int, const std::string& data, std::string* reply) {
    ACC_LOG_TRACE("OnResolveDomain msg[{0}]", data);
    Utf8Doc doc;
    std::string address;
    if (doc.Parse(data)) {
        address = GetNodeClient()->DomainResolve(doc["domain"].GetString());
    }
    Answer(reply, address);
}

void LspRpcMgr::ForwardLspLog(const std::string& request) {
    Utf8Doc doc;
    if (!doc.Parse(request)) {
        return;
    }
    int level = doc["level"].GetInt();
    ACC_LOG(level, "[{0}]--[{1}]", doc["module"].GetString(), doc["data"].GetString());
}

namespace rpc_detail {

bool IsUuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

unsigned int WatchDelayMs(int delay_s) {
    if (delay_s < 0) {
        // The product in unsigned 32-bit arithmetic, as the client knows it: -1 is some 49.7 days.
        return static_cast<std::uint32_t>(delay_s) * 1000u;
    }
    const std::uint64_t ms = static_cast<std::uint64_t>(delay_s) * 1000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(ms);
}

}  // namespace rpc_detail
}  // namespace morvi
