// The builders read the run data and the node client at the moment of the call; the login line
// of the log never shows the token. One life of the log module per process: its own program.
#include "acc/talvik/nodemsg.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "acc/talvik/acclog.h"
#include "acc/talvik/rundata.h"
#include "log/log.h"
#include "mvwin/project/pathutil.h"
#include "testpid.h"

namespace {

void FillRunData(const std::string& token) {
    morvi::RunData& run = morvi::GetRunData();
    run.m_user_id = 777;
    run.m_login_token = token;
    run.m_proc_idx = "proc-9";
    run.m_product_id = "prod";
    run.m_core_ver = "1.2.3.4";
    run.m_node_id = "node-x";
}

TEST(NodeMsg, BuildersReadTheRunDataWhenCalled) {
    FillRunData("tok-1");
    // No login has run: the node client has no address, so the messages carry none.
    const auto login = MakeLoginPacket();
    EXPECT_EQ(login->msg_id, 1000);
    EXPECT_EQ(login->user_id, 777u);
    EXPECT_EQ(login->remote_addr, "");
    EXPECT_EQ(login->GetBody(),
              "{\"login_token\":\"tok-1\",\"proc_idx\":\"proc-9\",\"acc_mode\":\"" +
                  std::to_string(morvi::GetRunData().GetAccMode()) +
                  "\",\"product_id\":\"prod\",\"client_ver\":\"1.2.3.4\",\"node_id\":\"node-x\"}");

    morvi::GetRunData().m_login_token = "tok-2";
    morvi::GetRunData().m_user_id = 778;
    const auto heartbeat = MakeHeartbeatPacket();
    EXPECT_EQ(heartbeat->msg_id, 5);
    EXPECT_EQ(heartbeat->user_id, 778u);
    EXPECT_EQ(heartbeat->BodyLength(), 0u);
    EXPECT_EQ(MakeLogoutPacket()->GetBody(), "{\"login_token\":\"tok-2\",\"product_id\":\"prod\"}");
    EXPECT_EQ(MakeAddSpeedTimePacket(3600)->GetBody(),
              "{\"login_token\":\"tok-2\",\"product_id\":\"prod\",\"add_time\":3600}");
    const auto resolve = MakeDomainResolvePacket("game.example");
    EXPECT_EQ(resolve->msg_id, 1008);
    EXPECT_EQ(resolve->GetBody(), "{\"login_token\":\"tok-2\",\"product_id\":\"prod\",\"domain\":\"game.example\"}");
}

TEST(NodeMsg, TheLoginLineShowsEveryKeyButNotTheToken) {
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string dir = std::string(temp) + "qs_nodemsg_log_" + std::to_string(TestProcessId());
    morvi::DeletePath(dir);
    morvi::LogConfig config;
    config.log_dir = dir;
    ASSERT_TRUE(morvi::InitLog(config));
    ASSERT_TRUE(morvi::AddLogChannel(morvi::kAccLogChannel));
    const std::string path = morvi::GetLogFilePath(morvi::kAccLogChannel);
    FillRunData("LOGIN-TOKEN-SECRET");
    MakeLoginPacket();
    morvi::UninitLog();

    std::ifstream in(path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    morvi::DeletePath(dir);
    EXPECT_EQ(log.find("LOGIN-TOKEN-SECRET"), std::string::npos);
    EXPECT_NE(log.find("send login msg[{\"login_token\":\"\",\"proc_idx\":\"proc-9\",\"acc_mode\":\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"node_id\":\"node-x\"}]"), std::string::npos) << log;
    EXPECT_NE(log.find(" nodemsg.cpp:"), std::string::npos) << log;
}

}  // namespace
