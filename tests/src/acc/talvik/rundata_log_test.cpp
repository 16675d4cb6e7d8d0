// The run data's log lines as a release engine stores them: every line enciphered behind its
// record header, read back whole by the log reader, and no line showing the start parameter's
// token or secret, whatever the parameter was. One life of the log module per process.
#include "acc/talvik/rundata.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acc/talvik/acclog.h"
#include "acc/talvik/logcipher.h"
#include "log/log.h"
#include "mvwin/project/pathutil.h"
#include "src/acc/talvik/logdecode.h"
#include "testpid.h"

namespace morvi {
namespace {

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(RunDataLog, StoredLinesDecodeAndHideTheSecrets) {
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string dir = std::string(temp) + "qs_rundata_log_" + std::to_string(TestProcessId());
    DeletePath(dir);

    LogConfig config;
    config.log_dir = dir;
    config.line_transform = EncryptLogLine;
    ASSERT_TRUE(InitLog(config));
    ASSERT_TRUE(AddLogChannel(kAccLogChannel));
    const std::string path = GetLogFilePath(kAccLogChannel);
    ASSERT_FALSE(path.empty());

    // The secrets appear in every form a client might send them in.
    const std::vector<std::string> params = {
        R"({"login_token":"TOKSECRET1","user_id":"1","proc_idx":"g","node_svr":"h:1","api_secret":"APISECRET1"})",
        R"({"login_token":"TOKSECRET2","user_id":"abc","proc_idx":"g","node_svr":"h:1","api_secret":"APISECRET2"})",
        R"({"login_token":"TOKSECRET3","user_id":"1","api_secret":"APISECRET3",)",
        "login_token=TOKSECRET4&api_secret=APISECRET4",
        std::string(R"({"login_token":"TOKSECRET5"})") + std::string("\0{\"api_secret\":\"APISECRET5\"}", 29),
    };
    RunData run;
    const bool results[] = {true, false, false, false, false};
    for (std::size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(run.InitAccInfo(params[i].data(), static_cast<std::uint32_t>(params[i].size())), results[i]);
    }
    run.ChangeState(kAccStateStarting);
    run.ChangeState(kAccStateStarting);
    run.m_is_push = true;
    run.SetMsgPoster([](int, const void*, std::uint32_t, std::function<void()>) { return true; });
    run.PushMsg("{\"msg_id\":12}", 13);
    UninitLog();

    std::vector<std::string> lines;
    ASSERT_TRUE(test::DecodeStoredLog(ReadFileBytes(path), lines));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_NE(line.find(" rundata.cpp:"), std::string::npos);  // the source name without its directory
        EXPECT_EQ(line.find("SECRET"), std::string::npos);
    }
    EXPECT_TRUE(Contains(lines, R"(InitAccInfo input_param[{"login_token":"***","user_id":"1")"));
    EXPECT_TRUE(Contains(lines, R"(InitAccInfo bad param input_param[{"login_token":"***","user_id":"abc")"));
    EXPECT_TRUE(Contains(lines, "InitAccInfo Parse failed input_param[(not JSON, 68 bytes)]"));
    EXPECT_TRUE(Contains(lines, "InitAccInfo Parse failed input_param[(not JSON, 44 bytes)]"));
    EXPECT_TRUE(Contains(lines, R"(InitAccInfo bad param input_param[{"login_token":"***"}])"));
    EXPECT_TRUE(Contains(lines, "InitAccInfo product_id:yvd_speed"));
    EXPECT_TRUE(Contains(lines, "acc state change from [1] to [2] result[1]"));
    EXPECT_TRUE(Contains(lines, "acc state change from [2] to [2] result[0]"));
    EXPECT_TRUE(Contains(lines, "push_tail msg [{\"msg_id\":12}]"));
    EXPECT_EQ(lines[0].front(), 'I');  // the first line's level letter, read back through the cipher
    DeletePath(dir);
}

}  // namespace
}  // namespace morvi
