#include "mvnet/netlayer/packetparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acc/talvik/bodycipher.h"
#include "build_settings.h"
#include "testhex.h"

namespace {

using Parser = BasePacketParser<BaseHeader>;
using testhex::FromHex;
using testhex::ToHex;

// Frames built outside this code (Python struct and zlib.adler32).
// 1000, answer 1, plain, serial 7, user 0x01020304, body {"code":0}
const char kPlainFrame[] = "ab5303e801000007000200200102030400007b22636f6465223a307d4889055f";
// 1006, plain, serial 0xfffe, user 0xa1b2c3d4, ext 01 02 03, body "hi"
const char kExtFrame[] = "ab5303ee0000fffe0002001ba1b2c3d400030102036869685707ce";
// 5, plain, serial 1, user 42, nothing in it
const char kEmptyFrame[] = "ab53000500000001000200160000002a0000131b0147";
// 1000, answer 1, enciphered under the test body key with the IV "ABCDEFGHIJKLMNOP", serial 3,
// user 99; the body is {"code":0,"virtual_ip":"10.0.0.2"}
const char kSealedFrame[] =
    "ab5303e801010003000200560000006300004142434445464748494a4b4c4d4e4f50d5fd78a67013c00317d796ae76020e4f"
    "4cf37a4b51a5ac62c4732df697d6e08e486f0bd7e5b66aa1611fb924b4545ce41aaf1f90";
const char kTestBodyKey[] = "TEST-NODE-KEY-16";

bool BuiltWithTestKey() { return std::strcmp(morvi::settings::kNodeBodyKey, kTestBodyKey) == 0; }

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string Frame(const BasePacket& packet) {
    return std::string(packet.buffer.begin(), packet.buffer.end());
}

std::shared_ptr<Parser> SessionParser() {
    auto parser = std::make_shared<Parser>();
    parser->SetTransforms(EncryptBody, DecryptBody);
    return parser;
}

// Writes the trailer of a hand-edited frame again.
void Reseal(std::string& frame) {
    const std::size_t n = frame.size() - 4;
    mvnet::WriteU32(reinterpret_cast<std::uint8_t*>(&frame[n]), mvnet::FrameChecksum(Bytes(frame), n));
}

std::string MakeFrame(std::uint16_t msg_id, const std::string& body, std::uint16_t serial = 1) {
    Parser parser;
    auto packet = std::make_shared<BasePacket>(msg_id);
    packet->serial = serial;
    packet->SetBody(body);
    parser.Pack(packet);
    return Frame(*packet);
}

TEST(PacketParser, KnownFramesUnpackToTheirFields) {
    struct Case {
        const char* hex;
        std::uint16_t msg_id;
        bool answer;
        std::uint16_t serial;
        std::uint32_t user_id;
        std::uint32_t ext_len;
        std::string body;
    };
    const Case cases[] = {
        {kPlainFrame, 1000, true, 7, 0x01020304u, 0, "{\"code\":0}"},
        {kExtFrame, 1006, false, 0xfffe, 0xa1b2c3d4u, 3, "hi"},
        {kEmptyFrame, 5, false, 1, 42, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string frame = FromHex(c.hex);
        // A decoder is not asked for bodies sent in the clear.
        const auto result = SessionParser()->Unpack(Bytes(frame), frame.size());
        ASSERT_EQ(result.first, static_cast<int>(frame.size()));
        ASSERT_TRUE(result.second);
        const BasePacket& p = *result.second;
        EXPECT_EQ(p.msg_id, c.msg_id);
        EXPECT_EQ(p.answer_flag, c.answer);
        EXPECT_EQ(p.serial, c.serial);
        EXPECT_EQ(p.user_id, c.user_id);
        EXPECT_EQ(p.ext_len, c.ext_len);
        EXPECT_EQ(p.GetBody(), c.body);
        EXPECT_EQ(p.GetResult(), 0);
        EXPECT_TRUE(p.local_addr.empty());
        EXPECT_TRUE(p.remote_addr.empty());
        EXPECT_EQ(p.head_offset, 0u);
    }
    const std::string ext = FromHex(kExtFrame);
    const auto with_ext = Parser().Unpack(Bytes(ext), ext.size()).second;
    ASSERT_TRUE(with_ext);
    EXPECT_EQ(ToHex(with_ext->buffer.data(), with_ext->ext_len), "010203");
}

TEST(PacketParser, PackWithoutEncoderGivesTheKnownFrames) {
    Parser parser;
    auto plain = std::make_shared<BasePacket>(1000, "tcp:1.2.3.4:5");
    plain->answer_flag = true;
    plain->serial = 7;
    plain->user_id = 0x01020304u;
    plain->SetBody("{\"code\":0}");
    parser.Pack(plain);
    EXPECT_EQ(ToHex(Frame(*plain)), kPlainFrame);
    EXPECT_EQ(plain->head_offset, 18u);
    EXPECT_EQ(plain->GetBody(), "{\"code\":0}");

    auto ext = std::make_shared<BasePacket>(1006);
    ext->serial = 0xfffe;
    ext->user_id = 0xa1b2c3d4u;
    const std::uint8_t ext_bytes[] = {1, 2, 3};
    ext->SetExt(ext_bytes, 3);
    ext->SetBody("hi");
    parser.Pack(ext);
    EXPECT_EQ(ToHex(Frame(*ext)), kExtFrame);

    auto empty = std::make_shared<BasePacket>(5);
    empty->serial = 1;
    empty->user_id = 42;
    parser.Pack(empty);
    EXPECT_EQ(ToHex(Frame(*empty)), kEmptyFrame);
}

TEST(PacketParser, KnownSealedFrameOpensWithTheBodyKey) {
    if (!BuiltWithTestKey()) {
        GTEST_SKIP() << "vector made with the test body key";
    }
    const std::string frame = FromHex(kSealedFrame);
    const auto result = SessionParser()->Unpack(Bytes(frame), frame.size());
    ASSERT_EQ(result.first, static_cast<int>(frame.size()));
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->GetBody(), "{\"code\":0,\"virtual_ip\":\"10.0.0.2\"}");
    EXPECT_EQ(result.second->serial, 3);
    EXPECT_TRUE(result.second->answer_flag);
    // Without a decoder the sealed bytes come through as they are.
    const auto raw = Parser().Unpack(Bytes(frame), frame.size()).second;
    ASSERT_TRUE(raw);
    EXPECT_EQ(ToHex(raw->GetBody()), std::string(kSealedFrame).substr(36, 2 * 64));
}

TEST(PacketParser, SealedFramesHaveTheCipherLengthsAndRoundTrip) {
    auto parser = SessionParser();
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 200u, 4096u}) {
        SCOPED_TRACE(n);
        std::string body(n, '\0');
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>(i * 7 + 1);
        auto packet = std::make_shared<BasePacket>(1004);
        packet->SetBody(body);
        parser->Pack(packet);
        const std::size_t sealed = 16 + 16 * (n / 16 + 1);
        ASSERT_EQ(packet->buffer.size(), 18 + sealed + 4);
        EXPECT_EQ(packet->body_len, sealed);
        EXPECT_EQ(packet->buffer[5], 1) << "encrypted byte";
        EXPECT_EQ(mvnet::ReadU16(&packet->buffer[10]), packet->buffer.size());
        const auto back = parser->Unpack(packet->buffer.data(), packet->buffer.size());
        ASSERT_TRUE(back.second);
        EXPECT_EQ(back.second->GetBody(), body);
    }
    // The heartbeat: no body, one IV and one padding block, 54 bytes.
    auto heartbeat = std::make_shared<BasePacket>(5);
    parser->Pack(heartbeat);
    EXPECT_EQ(heartbeat->buffer.size(), 54u);
}

TEST(PacketParser, SealedFramesKeepTheirExtPartWhereverTheyAreBuilt) {
    // Built in the packet's own buffer when SetBody left room for the frame, in a new one when not.
    auto parser = SessionParser();
    struct Case {
        std::size_t ext;
        std::size_t body;
        bool room;
    };
    const Case cases[] = {{3, 2, true}, {3, 0, true}, {0, 60000, true}, {5, 1000, true},
                          {3, 2, false}, {0, 60000, false}, {7, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ext) + "/" + std::to_string(c.body) + (c.room ? " room" : " exact"));
        std::string ext(c.ext, '\0'), body(c.body, '\0');
        for (std::size_t i = 0; i < c.ext; ++i) ext[i] = static_cast<char>(0xe0 + i);
        for (std::size_t i = 0; i < c.body; ++i) body[i] = static_cast<char>(i * 13 + 5);
        auto packet = std::make_shared<BasePacket>(1004);
        packet->SetExt(Bytes(ext), static_cast<std::uint32_t>(c.ext));
        packet->SetBody(body);
        if (!c.room) {
            packet->buffer.shrink_to_fit();
        }
        parser->Pack(packet);
        ASSERT_EQ(packet->buffer.size(), 18 + c.ext + 16 + 16 * (c.body / 16 + 1) + 4);
        EXPECT_EQ(Frame(*packet).substr(18, c.ext), ext);
        const auto back = parser->Unpack(packet->buffer.data(), packet->buffer.size());
        ASSERT_TRUE(back.second);
        EXPECT_EQ(back.second->ext_len, c.ext);
        EXPECT_EQ(std::string(back.second->buffer.begin(), back.second->buffer.begin() + c.ext), ext);
        EXPECT_EQ(back.second->GetBody(), body);
    }
}

TEST(PacketParser, UnpackJudgesTheFrontOfTheBuffer) {
    const std::string good = FromHex(kPlainFrame);
    auto with_u16 = [&](std::size_t at, std::uint16_t v) {
        std::string f = good;
        mvnet::WriteU16(reinterpret_cast<std::uint8_t*>(&f[at]), v);
        Reseal(f);
        return f;
    };
    std::string head_only(17, '\0');
    head_only[0] = '\xab';
    head_only[1] = '\x53';
    std::string bad_head = head_only;
    bad_head[1] = '\x54';
    std::string trailer_broken = good;
    trailer_broken.back() ^= 1;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t given;  // bytes handed to Unpack
        int result;
        bool packet;
    };
    const std::string long_frame = with_u16(10, 100);
    const Case cases[] = {
        {"empty", "", 0, 0, false},
        {"one byte", "\xab", 1, 0, false},
        {"two bytes, wrong magic", "\x53\xab", 2, -1, false},
        {"17 bytes", head_only, 17, 0, false},
        {"17 bytes, wrong magic", bad_head, 17, -1, false},
        {"length 21", with_u16(10, 21), good.size(), -1, false},
        {"length below 22 + ext_len", with_u16(16, 11), good.size(), -1, false},
        {"ext_len above the limit", with_u16(16, 65401), good.size(), -1, false},
        {"length above the limit", with_u16(10, 65401), good.size(), -1, false},
        {"length 100, 60 bytes there", long_frame + std::string(60 - long_frame.size(), 'x'), 60, 100, false},
        {"bad checksum", trailer_broken, good.size(), -2, false},
        {"good, trailing bytes", good + "\xab\x53", good.size() + 2, static_cast<int>(good.size()), true},
    };
    Parser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = parser.Unpack(Bytes(c.bytes), c.given);
        EXPECT_EQ(result.first, c.result);
        EXPECT_EQ(static_cast<bool>(result.second), c.packet);
    }
}

TEST(PacketParser, AnyChangedByteOutsideMagicLengthAndExtLenIsABadChecksum) {
    const std::string good = FromHex(kExtFrame);
    Parser parser;
    for (std::size_t i = 0; i < good.size(); ++i) {
        if (i < 2 || i == 10 || i == 11 || i == 16 || i == 17) {
            continue;
        }
        std::string f = good;
        f[i] = static_cast<char>(f[i] ^ 0x10);
        EXPECT_EQ(parser.Unpack(Bytes(f), f.size()).first, -2) << "byte " << i;
    }
}

TEST(PacketParser, FlagBytesOtherThanZeroCountAsSet) {
    if (!BuiltWithTestKey()) {
        GTEST_SKIP() << "vector made with the test body key";
    }
    std::string f = FromHex(kSealedFrame);
    f[4] = 7;
    f[5] = 2;
    Reseal(f);
    const auto result = SessionParser()->Unpack(Bytes(f), f.size());
    ASSERT_TRUE(result.second);
    EXPECT_TRUE(result.second->answer_flag);
    EXPECT_EQ(result.second->GetBody(), "{\"code\":0,\"virtual_ip\":\"10.0.0.2\"}");
}

TEST(PacketParser, BodiesThatCannotBeOpenedArriveEmpty) {
    // A 10-byte body marked enciphered: the frame is delivered, its body empty.
    std::string f = MakeFrame(1006, "0123456789");
    f[5] = 1;
    Reseal(f);
    const auto result = SessionParser()->Unpack(Bytes(f), f.size());
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.first, static_cast<int>(f.size()));
    EXPECT_EQ(result.second->BodyLength(), 0u);
    EXPECT_EQ(result.second->GetBody(), "");
}

TEST(PacketParser, TheFrameLimitHoldsBothWays) {
    Parser parser;
    // 18 + body + 4 reaching 65400 is refused, and the packet is left as it was.
    for (std::size_t body : {65400u - 22u, 70000u}) {
        SCOPED_TRACE(body);
        auto packet = std::make_shared<BasePacket>(1008);
        packet->SetBody(std::string(body, 'a'));
        try {
            parser.Pack(packet);
            ADD_FAILURE() << "packed";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "packet is too large");
        }
        EXPECT_EQ(packet->buffer.size(), body);
        EXPECT_EQ(packet->head_offset, 0u);
        EXPECT_EQ(packet->body_len, body);
    }
    // The encoder's growth counts: 65399 - 22 - 32 plain bytes seal to more than the limit.
    auto sealed = std::make_shared<BasePacket>(1008);
    sealed->SetBody(std::string(65399 - 22 - 16, 'a'));
    EXPECT_THROW(SessionParser()->Pack(sealed), std::length_error);

    auto largest = std::make_shared<BasePacket>(1008);
    largest->SetBody(std::string(65399 - 22, 'b'));
    parser.Pack(largest);
    EXPECT_EQ(largest->buffer.size(), 65399u);

    // A received frame of exactly 65400 bytes is accepted.
    std::string f(65400, 'c');
    const std::uint8_t head[] = {0xab, 0x53, 0x03, 0xe9, 0, 0, 0, 1, 0, 2, 0xff, 0x78, 0, 0, 0, 0, 0, 0};
    std::memcpy(&f[0], head, sizeof(head));
    Reseal(f);
    const auto result = parser.Unpack(Bytes(f), f.size());
    EXPECT_EQ(result.first, 65400);
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->BodyLength(), 65400u - 22u);
}

TEST(PacketParser, PackingAgainKeepsTheSealedBody) {
    auto parser = SessionParser();
    auto packet = std::make_shared<BasePacket>(1002);
    packet->SetBody("{\"a\":1}");
    parser->Pack(packet);
    const std::string body = packet->GetBody();
    packet->serial = 9;
    parser->Pack(packet);
    EXPECT_EQ(packet->GetBody(), body);
    EXPECT_EQ(packet->buffer.size(), 18 + body.size() + 4);
    const auto back = parser->Unpack(packet->buffer.data(), packet->buffer.size());
    ASSERT_TRUE(back.second);
    EXPECT_EQ(back.second->serial, 9);
    EXPECT_EQ(back.second->GetBody(), "{\"a\":1}");
}

TEST(PacketParser, FixedAnswers) {
    Parser parser;
    EXPECT_EQ(parser.HeadLength(), 18u);
    EXPECT_EQ(parser.Delimiter(), "\r\n");
}

// The session's reading: the buffer grows by what arrives; every whole frame at its front is
// taken off; a framing error ends the stream.
struct StreamResult {
    std::vector<std::string> frames;  // msg_id, serial and body of each frame, in order
    int error = 0;
};

void Drain(Parser& parser, std::string& pending, StreamResult& out) {
    while (out.error == 0) {
        const auto r = parser.Unpack(Bytes(pending), pending.size());
        if (r.first < 0) {
            out.error = r.first;
            return;
        }
        if (!r.second) {
            return;
        }
        out.frames.push_back(std::to_string(r.second->msg_id) + "/" + std::to_string(r.second->serial) + "/" +
                             r.second->GetBody());
        pending.erase(0, static_cast<std::size_t>(r.first));
    }
}

StreamResult ReadInChunks(Parser& parser, const std::string& stream, std::size_t chunk) {
    StreamResult out;
    std::string pending;
    for (std::size_t at = 0; at < stream.size() && out.error == 0; at += chunk) {
        pending.append(stream, at, chunk);
        Drain(parser, pending, out);
    }
    return out;
}

TEST(PacketParser, SplitInputGivesTheFramesOfOnePass) {
    auto parser = SessionParser();
    std::string stream;
    for (std::uint16_t i = 0; i < 6; ++i) {
        auto packet = std::make_shared<BasePacket>(static_cast<std::uint16_t>(1000 + i));
        packet->serial = i;
        packet->SetBody(std::string(i * 37u, static_cast<char>('a' + i)));
        parser->Pack(packet);
        stream += Frame(*packet);
    }
    const StreamResult whole = ReadInChunks(*parser, stream, stream.size());
    ASSERT_EQ(whole.frames.size(), 6u);
    ASSERT_EQ(whole.error, 0);
    for (std::size_t chunk = 1; chunk < 80; ++chunk) {
        const StreamResult split = ReadInChunks(*parser, stream, chunk);
        EXPECT_EQ(split.frames, whole.frames) << "chunk " << chunk;
        EXPECT_EQ(split.error, 0) << "chunk " << chunk;
    }
    // A broken frame in the middle: the same frames before it and the same error, however split.
    std::string broken = stream;
    broken[200] ^= 1;  // inside the body of the fourth frame
    const StreamResult whole_broken = ReadInChunks(*parser, broken, broken.size());
    EXPECT_EQ(whole_broken.error, -2);
    for (std::size_t chunk : {1u, 5u, 18u, 19u, 64u}) {
        const StreamResult split = ReadInChunks(*parser, broken, chunk);
        EXPECT_EQ(split.frames, whole_broken.frames) << "chunk " << chunk;
        EXPECT_EQ(split.error, -2) << "chunk " << chunk;
    }
}

}  // namespace
