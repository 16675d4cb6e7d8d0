#include "acc/talvik/startparam.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvi {
namespace {

const char kFull[] =
    R"({"login_token":"tok-123","user_id":"77","proc_idx":"g1","node_svr":"10.0.0.1:443",)"
    R"("node_area":"east","timestamp":"1700000000","api_secret":"sec-456","node_id":"n9",)"
    R"("shunt_svr":"s:1","is_flow":"1","is_push":"1","acc_mode":"1","is_proc_norun":true,)"
    R"("acc_domain":"http://api.example","product_id":"prod"})";

TEST(StartParam, FullParameterReadsEveryField) {
    StartParam p;
    ASSERT_TRUE(ParseStartParam(kFull, p));
    EXPECT_TRUE(IsStartParamComplete(p));
    EXPECT_EQ(p.login_token, "tok-123");
    EXPECT_EQ(p.user_id, 77u);
    EXPECT_EQ(p.proc_idx, "g1");
    EXPECT_EQ(p.node_svr, "10.0.0.1:443");
    EXPECT_EQ(p.node_area, "east");
    EXPECT_EQ(p.timestamp, 1700000000);
    EXPECT_EQ(p.node_id, "n9");
    EXPECT_EQ(p.shunt_svr, "s:1");
    EXPECT_TRUE(p.is_flow);
    EXPECT_TRUE(p.is_push);
    EXPECT_TRUE(p.has_acc_mode);
    EXPECT_EQ(p.acc_mode, 1u);
    EXPECT_TRUE(p.has_acc_domain);
    EXPECT_EQ(p.acc_domain, "http://api.example");
    EXPECT_TRUE(p.has_product_id);
    EXPECT_EQ(p.product_id, "prod");
}

// Each case changes one member of a complete parameter (or the whole text) and says how the
// result reads.
struct ParamCase {
    const char* name;
    std::string text;
    bool parses;
    bool complete;
    std::uint32_t user_id;
    bool is_push;
};

std::string With(const std::string& members) {
    return R"({"login_token":"t","proc_idx":"g","node_svr":"h:1",)" + members + "}";
}

TEST(StartParam, EdgeCases) {
    const std::vector<ParamCase> cases = {
        {"user id as a string", With(R"("user_id":"123")"), true, true, 123, false},
        {"user id as a JSON number", With(R"("user_id":123)"), true, false, 0, false},
        {"user id of letters", With(R"("user_id":"abc")"), true, false, 0, false},
        {"user id empty", With(R"("user_id":"")"), true, false, 0, false},
        {"user id above 32 bits", With(R"("user_id":"4294967296")"), true, false, 0, false},
        {"user id at the 32-bit limit", With(R"("user_id":"4294967295")"), true, true, 4294967295u, false},
        {"digits then letters", With(R"("user_id":"42abc")"), true, true, 42, false},
        {"blanks and a sign", With(R"("user_id":" +9")"), true, true, 9, false},
        {"minus wraps", With(R"("user_id":"-1")"), true, true, 4294967295u, false},
        {"is_push text true", With(R"("user_id":"1","is_push":"true")"), true, true, 1, false},
        {"is_push JSON true", With(R"("user_id":"1","is_push":true)"), true, true, 1, false},
        {"is_push 1", With(R"("user_id":"1","is_push":"1")"), true, true, 1, true},
        {"token missing", R"({"user_id":"1","proc_idx":"g","node_svr":"h:1"})", true, false, 1, false},
        {"node missing", R"({"login_token":"t","user_id":"1","proc_idx":"g"})", true, false, 1, false},
        {"token not a string", R"({"login_token":5,"user_id":"1","proc_idx":"g","node_svr":"h"})", true,
         false, 1, false},
        {"an array", R"(["login_token","t"])", true, false, 0, false},
        {"a number", "12", true, false, 0, false},
        {"not JSON", "login_token=t&user_id=1", false, false, 0, false},
        {"cut short", R"({"login_token":"t","user_id":"1")", false, false, 0, false},
        {"empty", "", false, false, 0, false},
        {"NUL ends the text", std::string(R"({"user_id":"5"})") + std::string("\0garbage", 8), true, false, 5,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartParam p;
        p.user_id = 999;  // shows that a failed parse leaves the record alone
        const bool parsed = ParseStartParam(c.text, p);
        ASSERT_EQ(parsed, c.parses);
        if (!parsed) {
            EXPECT_EQ(p.user_id, 999u);
            continue;
        }
        EXPECT_EQ(IsStartParamComplete(p), c.complete);
        EXPECT_EQ(p.user_id, c.user_id);
        EXPECT_EQ(p.is_push, c.is_push);
    }
}

TEST(StartParam, OptionalKeysOnlyWhenPresent) {
    StartParam p;
    p.acc_domain = "kept";
    p.product_id = "kept";
    p.acc_mode = 7;
    p.node_area = "old";
    ASSERT_TRUE(ParseStartParam(With(R"("user_id":"1")"), p));
    EXPECT_FALSE(p.has_acc_mode);
    EXPECT_FALSE(p.has_acc_domain);
    EXPECT_FALSE(p.has_product_id);
    EXPECT_EQ(p.acc_domain, "kept");
    EXPECT_EQ(p.node_area, "");  // always read: absent reads as ""

    // Present but not a string: the number conversion of "" (0), the text "".
    StartParam q;
    ASSERT_TRUE(ParseStartParam(With(R"("user_id":"1","acc_mode":2,"acc_domain":1)"), q));
    EXPECT_TRUE(q.has_acc_mode);
    EXPECT_EQ(q.acc_mode, 0u);
    EXPECT_TRUE(q.has_acc_domain);
    EXPECT_EQ(q.acc_domain, "");
}

TEST(StartParam, NumberConversion) {
    struct Case {
        const char* text;
        std::uint32_t u32;
        std::int64_t i64;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"123", 123, 123},
        {"  \t\n7x", 7, 7},
        {"-5", 4294967291u, -5},
        {"+", 0, 0},
        {"--1", 0, 0},
        {"", 0, 0},
        {"x1", 0, 0},
        {"4294967296", 0, 4294967296},
        {"-4294967295", 1, -4294967295},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", 0, 0},
        {"-9223372036854775808", 0, INT64_MIN},
        {"-9223372036854775809", 0, 0},
        {"99999999999999999999999", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StartParamToU32(c.text), c.u32);
        EXPECT_EQ(StartParamToI64(c.text), c.i64);
    }
}

TEST(StartParamMask, SecretsNeverShown) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // empty: only the absence of the secrets is checked
    };
    const std::vector<Case> cases = {
        {"plain", R"({"login_token":"SECRET1","user_id":"1","api_secret":"SECRET2"})",
         R"({"login_token":"***","user_id":"1","api_secret":"***"})"},
        {"duplicate keys", R"({"login_token":"SECRET1","login_token":"SECRET2"})",
         R"({"login_token":"***","login_token":"***"})"},
        {"nested", R"({"a":[{"api_secret":"SECRET1"}],"b":{"login_token":{"x":"SECRET2"}}})",
         R"({"a":[{"api_secret":"***"}],"b":{"login_token":"***"}})"},
        {"escaped key name", R"({"login\u005ftoken":"SECRET1"})", R"({"login_token":"***"})"},
        {"escaped value", R"({"api_secret":"SEC\u0052ET1"})", R"({"api_secret":"***"})"},
        {"not JSON", R"({"login_token":"SECRET1","api_secret":"SECRET2")", "(not JSON, 47 bytes)"},
        {"not JSON, no quotes", "login_token=SECRET1&api_secret=SECRET2", "(not JSON, 38 bytes)"},
        {"secret after a NUL", std::string(R"({"a":1})") + std::string("\0SECRET1", 8), R"({"a":1})"},
        {"garbage after a NUL", std::string("x\0SECRET1", 9), "(not JSON, 1 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string masked = MaskStartParam(c.text);
        EXPECT_EQ(masked.find("SECRET"), std::string::npos) << masked;
        EXPECT_EQ(masked.find("SECR"), std::string::npos) << masked;
        if (!c.expected.empty()) {
            EXPECT_EQ(masked, c.expected);
        }
    }
}

TEST(StartParamMask, DeepNestingDoesNotExhaustTheStack) {
    const int depth = 100000;
    std::string text(depth, '[');
    text += R"({"login_token":"SECRET1"})";
    text += std::string(depth, ']');
    const std::string masked = MaskStartParam(text);
    EXPECT_EQ(masked.find("SECRET1"), std::string::npos);
    StartParam p;
    EXPECT_TRUE(ParseStartParam(text, p));
    EXPECT_FALSE(IsStartParamComplete(p));
}

}  // namespace
}  // namespace morvi
