// The node client's stop, on clients of the test's own (the product's one client is never
// destroyed): calls waiting on the node end at once, later ones fail at once, nothing of the
// client runs on after it.
#include "acc/talvik/nodeclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acc/talvik/rundata.h"
#include "src/acc/talvik/node_standin.h"
#include "src/acc/talvik/nodeclient_test_support.h"
#include "thread/timerthread.h"

namespace morvi {
// Looks at the timer table.
class TimerThreadProbe {
public:
    static bool Live(TimerThread& timers, std::int32_t id) {
        ScopedLock guard(timers.m_lock);
        auto it = timers.m_timers.find(id);
        return it != timers.m_timers.end() && !it->second.removed;
    }
};
}  // namespace morvi

namespace {

using morvi::TimerThreadProbe;

using Clock = std::chrono::steady_clock;

// Every wait long enough that a call returning at a stop cannot be a time-out.
NodeTimings StopTimings() {
    NodeTimings t;
    t.heartbeat_ms = 300;
    t.relogin_ms = 1500;
    t.connect_ms = 6000;
    t.login_answer_ms = 6000;
    t.add_time_answer_ms = 6000;
    t.resolve_answer_ms = 6000;
    t.close_pause_ms = 50;
    return t;
}
// A healthy stop ends its event loop in well under this; 2000 ms is where it gives up waiting.
constexpr long long kPromptMs = 1500;

morvi::RunData& RunData() { return morvi::GetRunData(); }

class TimerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RunData().m_timer.Start(); }
    void TearDown() override { RunData().m_timer.Stop(); }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TimerEnvironment);

using nodetest::MsSince;
using nodetest::SetState;

bool WaitUntil(const std::function<bool()>& done, unsigned timeout_ms = 10000) {
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct WaitingCall {
    const char* name;
    bool logged_in;                          // log in before the call
    std::function<void(NodeStandin&)> hold;  // makes the node hold the call back
    int msg_id;                              // the frame that shows the call waits; 0: none reaches the node
    std::function<std::string(NodeClient&)> call;
    const char* result;
};

class NodeClientStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = NodeStandin::Get();
        ASSERT_NE(node, nullptr) << NodeStandin::StartError();
        SetState(morvi::kAccStateStopped);
        since = node->Reset();
        ASSERT_GE(since, 0);
        RunData().m_node_svr = node->NodeSvr();
        RunData().m_virtual_ip.Clear();
        NewClient();
    }
    void TearDown() override {
        client.reset();
        SetState(morvi::kAccStateStopped);
        node->Reset();
        RunData().m_virtual_ip.Clear();
    }
    void NewClient() {
        client = std::make_unique<NodeClient>();
        client->SetTimings(StopTimings());
        client->Start();
    }
    // Every call that needs the node fails at once.
    void ExpectCallsFailAtOnce() {
        const auto start = Clock::now();
        EXPECT_EQ(client->LoginTo(), 32);
        EXPECT_EQ(client->AddSpeedTime(30), 1);
        EXPECT_EQ(client->DomainResolve("game.example"), "");
        EXPECT_LT(MsSince(start), 500);
        EXPECT_EQ(client->GetNodeAddr(), "");
    }
    // A new client whose call c has reached the node and waits there.
    void StartWaitingCall(const WaitingCall& c, std::future<std::string>* waiting) {
        since = node->Reset();
        NewClient();
        if (c.logged_in) {
            ASSERT_EQ(client->LoginTo(), 0);
        }
        c.hold(*node);
        NodeClient* target = client.get();
        *waiting = std::async(std::launch::async, [&c, target] { return c.call(*target); });
        if (c.msg_id != 0) {
            ASSERT_EQ(node->Wait("frame", c.msg_id, 1, since, 10000).size(), 1u);
        } else {
            // The login names its address just before it connects.
            ASSERT_TRUE(WaitUntil([target] { return !target->GetNodeAddr().empty(); }));
        }
    }

    NodeStandin* node = nullptr;
    int since = 0;
    std::unique_ptr<NodeClient> client;
};

// Calls that wait on the node until something ends them.
std::vector<WaitingCall> WaitingCalls() {
    return {
        {"connect that never completes", false, [](NodeStandin& n) { ASSERT_TRUE(n.Listen("hang")); }, 0,
         [](NodeClient& c) { return std::to_string(c.LoginTo()); }, "32"},
        {"login answer", false, [](NodeStandin& n) { ASSERT_TRUE(n.Rule(1000, "[]", R"({"withhold":true})")); },
         1000, [](NodeClient& c) { return std::to_string(c.LoginTo()); }, "17"},
        {"time extension", true, [](NodeStandin& n) { ASSERT_TRUE(n.Rule(1004, "[]", R"({"withhold":true})")); },
         1004, [](NodeClient& c) { return std::to_string(c.AddSpeedTime(30)); }, "1"},
        {"domain resolution", true,
         [](NodeStandin& n) { ASSERT_TRUE(n.Rule(1008, "[]", R"({"withhold":true})")); }, 1008,
         [](NodeClient& c) { return c.DomainResolve("game.example"); }, ""},
    };
}

TEST_F(NodeClientStopTest, AStopEndsCallsWaitingOnTheNodeAndLaterCallsFailAtOnce) {
    for (const WaitingCall& c : WaitingCalls()) {
        SCOPED_TRACE(c.name);
        std::future<std::string> waiting;
        ASSERT_NO_FATAL_FAILURE(StartWaitingCall(c, &waiting));
        const auto stop = Clock::now();
        client->Stop();
        const long long stop_ms = MsSince(stop);
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(3000)), std::future_status::ready);
        const long long returned_ms = MsSince(stop);
        EXPECT_EQ(waiting.get(), c.result);
        EXPECT_LT(stop_ms, kPromptMs);
        EXPECT_LT(returned_ms, kPromptMs);
        printf("[ measured ] %s: stop took %lld ms, the call returned %lld ms after the stop began\n", c.name, stop_ms,
               returned_ms);
        ExpectCallsFailAtOnce();
        if (c.msg_id != 0) {
            // The session's socket is closed: the node reads the end of the stream.
            const auto accepts = node->Wait("accept", -1, 1, since, 1000);
            ASSERT_EQ(accepts.size(), 1u);
            EXPECT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
        }
        client.reset();
        ASSERT_TRUE(node->Listen("accept"));
    }
}

// The process's exit while a start waits at the node: the wait ends at once, with the call's usual
// failure, and nothing more reaches the node; the threads stay for the stop.
TEST_F(NodeClientStopTest, ACancelEndsCallsWaitingOnTheNodeAndLaterCallsFailAtOnce) {
    for (const WaitingCall& c : WaitingCalls()) {
        SCOPED_TRACE(c.name);
        std::future<std::string> waiting;
        ASSERT_NO_FATAL_FAILURE(StartWaitingCall(c, &waiting));
        const auto cancel = Clock::now();
        client->Cancel();
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(3000)), std::future_status::ready);
        const long long returned_ms = MsSince(cancel);
        EXPECT_EQ(waiting.get(), c.result);
        EXPECT_LT(returned_ms, kPromptMs);
        printf("[ measured ] %s: the call returned %lld ms after the cancel\n", c.name, returned_ms);
        const int accepts = static_cast<int>(node->Wait("accept", -1, 1, since, 1000).size());
        ExpectCallsFailAtOnce();
        const auto quick = Clock::now();
        EXPECT_EQ(client->Logout(), 0);
        client->Close();
        client->Cancel();
        EXPECT_LT(MsSince(quick), 100);
        // No later call connected.
        EXPECT_EQ(static_cast<int>(node->Wait("accept", -1, accepts + 1, since, 300).size()), accepts);
        if (c.msg_id != 0) {
            EXPECT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
        }
        const auto stop = Clock::now();
        client->Stop();
        EXPECT_LT(MsSince(stop), kPromptMs);
        client.reset();
        ASSERT_TRUE(node->Listen("accept"));
    }
}

TEST_F(NodeClientStopTest, ACancelEndsThePendingReloginAndAPauseOfClose) {
    SetState(morvi::kAccStateRunning);
    ASSERT_EQ(client->LoginTo(), 0);
    ASSERT_TRUE(node->Conn("close", node->Wait("accept", -1, 1, since, 5000).at(0).conn));
    ASSERT_TRUE(WaitUntil([&] { return TimerThreadProbe::Live(RunData().m_timer, TIMER_NODE_RELOGIN); }));
    client->Cancel();
    EXPECT_FALSE(TimerThreadProbe::Live(RunData().m_timer, TIMER_NODE_RELOGIN));
    EXPECT_EQ(node->Wait("accept", -1, 2, since, 2 * StopTimings().relogin_ms).size(), 1u);
    SetState(morvi::kAccStateStopped);

    // A Close already in its pause when the exit comes returns then, not at the pause's end.
    since = node->Reset();
    NodeTimings long_pause = StopTimings();
    long_pause.close_pause_ms = 8000;
    client = std::make_unique<NodeClient>();
    client->SetTimings(long_pause);
    client->Start();
    ASSERT_EQ(client->LoginTo(), 0);
    NodeClient& target = *client;
    auto closing = std::async(std::launch::async, [&] { target.Close(); });
    // Close forgets the address just before its pause.
    ASSERT_TRUE(WaitUntil([&] { return target.GetNodeAddr().empty(); }));
    const auto cancel = Clock::now();
    client->Cancel();
    ASSERT_EQ(closing.wait_for(std::chrono::milliseconds(3000)), std::future_status::ready);
    EXPECT_LT(MsSince(cancel), kPromptMs);
}

TEST_F(NodeClientStopTest, AStopEndsASessionThatIsClosingWhileTheNodeHoldsItOpen) {
    ASSERT_TRUE(node->OnEof("hold"));
    ASSERT_EQ(client->LoginTo(), 0);
    client->Close();
    ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
    // The closing session still reads; the stop ends it instead of waiting for the node.
    const auto stop = Clock::now();
    client->Stop();
    EXPECT_LT(MsSince(stop), kPromptMs);
    ExpectCallsFailAtOnce();
}

TEST_F(NodeClientStopTest, AClientStartedAgainAfterAStopLogsIn) {
    client->Stop();
    ExpectCallsFailAtOnce();
    client->Start();
    ASSERT_EQ(client->LoginTo(), 0);
    EXPECT_EQ(client->AddSpeedTime(30), 0);
}

TEST_F(NodeClientStopTest, ADestroyedClientMakesNoReloginAttempt) {
    SetState(morvi::kAccStateRunning);
    ASSERT_EQ(client->LoginTo(), 0);
    const int conn = node->Wait("accept", -1, 1, since, 5000).at(0).conn;
    ASSERT_TRUE(node->Conn("close", conn));
    // The close event arms the re-login.
    ASSERT_TRUE(WaitUntil([&] { return TimerThreadProbe::Live(RunData().m_timer, TIMER_NODE_RELOGIN); }));
    client.reset();
    // Its timer goes with it, so no callback can reach the freed client.
    EXPECT_FALSE(TimerThreadProbe::Live(RunData().m_timer, TIMER_NODE_RELOGIN));
    // Two intervals pass without an attempt of the freed client.
    EXPECT_EQ(node->Wait("accept", -1, 2, since, 2 * StopTimings().relogin_ms).size(), 1u);
}

}  // namespace
