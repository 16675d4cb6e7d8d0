#include "acc/talvik/webapitext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvi {
namespace {

ProcRule Rule(const std::string& name, std::vector<std::string> domains = {}) {
    ProcRule r;
    r.process_name = name;
    r.sign_md5 = "S" + name;
    r.file_md5 = "F" + name;
    r.allow_tcp = "t";
    r.allow_udp = "u";
    r.allow_flow = "f";
    r.allow_dnshijack = "h";
    r.allow_dnsbynode = "n";
    r.speed_domain = std::move(domains);
    return r;
}

LspParamInput Base() {
    LspParamInput in;
    in.token = "tok";
    in.user = 42;
    in.product = "yvd_speed";
    in.node_address = "10.0.0.1:3000";
    in.virtual_ip = "172.16.0.9";
    in.shunt_address = "sh";
    return in;
}

TEST(LspParamTest, ByteForByte) {
    struct Case {
        const char* what;
        LspParamInput in;
        std::string want;
    };
    std::vector<Case> cases;
    {
        LspParamInput in = Base();
        cases.push_back({"empty list: no processes member", in,
                         R"({"token":"tok","user":"42","product":"yvd_speed","node_address":"10.0.0.1:3000",)"
                         R"("virtual_ip":"172.16.0.9","shunt_address":"sh","is_debug":0})"});
    }
    {
        LspParamInput in = Base();
        in.user = 0;
        in.debug = true;
        in.processes = {Rule("a.exe")};
        cases.push_back({"user 0, debug, one process without domains", in,
                         R"({"token":"tok","user":"0","product":"yvd_speed","node_address":"10.0.0.1:3000",)"
                         R"("virtual_ip":"172.16.0.9","shunt_address":"sh","is_debug":1,"processes":[{"name":"a.exe",)"
                         R"("signature":"Sa.exe","file":"Fa.exe","allow_udp":"u","allow_tcp":"t","allow_shunt":"f",)"
                         R"("allow_dnshijack":"h","allow_dnsbynode":"n"}]})"});
    }
    {
        LspParamInput in = Base();
        in.user = 4294967295u;
        in.processes = {Rule("a.exe", {"x.com", "y.com"}), Rule("b.exe")};
        cases.push_back({"two processes, two domains in order, largest user id", in,
                         R"({"token":"tok","user":"4294967295","product":"yvd_speed","node_address":"10.0.0.1:3000",)"
                         R"("virtual_ip":"172.16.0.9","shunt_address":"sh","is_debug":0,"processes":[{"name":"a.exe",)"
                         R"("signature":"Sa.exe","file":"Fa.exe","allow_udp":"u","allow_tcp":"t","allow_shunt":"f",)"
                         R"("allow_dnshijack":"h","allow_dnsbynode":"n","domains":["x.com","y.com"]},{"name":"b.exe",)"
                         R"("signature":"Sb.exe","file":"Fb.exe","allow_udp":"u","allow_tcp":"t","allow_shunt":"f",)"
                         R"("allow_dnshijack":"h","allow_dnsbynode":"n"}]})"});
    }
    {
        LspParamInput in = Base();
        in.token = "a\"b\\c";
        in.product = "\xD3\xCE\xCF\xB7";  // code page 936 bytes, written as they are
        in.virtual_ip = "";
        cases.push_back({"escapes and bytes above 127", in,
                         "{\"token\":\"a\\\"b\\\\c\",\"user\":\"42\",\"product\":\"\xD3\xCE\xCF\xB7\","
                         "\"node_address\":\"10.0.0.1:3000\",\"virtual_ip\":\"\",\"shunt_address\":\"sh\",\"is_debug\":0}"});
    }
    {
        LspParamInput in = Base();
        in.token = kLspTokenMask;
        cases.push_back({"the masked form of the log line", in,
                         R"({"token":"***","user":"42","product":"yvd_speed","node_address":"10.0.0.1:3000",)"
                         R"("virtual_ip":"172.16.0.9","shunt_address":"sh","is_debug":0})"});
    }
    for (const Case& c : cases) EXPECT_EQ(BuildLspParamText(c.in), c.want) << c.what;
}

TEST(GameListTest, Answers) {
    struct Case {
        const char* what;
        std::string body;
        bool json;
        std::int32_t code;
        bool has_data;
        std::string name;
        size_t processes;
    };
    const Case cases[] = {
        {"code 0, name, empty process list", R"({"code":0,"data":{"name":"G","process":[]}})", true, 0, true, "G", 0},
        {"code 1001 whatever data holds", R"({"code":1001,"data":{"name":"G","process":[{}]}})", true, 1001, false, "",
         0},
        {"code as the text 0", R"({"code":"0","data":{"name":"G","process":[{}]}})", true, 0, true, "G", 1},
        {"code as the text 1001 counts as 0", R"({"code":"1001","data":{"name":"G"}})", true, 0, true, "G", 0},
        {"code missing", R"({"data":{"name":"G","process":[{},{}]}})", true, 0, true, "G", 2},
        {"code beyond 32 bits counts as 0", R"({"code":4294967296,"data":{"name":"G"}})", true, 0, true, "G", 0},
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>", false, 0, false, "", 0},
        {"empty body", "", false, 0, false, "", 0},
        {"body cut short", R"({"code":0,"data":{"name":"G","pro)", false, 0, false, "", 0},
        {"no process member", R"({"code":0,"data":{"name":"G"}})", true, 0, true, "G", 0},
        {"process not an array", R"({"code":0,"data":{"name":"G","process":{"a":1}}})", true, 0, true, "G", 0},
        {"data empty object", R"({"code":0,"data":{}})", true, 0, false, "", 0},
        {"data an array", R"({"code":0,"data":[1]})", true, 0, false, "", 0},
        {"root an array", R"([{"code":5}])", true, 0, false, "", 0},
        {"name not a text", R"({"code":0,"data":{"name":7,"process":[]}})", true, 0, true, "", 0},
    };
    for (const Case& c : cases) {
        GameListAnswer a;
        ASSERT_EQ(ParseGameList(c.body, nullptr, a), c.json) << c.what;
        if (!c.json) continue;
        EXPECT_EQ(a.code, c.code) << c.what;
        EXPECT_EQ(a.has_data, c.has_data) << c.what;
        EXPECT_EQ(a.name, c.name) << c.what;
        EXPECT_EQ(a.processes.size(), c.processes) << c.what;
    }
}

TEST(GameListTest, ProcessFields) {
    GameListAnswer a;
    ASSERT_TRUE(ParseGameList(
        R"({"code":0,"data":{"name":"G","process":[)"
        R"({"process_name":"g.exe","sign_md5":"s","file_md5":"f","allow_tcp":1,"allow_udp":"1","allow_flow":"0",)"
        R"("allow_dnshijack":"1","allow_dnsbynode":"0","speed_domain":["a.com",5,"b.com"]},)"
        R"("not an object",)"
        R"({"process_name":"h.exe","speed_domain":"a.com"}]}})",
        nullptr, a));
    ASSERT_EQ(a.processes.size(), 3u);
    const ProcRule& p = a.processes[0];
    EXPECT_EQ(p.process_name, "g.exe");
    EXPECT_EQ(p.sign_md5, "s");
    EXPECT_EQ(p.file_md5, "f");
    EXPECT_EQ(p.allow_tcp, "") << "a number is no text";
    EXPECT_EQ(p.allow_udp, "1");
    EXPECT_EQ(p.allow_flow, "0");
    EXPECT_EQ(p.allow_dnshijack, "1");
    EXPECT_EQ(p.allow_dnsbynode, "0");
    EXPECT_EQ(p.speed_domain, (std::vector<std::string>{"a.com", "", "b.com"}));
    EXPECT_EQ(a.processes[1].process_name, "");
    EXPECT_TRUE(a.processes[1].speed_domain.empty());
    EXPECT_EQ(a.processes[2].process_name, "h.exe");
    EXPECT_TRUE(a.processes[2].speed_domain.empty()) << "a speed_domain that is no array counts as empty";
}

TEST(GameListTest, TextsConvertedAfterParsing) {
    // UTF-8 of a name whose code page 936 form ends in the byte 0x5C: converted before parsing,
    // that byte would escape the closing quote.
    const std::string utf8_name = "\xE6\x95\xB0\xE5\xAD\x97";
    int calls = 0;
    TextConvert convert = [&calls](const std::string& text) {
        ++calls;
        return "<" + text + ">";
    };
    GameListAnswer a;
    ASSERT_TRUE(ParseGameList("{\"code\":0,\"data\":{\"name\":\"" + utf8_name +
                                  "\",\"process\":[{\"process_name\":\"g.exe\",\"speed_domain\":[\"d\"]}]}}",
                              convert, a));
    EXPECT_EQ(a.name, "<" + utf8_name + ">");
    EXPECT_EQ(a.processes[0].process_name, "<g.exe>");
    EXPECT_EQ(a.processes[0].speed_domain[0], "<d>");
    EXPECT_EQ(a.processes[0].sign_md5, "") << "absent members are not converted";
}

TEST(WebApiTextTest, AnswerCodeAndGameId) {
    std::int32_t code = -5;
    EXPECT_TRUE(ParseAnswerCode(R"({"code":0})", code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ParseAnswerCode(R"({"code":17,"msg":"x"})", code));
    EXPECT_EQ(code, 17);
    EXPECT_TRUE(ParseAnswerCode(R"({"msg":"x"})", code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(ParseAnswerCode("<html></html>", code));
    EXPECT_FALSE(ParseAnswerCode("", code));

}

TEST(WebApiTextTest, GameIdIsPercentEncodedInTheGameListUrl) {
    struct Case {
        std::string id, encoded;
    } cases[] = {
        {"123456", "123456"},  // digit ids as before
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"1&game_id=2", "1%26game_id%3D2"},
        {"1 2+3", "1%202%2B3"},
        {"%31", "%2531"},
        {"1#x?y", "1%23x%3Fy"},
        {"../x/{1}", "..%2Fx%2F%7B1%7D"},
        {"\xA3\xB1\x7F", "%A3%B1%7F"},
        {std::string("a\0b\n", 4), "a%00b%0A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.id), c.encoded) << c.id;
        EXPECT_EQ(GameListUrl("https://w.example/api", c.id), "https://w.example/api/client/game-list?game_id=" + c.encoded)
            << c.id;
    }
    // The base goes in unchanged, a trailing slash included.
    EXPECT_EQ(GameListUrl("http://h/", "7"), "http://h//client/game-list?game_id=7");
}

TEST(SpeedLogTest, ReportBodySortedDeduplicatedParsedOnly) {
    std::set<std::string> texts = {R"({"b":2})", R"({"a":1})", "not json", R"({"b":2})"};
    EXPECT_EQ(BuildSpeedLogReportBody(texts), R"({"speed_addr":[{"a":1},{"b":2}]})");
    EXPECT_EQ(BuildSpeedLogReportBody({"nope", "{"}), "null");
}

TEST(SpeedLogTest, ArrayAppendCopyIsDeepAndOutlivesTheSource) {
    JsUtf8Val target;
    target.SetInt(3);  // not an array: replaced
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    deep += "\"x\\u0000y\"";
    for (int i = 0; i < 5000; ++i) deep += "]";
    const std::string object = "{\"k\":" + deep + ",\"s\":\"text\",\"n\":1.5,\"t\":true,\"z\":null}";
    {
        JsUtf8Val source;
        ASSERT_TRUE(source.Parse(object));
        JsonArrayAppendCopy(target, source);
        JsonArrayAppendCopy(target, source["s"]);
    }
    // The source is gone; every copied string lives in the target's pool, NULs included.
    EXPECT_EQ(target.ToString(), "[" + object + ",\"text\"]");
}

TEST(SpeedLogTest, EntryBounds) {
    std::string entry;
    EXPECT_EQ(BuildSpeedLogEntry(R"({"addr":"1.2.3.4","game_id":"old"})", "77", "\xE5\x90\x8D", entry),
              SpeedLogEntryResult::kStored);
    EXPECT_EQ(entry, "{\"addr\":\"1.2.3.4\",\"game_id\":\"77\",\"game_name\":\"\xE5\x90\x8D\"}");
    EXPECT_EQ(BuildSpeedLogEntry("not json", "1", "", entry), SpeedLogEntryResult::kNotJson);

    std::string deep(kSpeedLogEntryMaxDepth + 1, '[');
    deep += std::string(kSpeedLogEntryMaxDepth + 1, ']');
    EXPECT_EQ(BuildSpeedLogEntry("{\"a\":" + deep + "}", "1", "", entry), SpeedLogEntryResult::kTooDeep);
    std::string at_limit(kSpeedLogEntryMaxDepth - 1, '[');
    at_limit += std::string(kSpeedLogEntryMaxDepth - 1, ']');
    EXPECT_EQ(BuildSpeedLogEntry("{\"a\":" + at_limit + "}", "1", "", entry), SpeedLogEntryResult::kStored);
    // Brackets inside texts do not count.
    EXPECT_EQ(BuildSpeedLogEntry("{\"a\":\"" + deep + "\\\"" + deep + "\"}", "1", "", entry),
              SpeedLogEntryResult::kStored);
    std::string huge = "{\"a\":\"" + std::string(kSpeedLogEntryMaxBytes, 'x') + "\"}";
    EXPECT_EQ(BuildSpeedLogEntry(huge, "1", "", entry), SpeedLogEntryResult::kTooLarge);
    // Deep nesting of a depth the parser takes but the copy of a report would recurse through.
    std::string very_deep(200000, '[');
    EXPECT_EQ(BuildSpeedLogEntry(very_deep, "1", "", entry), SpeedLogEntryResult::kTooLarge);
    EXPECT_EQ(JsonNestingDepth(std::string(1000, '{'), 10), 11);
    EXPECT_EQ(JsonNestingDepth("[[],[[]]]", 10), 3);
}

}  // namespace
}  // namespace morvi
