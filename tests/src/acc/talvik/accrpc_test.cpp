// The client-facing RPC manager served from this process on the engine's endpoint (one server
// per test process: a process cannot listen again once it stopped), called across processes by
// the client program stand-in; notifications posted to stand-ins serving the client's endpoints.
#include "acc/talvik/accrpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "acc/talvik/accapi.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/rundata.h"
#include "tests/src/acc/talvik/engine_fixture.h"

namespace morvi {
namespace {

using qstest::ChildOptions;
using qstest::ChildProcess;

// The stand-ins beside the test program, run in a directory of this test.
class RpcManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int status = GetRpcMgr()->Init();
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(m_dir.Ok());
        RunData& rd = GetRunData();
        rd.m_exit = false;
        rd.m_is_push = false;
        rd.m_msg_queue.Clear();
    }

    qstest::ScriptResult Client(const std::vector<std::string>& steps) {
        return qstest::RunScript(m_dir, "Quilora.exe", steps);
    }

    static void Push(const std::string& text) { GetRunData().PushMsg(text.data(), static_cast<std::uint32_t>(text.size())); }

    static std::string Uuid(int n) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08lx-%04x-4000-8000-00000000%04x", GetCurrentProcessId(), n & 0xffff,
                      static_cast<unsigned>(GetTickCount() & 0xffff));
        return buf;
    }

    qstest::EngineDir m_dir{""};
};

TEST_F(RpcManagerTest, ConcurrentPopsLoseNoNotificationAndRepeatNone) {
    const int kCount = 2000;
    for (int i = 0; i < kCount; ++i) Push("{\"msg_id\":16,\"n\":" + std::to_string(i) + "}");
    // 16 callers at once, more pops in total than there are notifications.
    qstest::ScriptResult r = Client({"parallel 16 130 0 1006 empty"});
    ASSERT_EQ(r.answers.size(), 16u * 130u);
    std::multiset<int> seen;
    int empty = 0;
    for (const auto& a : r.answers) {
        ASSERT_EQ(a.status, 0);
        if (a.bytes == "{\"result\":-1,\"info\":\"\"}") {
            ++empty;
            continue;
        }
        // The text and its terminating NUL, escaped by the writer.
        const std::string head = "{\"result\":0,\"info\":\"{\\\"msg_id\\\":16,\\\"n\\\":";
        const std::string tail = "}\\u0000\"}";
        ASSERT_EQ(a.bytes.compare(0, head.size(), head), 0) << a.bytes;
        ASSERT_EQ(a.bytes.compare(a.bytes.size() - tail.size(), tail.size(), tail), 0) << a.bytes;
        seen.insert(std::atoi(a.bytes.c_str() + head.size()));
    }
    EXPECT_EQ(empty, 16 * 130 - kCount);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    int expect = 0;
    for (int n : seen) EXPECT_EQ(n, expect++) << "lost or repeated";
}

TEST_F(RpcManagerTest, OneWayPopTakesAndDropsTheOldest) {
    Push("first");
    Push("second");
    qstest::ScriptResult r = Client({"call 1 1006 empty", "call 0 1006 empty", "call 0 1006 empty"});
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[1].bytes, "{\"result\":0,\"info\":\"second\\u0000\"}");
    EXPECT_EQ(r.answers[2].bytes, "{\"result\":-1,\"info\":\"\"}");
}

TEST_F(RpcManagerTest, NotificationsFollowConnectAndDisconnect) {
    GetRunData().m_is_push = true;
    // Bytes above 127 and a NUL: posted as they are.
    static const char kOne[] = "{\"msg_id\":16,\"msg_data\":\"\xbc\xd3\xcb\xd9\"}\0x";
    const std::string one(kOne, sizeof kOne - 1);
    qstest::ClientPresence startup(m_dir);
    ASSERT_TRUE(startup.Ready());
    Push(one);
    ASSERT_EQ(startup.Posts(), std::vector<std::string>{one});

    const std::string x = Uuid(1), y = Uuid(2);
    qstest::ClientPresence at_x(m_dir, "--endpoint " + x);
    qstest::ClientPresence at_y(m_dir, "--endpoint " + y);
    ASSERT_TRUE(at_x.Ready() && at_y.Ready());

    qstest::ScriptResult r = Client({"call 0 98 text:{\"sub_svr_id\":\"" + x + "\"}"});
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].bytes, "{\"code\":0}");
    Push("to x");
    EXPECT_EQ(at_x.Posts(), std::vector<std::string>{"to x"});

    // A second connect re-binds.
    r = Client({"call 0 98 text:{\"sub_svr_id\":\"" + y + "\"}"});
    EXPECT_EQ(r.answers.at(0).bytes, "{\"code\":0}");
    Push("to y");
    EXPECT_EQ(at_y.Posts(), std::vector<std::string>{"to y"});

    // Disconnect: nothing is posted, the notification waits for request 1006.
    Client({"call 1 99 empty"});
    Push("queued after 99");
    r = Client({"call 0 1006 empty"});
    EXPECT_EQ(r.answers.at(0).bytes, "{\"result\":0,\"info\":\"queued after 99\\u0000\"}");

    // A connect whose id is no UUID text fails and drops the binding made before.
    r = Client({"call 0 98 text:{\"sub_svr_id\":\"" + x + "\"}",
                "call 0 98 text:{\"sub_svr_id\":\"" + x + "\\\\pipe\"}"});
    EXPECT_EQ(r.answers.at(0).bytes, "{\"code\":0}");
    EXPECT_EQ(r.answers.at(1).bytes, "{\"code\":-1}");
    Push("queued after a bad 98");
    r = Client({"call 0 1006 empty"});
    EXPECT_EQ(r.answers.at(0).bytes, "{\"result\":0,\"info\":\"queued after a bad 98\\u0000\"}");
    EXPECT_EQ(at_x.Posts(), std::vector<std::string>{"to x"});
    EXPECT_EQ(startup.Posts(), std::vector<std::string>{one});
}

TEST_F(RpcManagerTest, PostsThatFailAreQueuedInOrder) {
    GetRunData().m_is_push = true;
    const std::string nobody = Uuid(3);
    qstest::ScriptResult r = Client({"call 0 98 text:{\"sub_svr_id\":\"" + nobody + "\"}"});
    EXPECT_EQ(r.answers.at(0).bytes, "{\"code\":0}");  // binding is lazy: no one serves it
    Push("a");
    Push("b");
    r = Client({"call 0 1006 empty", "call 0 1006 empty", "call 0 1006 empty"});
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[0].bytes, "{\"result\":0,\"info\":\"a\\u0000\"}");
    EXPECT_EQ(r.answers[1].bytes, "{\"result\":0,\"info\":\"b\\u0000\"}");
    EXPECT_EQ(r.answers[2].bytes, "{\"result\":-1,\"info\":\"\"}");
}

TEST_F(RpcManagerTest, AfterTheExitFlagStartAndCatalogRepairAreRefused) {
    GetRunData().m_exit = true;
    qstest::ScriptResult r = Client({"call 0 1001 text:{\"login_token\":\"t\",\"user_id\":\"1\"}", "call 0 1016 empty",
                                     "call 0 1003 empty", "call 0 1006 empty"});
    ASSERT_EQ(r.answers.size(), 4u);
    EXPECT_EQ(r.answers[0].bytes, "{\"result\":29}");
    EXPECT_EQ(r.answers[1].bytes, "{\"result\":29,\"status\":-1}");
    EXPECT_EQ(r.answers[2].bytes, "{\"result\":1}");
    // The refused start is reported as its start result too ("进程退出").
    EXPECT_EQ(r.answers[3].bytes,
              "{\"result\":0,\"info\":\"{\\\"msg_id\\\":21,\\\"msg_code\\\":29,\\\"msg_data\\\":\\\"" +
                  qstest::Unhex("bdf8b3cccdcbb3f6") + "\\\"}\\u0000\"}");

    // A start that got past the request's own check just before the flag: the command API reads
    // it again under the sequence lock and starts nothing.
    const std::string param =
        "{\"login_token\":\"t\",\"user_id\":\"1\",\"proc_idx\":\"2\",\"node_svr\":\"h:1\","
        "\"acc_domain\":\"http://127.0.0.1:1\"}";
    EXPECT_EQ(GetAccApi()->StartAcc(param.data(), static_cast<std::uint32_t>(param.size())), 29);
    EXPECT_EQ(GetRunData().GetState(), kAccStateStopped);
    EXPECT_EQ(GetRunData().m_proc_idx.Get(), "") << "the parameter was not even read";
    r = Client({"call 0 1006 empty", "call 0 1006 empty"});
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_NE(r.answers[0].bytes.find("\\\"msg_id\\\":21,\\\"msg_code\\\":29,"), std::string::npos)
        << r.answers[0].bytes;
    EXPECT_EQ(r.answers[1].bytes, "{\"result\":-1,\"info\":\"\"}") << "only the start result, no progress";
}

// A negative delay keeps the unsigned 32-bit product (-1: about 49.7 days); only a positive one
// past the range saturates.
TEST_F(RpcManagerTest, MonitorInfoSetsTheWatchDelay) {
    struct Case {
        const char* request;
        std::uint32_t delay_ms;
        std::uint32_t pid;
    } cases[] = {
        {"{\"pid\":42,\"delay_time\":7}", 7000, 42},
        {"{\"pid\":43}", 0, 43},
        {"{\"pid\":44,\"delay_time\":-1}", 4294966296u, 44},
        {"{\"pid\":45,\"delay_time\":4294968}", 0xFFFFFFFFu, 45},
        {"{\"pid\":46,\"delay_time\":2147483647}", 0xFFFFFFFFu, 46},
        {"{\"pid\":47,\"delay_time\":\"9\"}", 0, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        GetRunData().m_watch_delay_ms = 5000;
        Client({std::string("call 0 1000 text:") + c.request});
        EXPECT_EQ(GetRunData().m_watch_delay_ms.load(), c.delay_ms);
        EXPECT_EQ(GetRunData().m_client_pid.load(), c.pid);
    }
    // Not JSON: nothing changes.
    GetRunData().m_watch_delay_ms = 5000;
    Client({"call 0 1000 text:{\"pid\":1,"});
    EXPECT_EQ(GetRunData().m_watch_delay_ms.load(), 5000u);
}

TEST(RpcDetail, OnlyTheCanonicalUuidTextIsAnEndpoint) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"A2158727-F35F-4EB0-98AE-FA2A3F78A333", true},
        {"a2158727-f35f-4eb0-98ae-fa2a3f78a333", true},
        {"", false},
        {"{A2158727-F35F-4EB0-98AE-FA2A3F78A333}", false},
        {"A2158727-F35F-4EB0-98AE-FA2A3F78A33", false},
        {"A2158727-F35F-4EB0-98AE-FA2A3F78A3333", false},
        {"A2158727F35F-4EB0-98AE-FA2A3F78A333-", false},
        {"G2158727-F35F-4EB0-98AE-FA2A3F78A333", false},
        {"A2158727-F35F-4EB0-98AE-FA2A3F78A33]", false},
        {"A2158727-F35F-4EB0-98AE-FA2A3F78A3 3", false},
        {"../../../../pipe/x-0000-0000-00000000", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rpc_detail::IsUuidText(c.text), c.ok) << c.text;
    EXPECT_FALSE(rpc_detail::IsUuidText(std::string("A2158727-F35F-4EB0-98AE-FA2A3F78A33\0", 36)));
}

TEST(RpcDetail, WatchDelayIsTheUnsigned32BitProductSaturatedOnlyAbove) {
    struct Case {
        int seconds;
        unsigned int ms;
    } cases[] = {{0, 0},
                 {1, 1000},
                 {5, 5000},
                 {4294967, 4294967000u},
                 {4294968, 0xFFFFFFFFu},
                 {2147483647, 0xFFFFFFFFu},
                 {-1, 4294966296u},  // 2^32 - 1000: about 49.7 days
                 {-2, 4294965296u},
                 {-4294967, 296u},  // (2^32 - 4294967) * 1000 mod 2^32
                 {-2147483647 - 1, 0u}};
    for (const Case& c : cases) EXPECT_EQ(rpc_detail::WatchDelayMs(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace morvi
