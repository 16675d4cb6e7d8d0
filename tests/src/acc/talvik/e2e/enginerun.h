// One run of the real QuiloraSpeed.exe under Wine, as users meet it: a directory of its own
// holding a copy of the engine and the stand-ins it needs beside it (Talvik_lsp.dll, BugTrap.dll,
// provsetup64.exe, provhook32/64.dll), the client stand-in serving the notification endpoint under
// the client's process name Quilora.exe, the stand-in web API and node servers on loopback, and
// readers for what comes back: the client's notifications, the stand-ins' records and the decoded
// engine log.
//
// Only one engine runs per Wine prefix (fixed mutex and endpoints): every test that uses this
// carries RESOURCE_LOCK qs_engine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "tests/childprocess.h"
#include "tests/src/acc/talvik/e2e/scriptserver.h"

namespace qse2e {

// One client notification as the client's endpoint received it (request 1015).
struct Notification {
    int msg_id = -1;
    int msg_code = 0;
    std::string msg_data;  // the engine's bytes (code page 936), or the object's text for 22
    std::uint64_t counters[4] = {0, 0, 0, 0};  // 23: tcp_send, tcp_recv, udp_send, udp_recv
    std::string raw;
};

// Parses a notification text; msg_id -1 when it is not one.
Notification ParseNotification(const std::string& text);
// One readable line (UTF-8) for a notification.
std::string Describe(const Notification& n);
// Code page 936 bytes as UTF-8.
std::string GbkToUtf8(const std::string& gbk);
// UTF-8 as code page 936 bytes (the tests write the engine's texts in UTF-8).
std::string Utf8ToGbk(const std::string& utf8);

// The fields of a start parameter; every member is sent as a JSON string.
struct StartParam {
    std::string login_token = "tok-7Hq2ZrW9xK4mB1vN";
    std::string user_id = "4242";
    std::string proc_idx = "9001";
    std::string node_svr;  // host:port, the port being the node's minus 10000
    std::string node_area = "area-1";
    std::string timestamp = "1700000000";
    std::string api_secret = "sec-Qm8vT3pL6nY2wR5s";
    std::string node_id = "node-7";
    std::string shunt_svr = "127.0.0.1:9";
    std::string is_flow = "1";
    std::string is_push = "1";
    std::string acc_mode = "1";
    std::string acc_domain;
    std::string product_id = "yvd_speed";
    bool omit_node_svr = false;
    bool omit_acc_mode = false;

    std::string Json() const;
};

struct CallResult {
    unsigned long status = ~0ul;  // RPC status; 0 when the call went through
    std::string reply;            // operation 0's reply bytes
    bool ok() const { return status == 0; }
};

struct RunOptions {
    bool with_bugtrap = true;
    bool debug = false;                 // "debug_wku": clear log lines
    std::vector<std::string> omit;      // stand-in files to leave out of the directory
    std::string lsp_script;             // Talvik_lsp's script ("key=value" lines)
    std::string provsetup_script;       // the installer stand-in's script
    std::string game_name = "qs_demo_game.exe";
    bool keep_dir = false;              // keep the directory after the run (the demo)
    bool scan_log = true;               // fail the test when the log holds the token or secret
    std::string base_dir;               // where the run's directory goes (default: beside the tests)
    bool client = true;                 // start the client stand-in at all
    std::string client_args;            // further arguments of the client stand-in (--delay-ms, --hang)
    std::string client_post_gate;       // the client stand-in's --post-gate (its posts can be held)
    // The program name the test's calls are made under (a copy of the client stand-in in the
    // run's directory); empty: Quilora.exe beside the tests. Another name keeps a call in flight
    // out of the watchdog's sight.
    std::string caller_name;
};

class EngineRun {
public:
    explicit EngineRun(const std::string& name, const RunOptions& options = RunOptions());
    // Ends every process of the run that is left and stops the servers; the directory stays for
    // a look after a failure and is removed after a clean run.
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // The directory, the client stand-in, the web API and the node: false with Error() on failure.
    bool Prepare();
    const std::string& Error() const { return m_error; }
    const std::string& Dir() const { return m_dir; }

    ScriptServer& Node() { return m_node; }
    ScriptServer& Web() { return m_web; }
    // Waits until the stand-in node has received count frames with msg_id; false at the deadline.
    bool WaitNodeFrames(int msg_id, int count, DWORD timeout_ms);
    // node_svr of the start parameter for the stand-in node ("127.0.0.1:<node port - 10000>").
    std::string NodeSvr() const;
    // acc_domain for the stand-in web API.
    std::string AccDomain() const;
    // A start parameter aimed at the stand-ins.
    StartParam Param() const;

    // The game list the web API answers: code, game name and process names.
    bool ScriptGameList(int code, const std::string& name, const std::vector<std::string>& processes);
    bool ScriptWebRaw(const std::string& path, const std::string& raw_response);

    // Starts QuiloraSpeed.exe start-tavc [extra]; waits until it answers request 1003.
    bool StartEngine(const std::string& extra_args = std::string());
    bool EngineRunning() const { return m_engine && m_engine->Running(); }
    // Waits for the engine's end; its exit code.
    bool WaitEngineExit(DWORD timeout_ms, DWORD* exit_code = nullptr);

    // A call on the engine's client session (operation 0 answers, 1 posts).
    CallResult Call(int req_id, const std::string& payload, int op = 0, DWORD retry_ms = 0);
    // A call on the engine's LSP session, through the LSP side's stand-in.
    CallResult LspCall(int req_id, const std::string& payload, int op = 0);
    // Operation 0 request whose answer is {"result": n}: n, or INT32_MIN when it failed.
    int CallResultCode(int req_id, const std::string& payload);
    // The same call on a thread of its own (the races); join with Join().
    void CallAsync(int req_id, const std::string& payload, int op = 0);
    std::vector<CallResult> Join();

    // Every notification the client's endpoint got, in arrival order.
    std::vector<Notification> Notifications();
    // Takes every queued notification with request 1006, oldest first. Notifications wait in the
    // queue while no start parameter has asked for them to be pushed: the first progress of an
    // engine's first start is sent before its parameter is read.
    std::vector<Notification> PopQueued();
    // Waits until pred holds for the list of notifications; false at the deadline.
    bool WaitNotifications(const std::function<bool(const std::vector<Notification>&)>& pred,
                           DWORD timeout_ms = 60000);
    // Waits for a notification with that id (and code when code >= 0) after the first skip ones.
    bool WaitNotification(int msg_id, int code = -1, DWORD timeout_ms = 60000);
    size_t Count(int msg_id, int code = -1);

    // Ends the client stand-in (the watchdog's case).
    bool EndClient() { return m_client && m_client->End(); }

    // Delivers a console control event (CTRL_CLOSE_EVENT, ...) to the engine as Windows does: a
    // new thread of the engine's process runs the console's control routine with the event type.
    bool SendConsoleEvent(DWORD ctrl_type);

    // Ends the Windows session of the whole prefix as a logoff or shutdown does: Wine's wineboot
    // sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window of the prefix, hidden
    // ones too, waits while each program handles them and then ends that program. So only in a
    // prefix of its own. Returns once wineboot runs; SessionEnded waits for its end.
    bool EndSession();
    bool SessionEnded(DWORD timeout_ms, DWORD* exit_code = nullptr);

    // The game stand-in (proc_sleeper under the game's name), started and ended by the test.
    bool StartGame();
    bool EndGame();

    // Replaces the LSP stand-in's script (it reads it again at every call).
    void SetLspScript(const std::string& text);

    // Records of the stand-ins: one line each (the LSP library's without the call times).
    std::vector<std::string> LspRecord();
    std::vector<std::string> ProvsetupRecord();
    // Every line of the channel's log files (decoded in release mode), in file order; false with
    // Error() when a file does not decode to whole records. Channel "*": every log file.
    bool LogLines(std::vector<std::string>& lines, const std::string& channel = "quiloraspeed");
    // Waits until at least count decoded log lines hold part; false at the deadline.
    bool WaitLog(const std::string& part, size_t count = 1, DWORD timeout_ms = 60000);
    // Raw bytes of the channel's log files of the run (the scan for secrets looks at them too).
    std::vector<std::string> LogFiles(const std::string& channel = "quiloraspeed");

    // The first catalog entry as Talvik_lsp writes it: whether both hook entries are there.
    static bool CatalogHasLsp();
    // Whether a process of that name runs in the prefix.
    static bool ProcessRunning(const std::string& exe_name);

private:
    std::string NotificationFile() const;
    // Looks again at every change of the run's directory tree until done holds or the deadline.
    bool WaitChange(const std::function<bool()>& done, DWORD timeout_ms);
    bool CopyBeside(const std::wstring& from, const std::string& name);

    std::string m_name;
    RunOptions m_options;
    std::string m_dir;
    std::string m_error;
    std::unique_ptr<qstest::ChildProcess> m_client;
    std::unique_ptr<qstest::ChildProcess> m_engine;
    std::unique_ptr<qstest::ChildProcess> m_game;
    std::unique_ptr<qstest::ChildProcess> m_session_end;
    struct ChangeCloser {
        void operator()(HANDLE h) const {
            if (h != nullptr && h != INVALID_HANDLE_VALUE) FindCloseChangeNotification(h);
        }
    };
    std::unique_ptr<void, ChangeCloser> m_changes;
    ScriptServer m_node;
    ScriptServer m_web;
    std::vector<std::thread> m_async;
    std::mutex m_async_lock;
    std::vector<CallResult> m_async_results;
};

// How many of the lines (a stand-in's record, decoded log lines) hold part, or begin with prefix.
size_t CountLines(const std::vector<std::string>& lines, const std::string& part);
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix);

// The milliseconds of the day of a decoded log line's stamp ("I1216 14:03:49.123 ..."); -1 when
// the line has none.
long LogStampMs(const std::string& line);

// The engine channel's log lines hold neither text, in clear nor through the line cipher: scans
// decoded lines and raw files; the offending line or a note in *where.
bool LogsFreeOf(const std::vector<std::string>& decoded, const std::vector<std::string>& raw_files,
                const std::vector<std::string>& secrets, std::string* where);

// Request 1001 with the parameter: its answered result (INT32_MIN when the call failed), once a
// notification 21 that came after those before the call tells the same result (a test failure
// at the deadline otherwise).
int StartAcceleration(EngineRun& run, const StartParam& p);

// Request 1007 and the engine's end with exit code 0 within timeout_ms; a fatal test failure
// when it does not end. The default leaves room for the shutdown's stop, the uninstallation and
// the bounded waits of the RPC servers on a loaded machine.
void ExitByRequest(EngineRun& run, DWORD timeout_ms = 120000);

}  // namespace qse2e
