#include "acc/talvik/webapi.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "acc/talvik/acclog.h"
#include "acc/talvik/rundata.h"
#include "mvwin/project/codepage.h"
#include "mvwin/project/winsockinit.h"
#include "text/braceformat.h"
#include "text/strutil.h"
#include "webclient/httpclient.h"

namespace morvi {

namespace {

const std::uint32_t kWsaNotInitialised = 10093;

// The texts of an answer in the engine's code page: a body in valid UTF-8 is converted text by
// text, as the whole body was before; any other body keeps its bytes.
TextConvert ConvertFor(const std::string& body) {
    if (!IsValidUtf8(body.data(), static_cast<std::int32_t>(body.size()))) return TextConvert();
    return [](const std::string& text) { return Utf8ToAnsi(text); };
}

// What the log shows of a body.
std::string LogText(const std::string& body) { return Utf8ToAnsi(body); }

AccProcInfo ToAccProcInfo(ProcRule&& r) {
    AccProcInfo info;
    info.process_name = std::move(r.process_name);
    info.sign_md5 = std::move(r.sign_md5);
    info.file_md5 = std::move(r.file_md5);
    info.allow_tcp = std::move(r.allow_tcp);
    info.allow_udp = std::move(r.allow_udp);
    info.speed_domain = std::move(r.speed_domain);
    info.allow_flow = std::move(r.allow_flow);
    info.allow_dnshijack = std::move(r.allow_dnshijack);
    info.allow_dnsbynode = std::move(r.allow_dnsbynode);
    return info;
}

}  // namespace

int GetAccProcInfo() {
    RunData& run = _theRundata;
    int result = 19;
    std::string proc_idx = run.m_proc_idx.Get();
    std::string url = GameListUrl(run.m_acc_domain.Get(), proc_idx);
    HttpRequest request(url, std::string());
    // The body as sent: a UTF-8 answer is parsed first and its texts converted after.
    request.m_response_as_sent = true;
    if (!WHttpClient::Instance().Execute(request)) {
        if (request.m_last_error == kWsaNotInitialised) WinSockInit::Instance().Startup(2, 2);
    } else {
        std::string shown = LogText(request.m_response);
        ACC_LOGF_TRACE("GetAccProcInfo success 1 resp[%s]", shown.c_str());
        GameListAnswer answer;
        if (ParseGameList(request.m_response, ConvertFor(request.m_response), answer)) {
            result = answer.code;
            if (result == 0 && answer.has_data) {
                run.m_game_name = answer.name;
                run.m_process_list.Update([&answer](std::vector<AccProcInfo>& list) {
                    for (ProcRule& rule : answer.processes) list.push_back(ToAccProcInfo(std::move(rule)));
                });
            }
        }
    }
    std::string shown = LogText(request.m_response);
    if (result != 0 || run.m_process_list.Empty()) {
        ACC_LOGF_ERROR("GetAccProcInfo failed proc_idx[%s] resp[%s] err_code[%d] http_code[%d] url[%s]",
                       proc_idx.c_str(), shown.c_str(), static_cast<int>(request.m_last_error), request.m_status,
                       url.c_str());
    } else {
        ACC_LOGF_TRACE("GetAccProcInfo success resp[%s] url[%s]", shown.c_str(), url.c_str());
    }
    return result;
}

int ReportSpeedLog(std::int32_t) {
    RunData& run = _theRundata;
    std::vector<std::string> taken = run.m_speed_logs.TakeAll();
    std::set<std::string> texts(taken.begin(), taken.end());
    if (texts.empty()) return 0;

    std::string url = FormatString("{0}/client/game-addr", run.m_acc_domain.Get());
    HttpRequest request(url, BuildSpeedLogReportBody(texts));
    request.m_response_as_sent = true;
    int result = 19;
    std::int32_t code = 0;
    if (WHttpClient::Instance().Execute(request) && ParseAnswerCode(request.m_response, code)) result = code;

    std::string shown = LogText(request.m_response);
    if (result != 0) {
        run.m_speed_logs.AppendAll(std::vector<std::string>(texts.begin(), texts.end()));
        ACC_LOGF_ERROR("ReportSpeedLog failed domain[%s] proc_idx[%s] resp[%s] err_code[%d] http_code[%d]",
                       url.c_str(), run.m_proc_idx.Get().c_str(), shown.c_str(),
                       static_cast<int>(request.m_last_error), request.m_status);
    } else {
        ACC_LOGF_TRACE("ReportSpeedLog success resp[%s]", shown.c_str());
    }
    return result;
}

int DisabledWebCall() { return 0; }

struct SpeedLogReporter::State {
    std::function<void()> report;
    std::mutex lock;
    std::condition_variable wake;  // a request or the stop
    std::condition_variable left;  // the worker has ended
    std::thread worker;
    bool pending = false;
    bool stopped = false;
    bool started = false;
    bool ended = false;
};

namespace {

void RunReports(const std::shared_ptr<SpeedLogReporter::State>& state) {
    SpeedLogReporter::State& s = *state;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.wake.wait(hold, [&s] { return s.pending || s.stopped; });
        if (s.stopped) break;
        s.pending = false;
        hold.unlock();
        try {
            s.report();
        } catch (const std::exception& e) {
            ACC_LOGF_ERROR("ReportSpeedLog threw [%s]", e.what());
        } catch (...) {
            ACC_LOGF_ERROR("ReportSpeedLog threw");
        }
        hold.lock();
    }
    s.ended = true;
    s.left.notify_all();
}

}  // namespace

SpeedLogReporter::SpeedLogReporter(std::function<void()> report) : m_state(std::make_shared<State>()) {
    m_state->report = std::move(report);
}

SpeedLogReporter::~SpeedLogReporter() { Stop(); }

void SpeedLogReporter::Request() {
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.stopped) return;
    if (!s.started) {
        try {
            // The worker holds the state, so that one left running after Stop still finds it.
            std::shared_ptr<State> state = m_state;
            s.worker = std::thread([state] { RunReports(state); });
            s.started = true;
        } catch (const std::exception& e) {
            ACC_LOGF_ERROR("speed log report worker not started [%s]", e.what());
            return;  // the next request tries again
        }
    }
    s.pending = true;
    s.wake.notify_one();
}

bool SpeedLogReporter::Stop(std::uint32_t wait_ms) {
    State& s = *m_state;
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.stopped && !s.worker.joinable()) return s.ended || !s.started;
    s.stopped = true;
    s.wake.notify_one();
    if (!s.started) return true;
    bool ended = s.left.wait_for(hold, std::chrono::milliseconds(wait_ms), [&s] { return s.ended; });
    std::thread worker = std::move(s.worker);
    hold.unlock();
    // A Stop on another thread took the worker first and joins or leaves it.
    if (!worker.joinable()) return ended;
    if (ended) {
        worker.join();
    } else {
        ACC_LOGF_ERROR("speed log report still runs after %u ms, left to end on its own",
                       static_cast<unsigned>(wait_ms));
        worker.detach();
    }
    return ended;
}

SpeedLogReporter& GetSpeedLogReporter() {
    static SpeedLogReporter* reporter = new SpeedLogReporter([] { ReportSpeedLog(TIMER_SPEED_LOG_REPORT); });
    return *reporter;
}

bool SaveSpeedLogEntry(const std::string& request) {
    RunData& run = _theRundata;
    std::string entry;
    SpeedLogEntryResult r =
        BuildSpeedLogEntry(request, run.m_proc_idx.Get(), AnsiToUtf8(run.m_game_name.Get()), entry);
    switch (r) {
    case SpeedLogEntryResult::kStored:
        run.m_speed_logs.Append(std::move(entry));
        return true;
    case SpeedLogEntryResult::kNotJson:
        return false;
    case SpeedLogEntryResult::kTooLarge:
        ACC_LOGF_WARNING("speed log entry of %u bytes dropped (more than %u)", static_cast<unsigned>(request.size()),
                         static_cast<unsigned>(kSpeedLogEntryMaxBytes));
        return false;
    case SpeedLogEntryResult::kTooDeep:
        ACC_LOGF_WARNING("speed log entry nested deeper than %d dropped", kSpeedLogEntryMaxDepth);
        return false;
    }
    return false;
}

}  // namespace morvi
