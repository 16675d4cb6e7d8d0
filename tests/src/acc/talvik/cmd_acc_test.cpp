#include "acc/talvik/cmd_acc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

NodeMsgSource Source() {
    NodeMsgSource s;
    s.node_addr = "tcp:10.0.0.1:10443";
    s.user_id = 4000000001u;
    s.login_token = "tok\"en";
    s.proc_idx = "1234";
    s.acc_mode = 1;
    s.product_id = "\xc4\xe3\xba\xc3";  // bytes above 127 pass unchanged
    s.client_ver = "";
    s.node_id = "n-7";
    return s;
}

TEST(NodeMsgBuild, EachMessageCarriesItsIdAddressUserAndBody) {
    const NodeMsgSource s = Source();
    struct Case {
        std::shared_ptr<BasePacket> packet;
        std::uint16_t id;
        std::string body;
    };
    const Case cases[] = {
        {BuildHeartbeatPacket(s), 5, ""},
        {BuildLoginPacket(s), 1000,
         "{\"login_token\":\"tok\\\"en\",\"proc_idx\":\"1234\",\"acc_mode\":\"1\",\"product_id\":\"\xc4\xe3\xba\xc3\","
         "\"client_ver\":\"\",\"node_id\":\"n-7\"}"},
        {BuildLogoutPacket(s), 1002, "{\"login_token\":\"tok\\\"en\",\"product_id\":\"\xc4\xe3\xba\xc3\"}"},
        {BuildAddSpeedTimePacket(s, -30), 1004,
         "{\"login_token\":\"tok\\\"en\",\"product_id\":\"\xc4\xe3\xba\xc3\",\"add_time\":-30}"},
        {BuildDomainResolvePacket(s, "www.\xe4\xb8\xad.cn"), 1008,
         "{\"login_token\":\"tok\\\"en\",\"product_id\":\"\xc4\xe3\xba\xc3\",\"domain\":\"www.\xe4\xb8\xad.cn\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(c.packet);
        EXPECT_EQ(c.packet->msg_id, c.id);
        EXPECT_EQ(c.packet->remote_addr, "tcp:10.0.0.1:10443");
        EXPECT_EQ(c.packet->local_addr, "");
        EXPECT_EQ(c.packet->user_id, 4000000001u);
        EXPECT_EQ(c.packet->GetBody(), c.body);
        EXPECT_EQ(c.packet->ext_len, 0u);
        EXPECT_FALSE(c.packet->answer_flag);
        EXPECT_EQ(c.packet->serial, 0);
        EXPECT_EQ(c.packet->head_offset, 0u);
    }
}

TEST(NodeMsgBuild, EmptyValuesAreSentAndTheLogFormHasNoToken) {
    NodeMsgSource s;
    s.acc_mode = 0;
    const auto login = BuildLoginPacket(s);
    EXPECT_EQ(login->GetBody(),
              "{\"login_token\":\"\",\"proc_idx\":\"\",\"acc_mode\":\"0\",\"product_id\":\"\",\"client_ver\":\"\","
              "\"node_id\":\"\"}");
    EXPECT_EQ(login->remote_addr, "");

    s = Source();
    s.login_token = "SECRET-TOKEN";
    const std::string logged = LoginBodyForLog(s);
    EXPECT_EQ(logged.find("SECRET-TOKEN"), std::string::npos);
    EXPECT_EQ(logged,
              "{\"login_token\":\"\",\"proc_idx\":\"1234\",\"acc_mode\":\"1\",\"product_id\":\"\xc4\xe3\xba\xc3\","
              "\"client_ver\":\"\",\"node_id\":\"n-7\"}");
    EXPECT_NE(BuildLoginPacket(s)->GetBody().find("SECRET-TOKEN"), std::string::npos);
}

}  // namespace
