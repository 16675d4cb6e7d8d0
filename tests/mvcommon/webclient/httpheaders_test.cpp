#include "webclient/httpheaders.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

TEST(ParseHeaders, KeepsOnlySingleColonLinesAndTheFirstValue) {
    std::map<std::string, std::string> h;
    morvi::ParseHeaders(
        "HTTP/1.1 200 OK\r\n"
        "Content-Length: 12\r\n"
        "X-Empty:\r\n"
        "Date: Tue, 01 Jan 2030 10:00:00 GMT\r\n"
        "Location: http://example.invalid/a\r\n"
        "X-Rep: first\r\n"
        "X-Rep: second\r\n"
        "x-rep: lower\r\n"
        "X-Pad: \t padded value \t\r\n"
        " Leading: kept as is\r\n"
        "\r\n\r\n",
        h);
    const std::map<std::string, std::string> expected = {
        {"Content-Length", "12"}, {"X-Empty", ""},           {"X-Rep", "first"},
        {"x-rep", "lower"},       {"X-Pad", "padded value"}, {" Leading", "kept as is"},
    };
    EXPECT_EQ(h, expected);
}

TEST(ParseHeaders, EmptyTextAndExistingEntries) {
    std::map<std::string, std::string> h = {{"A", "old"}};
    morvi::ParseHeaders("", h);
    morvi::ParseHeaders("A: new\r\nB:b", h);
    EXPECT_EQ(h, (std::map<std::string, std::string>{{"A", "old"}, {"B", "b"}}));
}
