#include "acc/talvik/nodeclient.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acc/talvik/accapp.h"
#include "acc/talvik/asiotcpclient.h"
#include "acc/talvik/rundata.h"
#include "src/acc/talvik/asiotcpclient_probe.h"
#include "src/acc/talvik/node_standin.h"
#include "src/acc/talvik/nodeclient_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Intervals cut short for the tests; the product keeps its own.
NodeTimings TestTimings() {
    NodeTimings t;
    t.heartbeat_ms = 300;
    t.relogin_ms = 400;
    t.connect_ms = 3000;
    t.login_answer_ms = 2000;
    t.add_time_answer_ms = 1500;
    t.resolve_answer_ms = 1200;
    t.close_pause_ms = 100;
    return t;
}
// One re-login attempt that waits out its answer, and the pause before the next.
constexpr unsigned kAttemptMs = 2000 + 400;

NodeClient& Client() { return *morvi::GetNodeClient(); }
morvi::RunData& RunData() { return morvi::GetRunData(); }

class NodeClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        RunData().m_timer.Start();
        Client().SetTimings(TestTimings());
        Client().Start();
    }
    void TearDown() override {
        Client().Stop();
        RunData().m_timer.Stop();
    }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new NodeClientEnvironment);

using nodetest::MsSince;
using nodetest::SetState;

// A login with no node address creates no session: 1 while one exists, else 18.
int ProbeSession() {
    const std::string saved = RunData().m_node_svr.Get();
    RunData().m_node_svr = std::string();
    const int result = Client().LoginTo();
    RunData().m_node_svr = saved;
    return result;
}

// Retries until the client holds no session, up to the deadline.
bool WaitNoSession(unsigned timeout_ms = 10000) {
    const auto start = Clock::now();
    while (ProbeSession() != 18) {
        if (MsSince(start) > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Notifications taken from the run data's queue and not yet looked for.
std::vector<std::string> g_notifications;

void TakeNotifications() {
    while (auto text = RunData().m_msg_queue.PopFront()) g_notifications.push_back(*text);
}

void ForgetNotifications() {
    TakeNotifications();
    g_notifications.clear();
}

// Waits for a notification whose msg_id and msg_code are those given (msg_code -1: any) and takes
// it; its text, or an empty one at the deadline.
std::string WaitNotification(int msg_id, int msg_code, unsigned timeout_ms = 10000) {
    const auto start = Clock::now();
    for (;;) {
        TakeNotifications();
        for (auto it = g_notifications.begin(); it != g_notifications.end(); ++it) {
            rapidjson::Document doc;
            doc.Parse(it->c_str());
            if (!doc.IsObject() || !doc.HasMember("msg_id") || doc["msg_id"].GetInt() != msg_id) continue;
            if (msg_code >= 0 && (!doc.HasMember("msg_code") || doc["msg_code"].GetInt() != msg_code)) continue;
            std::string text = *it;
            g_notifications.erase(it);
            return text;
        }
        if (MsSince(start) > timeout_ms) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<NodeRecord> OnConn(const std::vector<NodeRecord>& records, int conn) {
    std::vector<NodeRecord> out;
    for (const auto& r : records)
        if (r.conn == conn) out.push_back(r);
    return out;
}

class NodeClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = NodeStandin::Get();
        ASSERT_NE(node, nullptr) << NodeStandin::StartError();
        Client().Logout();
        SetState(morvi::kAccStateStopped);
        since = node->Reset();
        ASSERT_GE(since, 0);
        ASSERT_TRUE(WaitNoSession());
        RunData().m_node_svr = node->NodeSvr();
        RunData().m_virtual_ip.Clear();
        ForgetNotifications();
    }
    void TearDown() override {
        Client().SetTestHooks(NodeTestHooks());
        Client().Logout();
        SetState(morvi::kAccStateStopped);
        Client().Close();
        node->Reset();
        EXPECT_TRUE(WaitNoSession());
        RunData().m_virtual_ip.Clear();
    }
    std::string NodeAddr() const { return "tcp:127.0.0.1:" + std::to_string(node->ListenPort()); }
    // The connection of the n-th accept since the test began (1-based).
    int AcceptedConn(int n, unsigned timeout_ms = 10000) {
        auto accepts = node->Wait("accept", -1, n, since, timeout_ms);
        return static_cast<int>(accepts.size()) >= n ? accepts[n - 1].conn : 0;
    }
    // Logs in with the node's default answer (virtual IP 10.8.0.2) while acceleration runs.
    void LoginRunning() {
        SetState(morvi::kAccStateRunning);
        ASSERT_EQ(Client().LoginTo(), 0);
        ASSERT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
    }

    NodeStandin* node = nullptr;
    int since = 0;
};

struct LoginCase {
    const char* name;
    const char* action;
    int code;
    const char* virtual_ip;  // stored in the run data
};

TEST_F(NodeClientTest, LoginResultCodes) {
    const LoginCase cases[] = {
        {"success", R"({"body":"{\"code\":0,\"virtual_ip\":\"10.9.0.7\"}"})", 0, "10.9.0.7"},
        {"unenciphered success", R"({"body":"{\"code\":0,\"virtual_ip\":\"10.9.0.8\"}","encrypted":false})", 0,
         "10.9.0.8"},
        {"empty object", R"({"body":"{}"})", 0, ""},
        {"code 5", R"({"body":"{\"code\":5}"})", 1500, ""},
        {"code -3", R"({"body":"{\"code\":-3}"})", 1500, ""},
        {"code 999", R"({"body":"{\"code\":999}"})", 1500, ""},
        {"code 1000", R"({"body":"{\"code\":1000}"})", 1000, ""},
        {"code 1004", R"({"body":"{\"code\":1004}"})", 1004, ""},
        {"not JSON", R"({"body":"no json"})", 17, ""},
        {"no answer", R"({"withhold":true})", 17, ""},
        {"late answer", R"({"body":"{\"code\":0,\"virtual_ip\":\"10.9.0.9\"}","delay_ms":3000})", 17, ""},
    };
    int accepts = 0;
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunData().m_virtual_ip.Clear();
        ASSERT_TRUE(node->Rule(1000, std::string("[") + c.action + "]", "null"));
        const auto start = Clock::now();
        EXPECT_EQ(Client().LoginTo(), c.code);
        const long long elapsed = MsSince(start);
        const int conn = AcceptedConn(++accepts);
        ASSERT_NE(conn, 0);
        EXPECT_EQ(RunData().m_virtual_ip.Get(), c.virtual_ip);
        if (c.code == 17 && std::string(c.action).find("body") == std::string::npos) {
            printf("[ measured ] login answer time-out of 2000 ms: LoginTo returned after %lld ms\n", elapsed);
        }
        if (c.code == 0) {
            EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
            // A second login finds the session and changes nothing.
            EXPECT_EQ(Client().LoginTo(), 1);
            EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
            Client().Close();
            EXPECT_EQ(Client().GetNodeAddr(), "");
            EXPECT_TRUE(WaitNoSession());
        } else {
            // A login that failed after connecting closes its session and forgets it at once.
            EXPECT_EQ(ProbeSession(), 18);
            EXPECT_EQ(Client().GetNodeAddr(), "");
            EXPECT_FALSE(OnConn(node->Wait("eof", -1, accepts, since, 5000), conn).empty());
        }
    }
    auto logins = node->Wait("frame", 1000, accepts, since, 5000);
    ASSERT_EQ(logins.size(), static_cast<size_t>(accepts));
    for (const auto& f : logins) {
        EXPECT_EQ(f.answer_flag, 1);
        EXPECT_EQ(f.encrypted, 1);
        EXPECT_TRUE(f.decrypt_ok);
    }
}

struct AddressCase {
    const char* name;
    const char* node_svr;  // null: the stand-in's address
    const char* listen;    // the node's listening mode
    int code;
};

TEST_F(NodeClientTest, LoginFailuresBeforeAnyAnswerLeaveNoSession) {
    const std::string beyond = "127.0.0.1:60000";  // + 10000 passes 65535
    const AddressCase cases[] = {
        {"port 0", "127.0.0.1:0", "accept", 18},
        {"no port", "127.0.0.1", "accept", 18},
        {"port not a number", "127.0.0.1:x", "accept", 18},
        {"node port above 65535", beyond.c_str(), "accept", 32},
        {"refused", nullptr, "refuse", 32},
        {"handshake never completes", nullptr, "hang", 32},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(node->Listen(c.listen));
        RunData().m_node_svr = c.node_svr ? std::string(c.node_svr) : node->NodeSvr();
        const auto start = Clock::now();
        EXPECT_EQ(Client().LoginTo(), c.code);
        const long long elapsed = MsSince(start);
        if (std::string(c.listen) == "hang") {
            printf("[ measured ] connect time-out of 3000 ms: LoginTo returned after %lld ms\n", elapsed);
            EXPECT_GE(elapsed, 3000 - 16);
        }
        EXPECT_EQ(ProbeSession(), 18);
        EXPECT_EQ(Client().GetNodeAddr(), "");
        ASSERT_TRUE(node->Listen("accept"));
    }
    EXPECT_TRUE(node->Wait("frame", -1, 1, since, 100).empty());
}

TEST_F(NodeClientTest, HeartbeatEveryIntervalWhileLoggedIn) {
    ASSERT_EQ(Client().LoginTo(), 0);
    auto beats = node->Wait("frame", 5, 4, since, 10000);
    ASSERT_EQ(beats.size(), 4u);
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].answer_flag, 0);
        EXPECT_EQ(beats[i].encrypted, 1);
        EXPECT_EQ(beats[i].length, 54);
        EXPECT_EQ(beats[i].plain, "");
        if (i) {
            const double gap_ms = (beats[i].t - beats[i - 1].t) * 1000;
            printf("[ measured ] heartbeat gap %.0f ms (interval 300 ms)\n", gap_ms);
            EXPECT_LT(gap_ms, 300 * 4);
        }
    }
    // Each beat is sent at least an interval after the last; a first beat that arrives late
    // shortens only the first gap, so three gaps hold the interval up to a 200 ms late first beat.
    EXPECT_GE((beats[3].t - beats[0].t) * 1000, 3 * 300 - 200);
}

TEST_F(NodeClientTest, ALostSessionLogsInAgainAfterTheInterval) {
    LoginRunning();
    const int first = AcceptedConn(1);
    ASSERT_TRUE(node->Conn("close", first));
    auto closed = node->Wait("closed", -1, 1, since, 5000);
    ASSERT_EQ(closed.size(), 1u);
    auto logins = node->Wait("frame", 1000, 2, since, 10000);
    ASSERT_EQ(logins.size(), 2u);
    const double gap_ms = (logins[1].t - closed[0].t) * 1000;
    printf("[ measured ] re-login %.0f ms after the node closed (interval 400 ms)\n", gap_ms);
    EXPECT_GE(gap_ms, 400 - 16);
    const int second = logins[1].conn;
    EXPECT_NE(second, first);
    // Logged in again with the same virtual IP: the heartbeat goes on over the new session.
    EXPECT_EQ(OnConn(node->Wait("frame", 5, 2, logins[1].index, 10000), second).size(), 2u);
    EXPECT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
    EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
}

TEST_F(NodeClientTest, ReloginGivesUpAfterFiveFailuresEachOnANewSession) {
    LoginRunning();
    ASSERT_TRUE(node->Rule(1000, "[]", R"({"withhold":true})"));
    ASSERT_TRUE(node->Conn("close", AcceptedConn(1)));
    auto logins = node->Wait("frame", 1000, 6, since, 5 * kAttemptMs + 5000);
    ASSERT_EQ(logins.size(), 6u);  // the first login and five attempts
    std::set<int> conns;
    for (size_t i = 1; i < logins.size(); ++i) {
        conns.insert(logins[i].conn);
        if (i > 1) {
            printf("[ measured ] re-login attempt %zu came %.0f ms after the one before\n", i,
                   (logins[i].t - logins[i - 1].t) * 1000);
        }
    }
    // Arrival times bunch when one frame is delayed on the way; the mean keeps the cadence.
    EXPECT_GE((logins[5].t - logins[1].t) * 1000 / 4, kAttemptMs - 32);
    // Each failed attempt closed its session, so the next one could connect again.
    EXPECT_EQ(conns.size(), 5u);
    // Then it gives up and stops acceleration with reason 7: no sixth attempt.
    EXPECT_FALSE(WaitNotification(20, 7).empty());
    EXPECT_EQ(RunData().GetState(), morvi::kAccStateStopped);
    EXPECT_EQ(node->Wait("frame", 1000, 7, since, 3 * kAttemptMs).size(), 6u);
}

TEST_F(NodeClientTest, ANodeCodeAtReloginGivesUpAtOnce) {
    LoginRunning();
    ASSERT_TRUE(node->Rule(1000, R"([{"body":"{\"code\":1004}"}])", R"({"body":"{\"code\":0}"})"));
    ASSERT_TRUE(node->Conn("close", AcceptedConn(1)));
    ASSERT_EQ(node->Wait("frame", 1000, 2, since, 10000).size(), 2u);
    EXPECT_FALSE(WaitNotification(20, 7).empty());
    EXPECT_EQ(node->Wait("frame", 1000, 3, since, 3 * kAttemptMs).size(), 2u);
}

TEST_F(NodeClientTest, AnotherVirtualIpAtReloginIsNotTaken) {
    LoginRunning();
    ASSERT_TRUE(node->Rule(1000, R"([{"body":"{\"code\":0,\"virtual_ip\":\"10.8.0.99\"}"}])", "null"));
    ASSERT_TRUE(node->Conn("close", AcceptedConn(1)));
    auto logins = node->Wait("frame", 1000, 2, since, 10000);
    ASSERT_EQ(logins.size(), 2u);
    // Acceleration is stopped for the new channel (reason 24); the session that brought it gets no
    // heartbeat.
    EXPECT_FALSE(WaitNotification(20, 24).empty());
    EXPECT_EQ(RunData().GetState(), morvi::kAccStateStopped);
    EXPECT_TRUE(OnConn(node->Wait("frame", 5, 1, logins[1].index, 4 * 300), logins[1].conn).empty());
    EXPECT_NE(RunData().m_virtual_ip.Get(), "10.8.0.99");
    // No further attempt either.
    EXPECT_EQ(node->Wait("frame", 1000, 3, since, 2 * kAttemptMs).size(), 2u);
}

TEST_F(NodeClientTest, AKickNotifiesTheClientAndItsCloseArmsNoRelogin) {
    struct KickCase {
        const char* name;
        const char* body;      // JSON text of the push's body, UTF-8
        const char* expected;  // msg_data of notification 13, code page 936
    };
    const KickCase cases[] = {
        {"message", "{\"message\":\"\xe4\xbd\xa0\xe5\xa5\xbd kick\"}", "\xc4\xe3\xba\xc3 kick"},
        {"not JSON", "kick!", ""},
    };
    for (const KickCase& c : cases) {
        SCOPED_TRACE(c.name);
        since = node->Reset();
        ASSERT_TRUE(WaitNoSession());
        RunData().m_node_svr = node->NodeSvr();  // the stop of the case before emptied it
        RunData().m_virtual_ip.Clear();
        ForgetNotifications();
        LoginRunning();
        const int conn = AcceptedConn(1);
        ASSERT_TRUE(node->Push("[{\"msg_id\":1006,\"body\":" + JsonQuote(c.body) + "}]"));
        const std::string kicked = WaitNotification(13, -1);
        ASSERT_FALSE(kicked.empty());
        rapidjson::Document doc;
        doc.Parse(kicked.c_str());
        ASSERT_TRUE(doc.IsObject());
        EXPECT_EQ(std::string(doc["msg_data"].GetString()), c.expected);
        // The stop for the kick (reason 22) logs out and closes the session; no re-login follows.
        EXPECT_FALSE(WaitNotification(20, 22).empty());
        EXPECT_EQ(OnConn(node->Wait("frame", 1002, 1, since, 5000), conn).size(), 1u);
        ASSERT_TRUE(WaitNoSession());
        EXPECT_EQ(RunData().m_virtual_ip.Get(), "");
        EXPECT_EQ(node->Wait("frame", 1000, 2, since, 3 * kAttemptMs).size(), 1u);
        Client().Logout();
        SetState(morvi::kAccStateStopped);
    }
}

TEST_F(NodeClientTest, LogoutSendsItsMessageOnlyWhenLoggedInAndStopsTheHeartbeat) {
    ASSERT_EQ(Client().LoginTo(), 0);
    ASSERT_EQ(node->Wait("frame", 5, 1, since, 5000).size(), 1u);
    Client().Logout();
    auto logout = node->Wait("frame", 1002, 1, since, 5000);
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].answer_flag, 0);
    EXPECT_TRUE(logout[0].decrypt_ok);
    EXPECT_TRUE(node->Wait("frame", 5, 1, logout[0].index, 3 * 300).empty());
    // The node's logout result closes the session.
    ASSERT_TRUE(node->Push(R"([{"msg_id":1003,"body":"{\"code\":0}"}])"));
    ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
    EXPECT_TRUE(WaitNoSession());
}

TEST_F(NodeClientTest, CloseWithoutASessionReturnsAtOnce) {
    const auto start = Clock::now();
    Client().Close();
    EXPECT_LT(MsSince(start), 100);
    ASSERT_EQ(Client().LoginTo(), 0);
    Client().Close();
    EXPECT_EQ(Client().GetNodeAddr(), "");
    ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
    EXPECT_TRUE(WaitNoSession());
}

struct RequestCase {
    const char* name;
    const char* action;
    int code;        // AddSpeedTime
    const char* ip;  // DomainResolve
};

TEST_F(NodeClientTest, TimeExtensionAndDomainResolutionResults) {
    EXPECT_EQ(Client().AddSpeedTime(30), 1);  // no session
    EXPECT_EQ(Client().DomainResolve("game.example"), "");
    const RequestCase cases[] = {
        {"success", R"({"body":"{\"code\":0,\"ip\":\"5.6.7.8\"}"})", 0, "5.6.7.8"},
        {"code 3", R"({"body":"{\"code\":3,\"ip\":\"1.2.3.4\"}"})", 1500, "1.2.3.4"},
        {"code 1004", R"({"body":"{\"code\":1004}"})", 1004, ""},
        {"not JSON", R"({"body":"<html>"})", 0, ""},
        {"no answer", R"({"withhold":true})", 1, ""},
        {"late answer", R"({"body":"{\"code\":0,\"ip\":\"9.9.9.9\"}","delay_ms":2500})", 1, ""},
    };
    ASSERT_EQ(Client().LoginTo(), 0);
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(node->Rule(1004, std::string("[") + c.action + "]", "null"));
        ASSERT_TRUE(node->Rule(1008, std::string("[") + c.action + "]", "null"));
        auto start = Clock::now();
        EXPECT_EQ(Client().AddSpeedTime(30), c.code);
        const long long add_ms = MsSince(start);
        start = Clock::now();
        EXPECT_EQ(Client().DomainResolve("game.example"), c.ip);
        const long long resolve_ms = MsSince(start);
        if (std::string(c.name) == "no answer") {
            printf("[ measured ] answer time-outs: time extension %lld ms (1500), domain %lld ms (1200)\n", add_ms,
                   resolve_ms);
        }
    }
    auto adds = node->Wait("frame", 1004, 6, since, 5000);
    auto resolves = node->Wait("frame", 1008, 6, since, 5000);
    ASSERT_EQ(adds.size(), 6u);
    ASSERT_EQ(resolves.size(), 6u);
    EXPECT_EQ(adds[0].answer_flag, 1);
    EXPECT_EQ(resolves[0].answer_flag, 1);
    // Late answers found nobody waiting and did not disturb the session.
    EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
}

TEST_F(NodeClientTest, AFramingErrorClosesTheSession) {
    ASSERT_EQ(Client().LoginTo(), 0);
    RunData().m_virtual_ip = std::string("10.8.0.2");
    ASSERT_TRUE(node->Push(R"([{"msg_id":1005,"body":"x","corrupt":"checksum"}])"));
    EXPECT_TRUE(WaitNoSession());
    EXPECT_EQ(Client().GetNodeAddr(), "");
    // Not accelerating: the close clears the virtual IP.
    EXPECT_EQ(RunData().m_virtual_ip.Get(), "");
}

TEST_F(NodeClientTest, ALateCloseOfAnOldSessionLeavesTheNewOne) {
    ASSERT_TRUE(node->OnEof("hold"));
    ASSERT_TRUE(node->Rule(1000, R"([{"body":"{\"code\":5}"}])", R"({"body":"{\"code\":0}"})"));
    ASSERT_EQ(Client().LoginTo(), 1500);  // closed and dropped; the node keeps it open
    const int old_conn = AcceptedConn(1);
    ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
    ASSERT_EQ(Client().LoginTo(), 0);
    const int new_conn = AcceptedConn(2);
    // Now the old session's close comes.
    ASSERT_TRUE(node->Conn("close", old_conn));
    auto closed = node->Wait("closed", -1, 1, since, 5000);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(OnConn(node->Wait("frame", 5, 3, closed[0].index, 5000), new_conn).size(), 3u);
    EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
    EXPECT_EQ(ProbeSession(), 1);
}

// Thousands of events of a session that a failed login gave up cost the dispatch nothing: the live
// session's close, and the re-login after it, come as if they were not queued.
TEST_F(NodeClientTest, ADeadSessionsBacklogNeverDelaysTheLiveSessionsClose) {
    constexpr int kBacklog = 10000;
    ASSERT_TRUE(node->OnEof("hold"));
    ASSERT_TRUE(node->Rule(1000, R"([{"withhold":true}])"));
    auto made = std::make_shared<std::weak_ptr<morvi::AsioTcpClient>>();
    NodeTestHooks hooks;
    hooks.session_made = [made](const std::shared_ptr<morvi::AsioTcpClient>& s) {
        if (made->expired()) *made = s;  // the first session only
    };
    Client().SetTestHooks(hooks);
    SetState(morvi::kAccStateRunning);
    ASSERT_EQ(Client().LoginTo(), 17);
    Client().SetTestHooks(NodeTestHooks());
    const int dead = AcceptedConn(1);
    ASSERT_EQ(OnConn(node->Wait("eof", -1, 1, since, 5000), dead).size(), 1u);
    // The dead session still reads: all of this reaches the event queue.
    ASSERT_TRUE(node->Push(R"([{"msg_id":5,"answer_flag":1}])",
                           "\"repeat\":" + std::to_string(kBacklog) + ",\"conn\":" + std::to_string(dead) +
                               ",\"then\":\"close\""));
    ASSERT_TRUE(node->OnEof("close"));
    ASSERT_EQ(Client().LoginTo(), 0);
    const int live = AcceptedConn(2);
    // The dead session goes once it has read the node's close, behind every frame: all of them
    // are queued by then.
    const auto reading = Clock::now();
    while (!made->expired() && MsSince(reading) < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(made->expired());
    printf("[ measured ] the dead session read its %d frames in %lld ms\n", kBacklog, MsSince(reading));
    ASSERT_TRUE(node->Push(R"([{"msg_id":1005,"body":"x","corrupt":"checksum"}])", "\"conn\":" + std::to_string(live)));
    // The session's own end of the stream follows its framing error at once; its close is
    // handled then, and the re-login comes one interval later.
    auto eof = OnConn(node->Wait("eof", -1, 2, since, 5000), live);
    ASSERT_EQ(eof.size(), 1u);
    auto logins = node->Wait("frame", 1000, 3, since, 10000);
    ASSERT_EQ(logins.size(), 3u);
    const double gap_ms = (logins[2].t - eof[0].t) * 1000;
    printf("[ measured ] re-login %.0f ms after the live session's end (interval 400 ms)\n", gap_ms);
    EXPECT_GE(gap_ms, 400 - 16);
    EXPECT_LT(gap_ms, 400 + 300);
}

// A second Close finds the first one's session disconnected and forgets it at once; the close
// event that the node's own close then brings still ends the login, unless a newer session came.
TEST_F(NodeClientTest, TheCloseOfASessionThatCloseForgotIsStillHandled) {
    for (const bool newer_session : {false, true}) {
        SCOPED_TRACE(newer_session ? "a newer session exists" : "no newer session");
        since = node->Reset();
        ASSERT_TRUE(WaitNoSession());
        ASSERT_TRUE(node->OnEof("hold"));
        ASSERT_EQ(Client().LoginTo(), 0);
        ASSERT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
        const int conn = AcceptedConn(1);
        Client().Close();
        ASSERT_EQ(node->Wait("eof", -1, 1, since, 5000).size(), 1u);
        Client().Close();
        EXPECT_EQ(ProbeSession(), 18);
        if (newer_session) {
            ASSERT_TRUE(node->OnEof("close"));
            ASSERT_EQ(Client().LoginTo(), 0);
        }
        ASSERT_TRUE(node->Conn("close", conn));
        ASSERT_EQ(node->Wait("closed", -1, 1, since, 5000).size(), 1u);
        if (newer_session) {
            // The old close leaves the new session and its heartbeat alone.
            const int new_conn = AcceptedConn(2);
            EXPECT_EQ(OnConn(node->Wait("frame", 5, 2, since, 5000), new_conn).size(), 2u);
            EXPECT_EQ(ProbeSession(), 1);
            EXPECT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
            Client().Close();
            ASSERT_TRUE(WaitNoSession());
        } else {
            // Not accelerating: the close clears the virtual IP.
            const auto start = Clock::now();
            while (!RunData().m_virtual_ip.Get().empty() && MsSince(start) < 5000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(RunData().m_virtual_ip.Get(), "");
        }
        RunData().m_virtual_ip.Clear();
    }
}

TEST_F(NodeClientTest, AStopDuringReloginLeavesNoLoggedInSession) {
    LoginRunning();
    ASSERT_TRUE(node->OnEof("hold"));
    ASSERT_TRUE(node->Rule(1000, R"([{"body":"{\"code\":0,\"virtual_ip\":\"10.8.0.3\"}","delay_ms":500}])", "null"));
    ASSERT_TRUE(node->Conn("close", AcceptedConn(1)));
    auto logins = node->Wait("frame", 1000, 2, since, 10000);
    ASSERT_EQ(logins.size(), 2u);
    // The stop's node steps while the re-login waits for its answer.
    SetState(morvi::kAccStateStopping);
    Client().Logout();
    RunData().m_virtual_ip.Clear();
    Client().Close();
    SetState(morvi::kAccStateStopped);
    // The answer still comes, but the login's session was asked to close: it fails and goes.
    EXPECT_TRUE(WaitNoSession());
    EXPECT_EQ(RunData().m_virtual_ip.Get(), "");
    EXPECT_TRUE(OnConn(node->Wait("frame", 5, 1, logins[1].index, 3 * 300), logins[1].conn).empty());
}

// A close that lands between the login's answer and its success tail: the login fails with 17, the
// re-login that the close armed stays (while running), and no virtual IP of the dead session is
// kept (while starting).
TEST_F(NodeClientTest, ASessionClosedBeforeTheLoginsTailFailsTheLogin) {
    struct TailCase {
        const char* name;
        std::int32_t state;
        const char* stored_ip;  // the run data's virtual IP before the login
        bool relogin;           // a re-login follows
    };
    const TailCase cases[] = {
        {"running (a re-login's login)", morvi::kAccStateRunning, "10.8.0.2", true},
        {"starting (the start's login)", morvi::kAccStateStarting, "", false},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        since = node->Reset();
        ASSERT_TRUE(WaitNoSession());
        SetState(c.state);
        RunData().m_virtual_ip = std::string(c.stored_ip);
        auto fired = std::make_shared<std::atomic<bool>>(false);
        NodeStandin* n = node;
        const int from = since;
        NodeTestHooks hooks;
        hooks.login_answered = [fired, n, from] {
            if (fired->exchange(true)) return;  // the first login only
            auto accepts = n->Wait("accept", -1, 1, from, 5000);
            ASSERT_EQ(accepts.size(), 1u);
            ASSERT_TRUE(n->Conn("close", accepts[0].conn));
            // The close event has been handled once the session's address is gone.
            const auto start = Clock::now();
            while (!Client().GetNodeAddr().empty() && MsSince(start) < 5000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(Client().GetNodeAddr(), "");
        };
        Client().SetTestHooks(hooks);
        EXPECT_EQ(Client().LoginTo(), 17);
        EXPECT_TRUE(fired->load());
        EXPECT_EQ(RunData().m_virtual_ip.Get(), c.stored_ip);
        auto logins = node->Wait("frame", 1000, 2, since, c.relogin ? 10000 : 3 * 400);
        if (c.relogin) {
            // The re-login comes on a new session and logs in: its heartbeat follows.
            ASSERT_EQ(logins.size(), 2u);
            EXPECT_NE(logins[1].conn, logins[0].conn);
            EXPECT_EQ(OnConn(node->Wait("frame", 5, 1, logins[1].index, 5000), logins[1].conn).size(), 1u);
            EXPECT_EQ(Client().GetNodeAddr(), NodeAddr());
        } else {
            EXPECT_EQ(logins.size(), 1u);
            EXPECT_EQ(ProbeSession(), 18);
        }
        Client().SetTestHooks(NodeTestHooks());
        Client().Logout();
        SetState(morvi::kAccStateStopped);
        Client().Close();
        ASSERT_TRUE(WaitNoSession());
        RunData().m_virtual_ip.Clear();
    }
}

// The start's change to running happens only over the current, logged-in session.
TEST_F(NodeClientTest, TheChangeToRunningNeedsTheLoggedInSession) {
    struct RunningCase {
        const char* name;
        bool login;
        bool node_closes;  // after the login, before the change
        std::int32_t state;
        int result;
        std::int32_t state_after;
    };
    const RunningCase cases[] = {
        {"logged in", true, false, morvi::kAccStateStarting, 0, morvi::kAccStateRunning},
        {"closed after the login", true, true, morvi::kAccStateStarting, 17, morvi::kAccStateStarting},
        {"no login", false, false, morvi::kAccStateStarting, 17, morvi::kAccStateStarting},
        {"a stop came first", true, false, morvi::kAccStateStopping, 25, morvi::kAccStateStopping},
    };
    for (const RunningCase& c : cases) {
        SCOPED_TRACE(c.name);
        since = node->Reset();
        ASSERT_TRUE(WaitNoSession());
        SetState(morvi::kAccStateStarting);
        if (c.login) {
            ASSERT_EQ(Client().LoginTo(), 0);
            ASSERT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
        }
        if (c.node_closes) {
            ASSERT_TRUE(node->Conn("close", AcceptedConn(1)));
            ASSERT_TRUE(WaitNoSession());
            // Closed while starting: no virtual IP is left for the proxy.
            EXPECT_EQ(RunData().m_virtual_ip.Get(), "");
        }
        SetState(c.state);
        EXPECT_EQ(Client().ChangeStateToRunning(), c.result);
        EXPECT_EQ(RunData().GetState(), c.state_after);
        Client().Logout();
        SetState(morvi::kAccStateStopped);
        Client().Close();
        ASSERT_TRUE(WaitNoSession());
        RunData().m_virtual_ip.Clear();
    }
}

// A read or write that ends with an error, ERROR_RETRY (1237) included, ends the session, and
// while acceleration runs the re-login logs in on a new one.
TEST_F(NodeClientTest, AFailedReadOrWriteEndsTheSessionAndTheReloginFollows) {
    struct FaultCase {
        const char* name;
        bool write;
        int error;
    };
    const FaultCase cases[] = {
        {"read ends with 1237", false, 1237},
        {"write ends with 1237", true, 1237},
        {"write fails with 10054", true, 10054},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        since = node->Reset();
        ASSERT_TRUE(WaitNoSession());
        RunData().m_node_svr = node->NodeSvr();
        RunData().m_virtual_ip.Clear();
        auto made = std::make_shared<std::weak_ptr<morvi::AsioTcpClient>>();
        NodeTestHooks hooks;
        hooks.session_made = [made](const std::shared_ptr<morvi::AsioTcpClient>& s) {
            if (made->expired()) *made = s;  // the first session only
        };
        Client().SetTestHooks(hooks);
        LoginRunning();
        std::shared_ptr<morvi::AsioTcpClient> session = made->lock();
        ASSERT_NE(session, nullptr);
        const int first = AcceptedConn(1);
        if (c.write) {
            // The next heartbeat's write fails.
            morvi::AsioTcpClientProbe::FailNextWrite(*session, c.error);
        } else {
            morvi::AsioTcpClientProbe::FailNextRead(*session, c.error);
            ASSERT_TRUE(node->Push(R"([{"msg_id":1005,"body":"{\"code\":0}"}])"));
        }
        session.reset();
        // The session ends (a login finds no session to refuse it with 1), and the re-login logs
        // in on a new connection.
        auto logins = node->Wait("frame", 1000, 2, since, 10000);
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_NE(logins[1].conn, first);
        EXPECT_EQ(OnConn(node->Wait("frame", 5, 1, logins[1].index, 5000), logins[1].conn).size(), 1u);
        EXPECT_EQ(RunData().m_virtual_ip.Get(), "10.8.0.2");
        Client().SetTestHooks(NodeTestHooks());
        Client().Logout();
        SetState(morvi::kAccStateStopped);
        Client().Close();
        ASSERT_TRUE(WaitNoSession());
    }
}

}  // namespace
