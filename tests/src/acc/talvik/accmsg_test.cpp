#include "acc/talvik/accmsg.h"

#include <string>

#include <gtest/gtest.h>

#include "testhex.h"

namespace morvi {
namespace {

using testhex::FromHex;

struct MsgCase {
    const char* name;
    std::string built;
    std::string expected;
};

TEST(AccMsg, ProgressTextsByteForByte) {
    const std::string head = R"({"msg_id":16,"msg_code":0,"msg_data":")";
    const std::string tail = R"("})";
    const MsgCase cases[] = {
        // 加速功能初始化
        {"init", BuildProgressMsg(kProgressInit), head + FromHex("bcd3cbd9b9a6c4dcb3f5cabcbbaf") + tail},
        // 初始化完成开始启动
        {"starting", BuildProgressMsg(kProgressStarting),
         head + FromHex("b3f5cabcbbafcdeab3c9bfaacabcc6f4b6af") + tail},
        // 正在检测系统运行环境
        {"check", BuildProgressMsg(kProgressCheckEnv),
         head + FromHex("d5fdd4dabcecb2e2cfb5cdb3d4cbd0d0bbb7beb3") + tail},
        // 正在与加速加速节点认证
        {"auth", BuildProgressMsg(kProgressNodeAuth),
         head + FromHex("d5fdd4dad3ebbcd3cbd9bcd3cbd9bddab5e3c8cfd6a4") + tail},
        // 认证通过,正在启动加速功能
        {"start", BuildProgressMsg(kProgressStartAcc),
         head + FromHex("c8cfd6a4cda8b9fd2cd5fdd4dac6f4b6afbcd3cbd9b9a6c4dc") + tail},
        // 正在停止节点服务
        {"stop node", BuildProgressMsg(kProgressStopNode), head + FromHex("d5fdd4dacda3d6b9bddab5e3b7fecef1") + tail},
        // 正在停止加速服务
        {"stop acc", BuildProgressMsg(kProgressStopAcc), head + FromHex("d5fdd4dacda3d6b9bcd3cbd9b7fecef1") + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testhex::ToHex(c.built), testhex::ToHex(c.expected));
    }
}

TEST(AccMsg, EveryNotificationByteForByte) {
    AccInfoFields info;
    info.acc_status = 0;
    info.acc_mode = 4294967295u;
    info.user_id = 3000000000u;
    info.proc_idx = "g1";
    info.node_svr = "1.2.3.4:80";
    info.core_ver = "1.0.0.7";
    info.node_area = FromHex("c4cf");  // 南, passed as its bytes

    AccInfoFields stopped;  // as the last stop leaves it

    const MsgCase cases[] = {
        {"game running", BuildGameRunningMsg(), R"({"msg_id":12})"},
        {"kicked", BuildKickedMsg(FromHex("b1bbccdf") + "\"x\""),
         R"({"msg_id":13,"msg_data":")" + FromHex("b1bbccdf") + R"(\"x\""})"},
        {"stop result 0", BuildStopResultMsg(0),
         R"({"msg_id":20,"msg_code":0,"msg_data":")" + FromHex("b3c9b9a6") + R"("})"},
        {"stop result 22", BuildStopResultMsg(22),
         R"({"msg_id":20,"msg_code":22,"msg_data":")" + FromHex("bcd3cbd9d3c3bba7b1bbccdf") + R"("})"},
        {"start result 18", BuildStartResultMsg(18),
         R"({"msg_id":21,"msg_code":18,"msg_data":")" + FromHex("d3a6d3c3b3ccd0f2b5f7d3c3b2cecafdb4edcef3") +
             R"("})"},
        {"start result -3", BuildStartResultMsg(-3),
         R"({"msg_id":21,"msg_code":-3,"msg_data":")" + FromHex("ceb4d6aab4edcef3") + R"("})"},
        {"start result 1500", BuildStartResultMsg(1500),
         R"({"msg_id":21,"msg_code":1500,"msg_data":")" + FromHex("d6d0d0c4ceb4d6aab4edcef3") + R"("})"},
        {"acc info", BuildAccInfoMsg(info),
         R"({"msg_id":22,"msg_data":{"acc_status":0,"acc_mode":4294967295,"user_id":3000000000,)"
         R"("proc_idx":"g1","node_svr":"1.2.3.4:80","core_ver":"1.0.0.7","node_area":")" +
             FromHex("c4cf") + R"("}})"},
        {"acc info stopped", BuildAccInfoMsg(stopped),
         R"({"msg_id":22,"msg_data":{"acc_status":1,"acc_mode":0,"user_id":0,"proc_idx":"",)"
         R"("node_svr":"","core_ver":"","node_area":""}})"},
        {"traffic", BuildTrafficMsg(1, 18446744073709551615ull, 0, 4294967296ull),
         R"({"msg_id":23,"msg_code":0,"tcp_send":1,"tcp_recv":18446744073709551615,"udp_send":0,)"
         R"("udp_recv":4294967296})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testhex::ToHex(c.built), testhex::ToHex(c.expected)) << c.built;
    }
}

}  // namespace
}  // namespace morvi
