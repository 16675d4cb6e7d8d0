// Both RPC managers answer through their handlers from the very moment their server serves: each
// Init is held inside its server's start, once the server listens and before Init returns, and
// a call made then must meet its handler. The hold is the log line the server base writes when
// it has started, kept back by a line transform of this test (one life of the log module per
// process, so a program of its own).
#include "acc/talvik/accrpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acc/talvik/accapp.h"
#include "acc/talvik/acclog.h"
#include "log/log.h"
#include "tests/src/acc/talvik/engine_fixture.h"

namespace morvi {
namespace {

using Clock = std::chrono::steady_clock;

// Sees every stored line; holds the writer of the first line that holds the awaited text until
// the test lets it go (or a deadline passes, so a fault cannot hang the test).
class LineGate {
public:
    std::string Pass(const std::string& line) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_lines.push_back(line);
        if (!m_awaited.empty() && line.find(m_awaited) != std::string::npos) {
            m_awaited.clear();
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(hold, std::chrono::seconds(30), [this] { return !m_held; });
            m_held = false;
        }
        return line;
    }
    void Await(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_awaited = text;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [this] { return m_held; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    bool WaitLine(const std::string& part, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (Count(part) > 0) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t n = 0;
        for (const std::string& line : m_lines) n += line.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_awaited;
    bool m_held = false;
};

LineGate& Gate() {
    static LineGate* gate = new LineGate();
    return *gate;
}

TEST(RpcManagerOrder, CallsMadeTheMomentEachServerServesMeetTheirHandlers) {
    qstest::EngineDir dir("");
    ASSERT_TRUE(dir.Ok());
    LogConfig config;
    config.log_dir = dir.File("logs");
    config.line_transform = [](const std::string& line) { return Gate().Pass(line); };
    InitLog(config);
    AddLogChannel(kAccLogChannel);

    // The client-facing manager, held once its server listens.
    Gate().Await(std::string("BaseRpcSvr InitRpc ") + kClientSessionId + " success");
    int client_init = 1;
    std::thread client_thread([&client_init] { client_init = GetRpcMgr()->Init(); });
    const bool client_held = Gate().WaitHeld();
    qstest::ScriptResult state;
    if (client_held) {
        state = qstest::RunScript(dir, "Quilora.exe", {"call 0 1003 empty", "call 0 1005 text:{\"code\":29}"});
    }
    Gate().Release();
    client_thread.join();
    ASSERT_TRUE(client_held) << "the client-facing server never said it had started";
    EXPECT_EQ(client_init, 0);
    ASSERT_EQ(state.answers.size(), 2u);
    EXPECT_EQ(state.answers[0].status, 0);
    EXPECT_EQ(state.answers[0].bytes, "{\"result\":1}");
    EXPECT_EQ(state.answers[1].bytes, qstest::Unhex("bdf8b3cccdcbb3f6"));  // 进程退出

    // The LSP-facing manager, held the same way; its log request is written by its worker.
    Gate().Await(std::string("BaseRpcSvr InitRpc ") + kLspSessionId + " success");
    LspRpcMgr& lsp = GetAccApp()->Impl().m_lsp_rpc;
    int lsp_init = 1;
    std::thread lsp_thread([&lsp, &lsp_init] { lsp_init = lsp.Init(); });
    const bool lsp_held = Gate().WaitHeld();
    qstest::ScriptResult logged;
    if (lsp_held) {
        logged = qstest::RunScript(dir, "lsp_caller.exe",
                                   {"call 0 1008 text:{\"data\":\"while starting\",\"module\":\"order\",\"level\":1}"});
    }
    Gate().Release();
    lsp_thread.join();
    ASSERT_TRUE(lsp_held) << "the LSP-facing server never said it had started";
    EXPECT_EQ(lsp_init, 0);
    ASSERT_EQ(logged.answers.size(), 1u);
    EXPECT_EQ(logged.answers[0].status, 0);
    EXPECT_TRUE(Gate().WaitLine("[order]--[while starting]", std::chrono::seconds(20)));

    EXPECT_EQ(Gate().Count("no handler"), 0u);
    GetRpcMgr()->Uninit();
    lsp.Uninit();
    UninitLog();
}

}  // namespace
}  // namespace morvi
