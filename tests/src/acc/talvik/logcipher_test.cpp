#include "acc/talvik/logcipher.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "src/acc/talvik/logdecode.h"
#include "build_settings.h"
#include "testhex.h"

namespace morvi {
namespace {

const char kLine[] = "I1216 14:03:13.123 00042 rundata.cpp:10] hello\r\n";

TEST(LogCipher, KnownLineUnderTheTestKey) {
    if (std::strcmp(settings::kLogStoreKey, "TEST-LOGKEY1") != 0) {
        GTEST_SKIP() << "built with a deployment log key";
    }
    EXPECT_EQ(testhex::ToHex(EncryptLogLine(kLine)),
              "711cf0bc0365960edd8920d529a94ee9e8c9388fd5c4821f2c6c3831eed6ba84ae0067d7889a15b7181f32bf3e53ba77");
}

TEST(LogCipher, ShapeOfTheTransform) {
    const std::string lines[] = {
        kLine,
        "\r\n",
        std::string("E with a NUL \0 inside\r\n", 24),
        std::string(5000, 'x') + "\r\n",
        testhex::FromHex("c4cfb1b1") + "\r\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.size());
        const std::string once = EncryptLogLine(line);
        EXPECT_EQ(once.size(), line.size());
        EXPECT_NE(once, line);
        EXPECT_EQ(EncryptLogLine(line), once);  // a fresh keystream for every line
        EXPECT_EQ(EncryptLogLine(once), line);
        EXPECT_EQ(test::Rc4Apply(test::StoredLineKey(), once), line);
    }
    EXPECT_EQ(EncryptLogLine(""), "");
}

}  // namespace
}  // namespace morvi
