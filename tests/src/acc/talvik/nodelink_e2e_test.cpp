// The node link through the real QuiloraSpeed.exe under Wine against a node that misbehaves: what
// a dead session leaves behind never holds the live one, and a login that cannot be sent fails
// at once. Every engine run is a process of its own (see enginerun.h).
#include "tests/src/acc/talvik/e2e/enginerun.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qse2e {
namespace {

struct NodeRec {
    int conn = 0;
    int serial = 0;
    int msg_id = -1;
};

// The stand-in node's records of kind (and msg_id unless -1) once count of them exist; fewer at
// the deadline.
std::vector<NodeRec> NodeWait(EngineRun& run, const std::string& kind, int msg_id, int count, int timeout_ms) {
    std::string cmd = "{\"op\":\"wait\",\"kind\":\"" + kind + "\",\"count\":" + std::to_string(count) +
                      ",\"timeout_ms\":" + std::to_string(timeout_ms) + ",\"brief\":true";
    if (msg_id >= 0) cmd += ",\"msg_id\":" + std::to_string(msg_id);
    cmd += "}";
    std::string reply;
    std::vector<NodeRec> out;
    if (!run.Node().Command(cmd, &reply, timeout_ms + 10000)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records") || !doc["records"].IsArray()) return out;
    for (const auto& r : doc["records"].GetArray()) {
        NodeRec rec;
        if (r.HasMember("conn") && r["conn"].IsInt()) rec.conn = r["conn"].GetInt();
        if (r.HasMember("serial") && r["serial"].IsInt()) rec.serial = r["serial"].GetInt();
        if (r.HasMember("msg_id") && r["msg_id"].IsInt()) rec.msg_id = r["msg_id"].GetInt();
        out.push_back(rec);
    }
    return out;
}

// The first line from `from` on that holds part; lines.size() when none does.
size_t FindLine(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(part) != std::string::npos) return i;
    }
    return lines.size();
}

class NodeLinkE2E : public ::testing::Test {
protected:
    void Prepare(EngineRun& run) {
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
        ASSERT_TRUE(run.StartEngine()) << run.Error();
    }
};

// A start whose login got no answer leaves its session closing; the node then writes 10 000
// heartbeat answers and the late login answer on it. Those events belong to a dead session: the
// next start's session and its fault are handled as if they were not there.
TEST_F(NodeLinkE2E, ADeadSessionsBacklogNeverHoldsTheLiveSessionsClose) {
    constexpr int kBacklog = 10000;
    constexpr long kRelogin = 7000;
    EngineRun run("dead_backlog");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    const StartParam p = run.Param();
    ASSERT_TRUE(run.Node().Command("{\"op\":\"on_eof\",\"mode\":\"hold\"}"));
    ASSERT_TRUE(run.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"actions\":[{\"withhold\":true}]}"));

    EXPECT_EQ(StartAcceleration(run, p), 17);
    const std::vector<NodeRec> first_login = NodeWait(run, "frame", 1000, 1, 5000);
    ASSERT_EQ(first_login.size(), 1u);
    const int dead = first_login[0].conn;
    // The engine has given the session up: it ended its sending side, and still reads.
    ASSERT_EQ(NodeWait(run, "eof", -1, 1, 10000).size(), 1u);
    const std::string on_dead = ",\"conn\":" + std::to_string(dead);
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":5,\"answer_flag\":1}],\"repeat\":" +
                                   std::to_string(kBacklog) + on_dead + "}"));
    ASSERT_TRUE(run.Node().Command(
        "{\"op\":\"push\",\"frames\":[{\"msg_id\":1001,\"answer_flag\":1,\"serial\":" +
        std::to_string(first_login[0].serial) +
        ",\"body\":\"{\\\"code\\\":0,\\\"virtual_ip\\\":\\\"10.8.0.2\\\"}\"}],\"then\":\"close\"" + on_dead + "}"));

    // The next start logs in on a new session while the dead one's events come in.
    ASSERT_EQ(StartAcceleration(run, p), 0);
    const std::vector<NodeRec> logins = NodeWait(run, "frame", 1000, 2, 5000);
    ASSERT_EQ(logins.size(), 2u);
    const int live = logins[1].conn;
    EXPECT_NE(live, dead);
    // The dead session has read every frame and the node's close behind them: all of them are
    // queued by now.
    ASSERT_TRUE(run.WaitLog("Session Closed", 1, 60000));

    // A framing error on the live session: its close is handled at once, the re-login follows
    // after its interval and logs in on a third session.
    ASSERT_TRUE(run.Node().Command(
        "{\"op\":\"push\",\"frames\":[{\"msg_id\":1005,\"body\":\"x\",\"corrupt\":\"checksum\"}],\"conn\":" +
        std::to_string(live) + "}"));
    EXPECT_TRUE(run.WaitLog("do reconn ip[", 1, kRelogin + 15000));
    const std::vector<NodeRec> relogin = NodeWait(run, "frame", 1000, 3, 15000);
    ASSERT_EQ(relogin.size(), 3u);
    EXPECT_NE(relogin[2].conn, live);
    EXPECT_NE(relogin[2].conn, dead);

    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    // The I/O thread's report of the framing error, the dispatch thread's close, the re-login.
    const size_t error_at = FindLine(log, "value[5003]");
    ASSERT_LT(error_at, log.size());
    const size_t close_at = FindLine(log, "is_kick[0] accstat[0]", error_at);
    ASSERT_LT(close_at, log.size());
    const size_t relogin_at = FindLine(log, "do reconn ip[", close_at);
    ASSERT_LT(relogin_at, log.size());
    const long handled_ms = LogStampMs(log[close_at]) - LogStampMs(log[error_at]);
    const long relogin_ms = LogStampMs(log[relogin_at]) - LogStampMs(log[close_at]);
    printf("[ measured ] close handled %ld ms after the I/O thread's error, re-login %ld ms after the close\n",
           handled_ms, relogin_ms);
    EXPECT_LE(handled_ms, 100) << log[error_at] << "\n" << log[close_at];
    EXPECT_GE(relogin_ms, kRelogin - 16);
    EXPECT_LE(relogin_ms, kRelogin + 700);
    ASSERT_NO_FATAL_FAILURE(ExitByRequest(run));
}

// A login token too long for one frame: the login cannot be sent, and the start fails with 17 at
// once instead of waiting for an answer that cannot come.
TEST_F(NodeLinkE2E, ALoginTooLargeToSendFailsTheStartAtOnceAndSendsNothing) {
    EngineRun run("huge_token");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    StartParam p = run.Param();
    p.login_token = std::string(1 << 20, 'T');
    EXPECT_EQ(StartAcceleration(run, p), 17);
    // The session was made and given up again without a frame.
    const std::vector<NodeRec> accepts = NodeWait(run, "accept", -1, 1, 5000);
    ASSERT_EQ(accepts.size(), 1u);
    ASSERT_EQ(NodeWait(run, "eof", -1, 1, 10000).size(), 1u);
    EXPECT_TRUE(NodeWait(run, "frame", -1, 1, 0).empty());

    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    const size_t connect_at = FindLine(log, "NodeClient start Connect[");
    ASSERT_LT(connect_at, log.size());
    const size_t failed_at = FindLine(log, "login send failed", connect_at);
    ASSERT_LT(failed_at, log.size());
    const long failed_ms = LogStampMs(log[failed_at]) - LogStampMs(log[connect_at]);
    printf("[ measured ] the login failed %ld ms after its connect began\n", failed_ms);
    EXPECT_LT(failed_ms, 1000);

    // The link is sound afterwards: a start with a usual token logs in.
    EXPECT_EQ(StartAcceleration(run, run.Param()), 0);
    ASSERT_EQ(NodeWait(run, "frame", 1000, 1, 5000).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(ExitByRequest(run));
}

}  // namespace
}  // namespace qse2e
