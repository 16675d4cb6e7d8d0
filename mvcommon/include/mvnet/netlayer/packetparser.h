// The node frame and its parser.
//
// A frame, every integer big-endian:
//   0 magic 0xAB53 | 2 msg_id | 4 answer_flag | 5 encrypted | 6 serial | 8 version (2) |
//   10 length (whole frame) | 12 user_id | 16 ext_len | 18 ext | body | length-4 Adler-32 of
//   bytes 0 .. length-5.
// Sent frames stay below kFrameLimit; received ones may reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mvnet/netlayer/basepacket.h"
#include "safe/adler32.h"

// Applied to a body before it is sent (encoder) or after it was received enciphered (decoder).
using BodyTransform = std::function<std::string(const std::uint8_t* data, std::size_t n)>;

constexpr std::uint32_t BaseHeaderSize = 18;
constexpr std::uint16_t BaseHeaderMagic = 0xAB53;
constexpr std::uint16_t BaseHeaderVersion = 2;
constexpr std::uint32_t BaseFrameTrailerSize = 4;
constexpr std::uint32_t BaseFrameLimit = 65400;

namespace mvnet {

// Level of the parser's log lines; debug lines are accepted and never written.
enum : int { kParserLogDebug = 5, kParserLogError = 3 };

// Writes one parser line to the engine channel (Windows builds); the native build drops it.
void PacketParserLog(int level, const char* text);

inline std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Adler-32 of a frame's first n bytes (n below 2^31: frames stay below 64 KiB).
inline std::uint32_t FrameChecksum(const std::uint8_t* data, std::size_t n) {
    return morvi::safe::Adler32(data, static_cast<std::int32_t>(n));
}

}  // namespace mvnet

// The 18-byte header of a node frame.
struct BaseHeader {
    static constexpr std::uint32_t kSize = BaseHeaderSize;

    std::uint16_t magic = BaseHeaderMagic;
    std::uint16_t msg_id = 0;
    std::uint8_t answer_flag = 0;
    std::uint8_t encrypted = 0;
    std::uint16_t serial = 0;
    std::uint16_t version = BaseHeaderVersion;
    std::uint16_t length = 0;
    std::uint32_t user_id = 0;
    std::uint16_t ext_len = 0;

    // p holds at least kSize bytes.
    static BaseHeader Read(const std::uint8_t* p) {
        BaseHeader h;
        h.magic = mvnet::ReadU16(p);
        h.msg_id = mvnet::ReadU16(p + 2);
        h.answer_flag = p[4];
        h.encrypted = p[5];
        h.serial = mvnet::ReadU16(p + 6);
        h.version = mvnet::ReadU16(p + 8);
        h.length = mvnet::ReadU16(p + 10);
        h.user_id = mvnet::ReadU32(p + 12);
        h.ext_len = mvnet::ReadU16(p + 16);
        return h;
    }
    void Write(std::uint8_t* p) const {
        mvnet::WriteU16(p, magic);
        mvnet::WriteU16(p + 2, msg_id);
        p[4] = answer_flag;
        p[5] = encrypted;
        mvnet::WriteU16(p + 6, serial);
        mvnet::WriteU16(p + 8, version);
        mvnet::WriteU16(p + 10, length);
        mvnet::WriteU32(p + 12, user_id);
        mvnet::WriteU16(p + 16, ext_len);
    }
};

// A frame codec with optional body transforms, one per session.
class BaseParser {
public:
    virtual std::pair<int, std::shared_ptr<BasePacket>> Unpack(const std::uint8_t* data, std::size_t size) = 0;
    virtual void Pack(const std::shared_ptr<BasePacket>& packet) = 0;
    virtual std::uint32_t HeadLength() = 0;
    // For text protocols; the binary parser never uses it.
    virtual std::string Delimiter() { return "\r\n"; }

    void SetTransforms(BodyTransform enc, BodyTransform dec) {
        encoder = std::move(enc);
        decoder = std::move(dec);
    }

    BodyTransform encoder;
    BodyTransform decoder;

protected:
    BaseParser() = default;
    ~BaseParser() = default;
};

template <typename Header>
class BasePacketParser final : public BaseParser {
public:
    BasePacketParser() = default;
    ~BasePacketParser() = default;

    // Reads at most one frame at the front of data and changes nothing. Result: 0 when more bytes
    // are needed to judge, the frame length (with a packet when the whole frame is there), -1 for a
    // framing error, -2 for a bad checksum.
    std::pair<int, std::shared_ptr<BasePacket>> Unpack(const std::uint8_t* data, std::size_t size) override;

    // Builds the frame in the packet's own buffer. Throws std::length_error "packet is too large"
    // when the frame would reach the limit; the packet is then left as it was.
    void Pack(const std::shared_ptr<BasePacket>& packet) override;

    std::uint32_t HeadLength() override { return Header::kSize; }

    // A packet from a frame that Unpack accepted; null when the bytes are not such a frame.
    std::shared_ptr<BasePacket> BuildPacket(const std::uint8_t* frame, std::size_t length);

private:
    // BuildPacket on a frame whose header has been read and checked already.
    std::shared_ptr<BasePacket> MakePacket(const std::uint8_t* frame, const Header& head, std::size_t length);
};

template <typename Header>
std::pair<int, std::shared_ptr<BasePacket>> BasePacketParser<Header>::Unpack(const std::uint8_t* data,
                                                                             std::size_t size) {
    if (size < 2) {
        return {0, nullptr};
    }
    if (mvnet::ReadU16(data) != BaseHeaderMagic) {
        return {-1, nullptr};
    }
    if (size < Header::kSize) {
        mvnet::PacketParserLog(mvnet::kParserLogDebug, " packet not enough for packet_head_len.");
        return {0, nullptr};
    }
    const Header head = Header::Read(data);
    if (head.ext_len > BaseFrameLimit || head.length > BaseFrameLimit) {
        mvnet::PacketParserLog(mvnet::kParserLogError, " too long packet, invalidate.");
        return {-1, nullptr};
    }
    const std::size_t length = head.length;
    if (length < Header::kSize + BaseFrameTrailerSize + head.ext_len) {
        return {-1, nullptr};
    }
    if (length > size) {
        mvnet::PacketParserLog(mvnet::kParserLogDebug, "packet not enough for packe_len");
        return {static_cast<int>(length), nullptr};
    }
    if (mvnet::ReadU32(data + length - BaseFrameTrailerSize) !=
        mvnet::FrameChecksum(data, length - BaseFrameTrailerSize)) {
        mvnet::PacketParserLog(mvnet::kParserLogError, "bad data check sum");
        return {-2, nullptr};
    }
    return {static_cast<int>(length), MakePacket(data, head, length)};
}

template <typename Header>
void BasePacketParser<Header>::Pack(const std::shared_ptr<BasePacket>& packet) {
    std::string sealed;
    const bool enciphered = static_cast<bool>(encoder);
    // A packed packet carries its sealed body already: it is not sealed twice.
    const bool seal = enciphered && packet->head_offset == 0;
    if (seal) {
        sealed = encoder(packet->BodyData(), packet->BodyLength());
    }
    const std::uint64_t body_len = seal ? sealed.size() : packet->body_len;
    const std::uint64_t total =
        std::uint64_t{Header::kSize} + packet->ext_len + body_len + BaseFrameTrailerSize;
    if (total >= BaseFrameLimit) {
        throw std::length_error("packet is too large");
    }
    const std::size_t length = static_cast<std::size_t>(total);
    std::vector<std::uint8_t>& buffer = packet->buffer;
    if (seal) {
        const std::size_t ext = std::min<std::size_t>(packet->ext_len, buffer.size());
        if (buffer.capacity() >= length) {
            // Made where the plain body was (SetBody leaves room for it): the ext part moves behind
            // the header and the sealed body is written over the plain one, which is done with.
            buffer.resize(length);
            std::memmove(buffer.data() + Header::kSize, buffer.data(), ext);
            std::memset(buffer.data() + Header::kSize + ext, 0, packet->ext_len - ext);
        } else {
            // The plain body goes before the frame is made, so a large body is never held three
            // times over (plain, sealed, frame).
            const std::vector<std::uint8_t> ext_part(buffer.begin(), buffer.begin() + ext);
            std::vector<std::uint8_t>().swap(buffer);
            buffer.resize(length);
            if (ext > 0) {
                std::memcpy(buffer.data() + Header::kSize, ext_part.data(), ext);
            }
        }
        if (!sealed.empty()) {
            std::memcpy(buffer.data() + Header::kSize + packet->ext_len, sealed.data(), sealed.size());
        }
        packet->body_len = static_cast<std::uint32_t>(sealed.size());
    } else if (packet->head_offset == 0) {
        // One allocation of the frame's exact size at most: growing by doubling would ask for up
        // to twice the frame limit.
        buffer.reserve(length);
        buffer.resize(length);
        std::memmove(buffer.data() + Header::kSize, buffer.data(), packet->ext_len + packet->body_len);
    }
    // A packet packed before keeps its frame; only the header and trailer are written again.
    std::uint8_t* start = packet->buffer.data();
    packet->head_offset = Header::kSize;

    Header head;
    head.msg_id = packet->msg_id;
    head.answer_flag = packet->answer_flag ? 1 : 0;
    head.encrypted = enciphered ? 1 : 0;
    head.serial = packet->serial;
    head.length = static_cast<std::uint16_t>(length);
    head.user_id = packet->user_id;
    head.ext_len = static_cast<std::uint16_t>(packet->ext_len);
    head.Write(start);
    mvnet::WriteU32(start + length - BaseFrameTrailerSize,
                    mvnet::FrameChecksum(start, length - BaseFrameTrailerSize));
}

template <typename Header>
std::shared_ptr<BasePacket> BasePacketParser<Header>::BuildPacket(const std::uint8_t* frame, std::size_t length) {
    if (length < Header::kSize + BaseFrameTrailerSize || length > BaseFrameLimit) {
        return nullptr;
    }
    const Header head = Header::Read(frame);
    if (head.length != length || length < Header::kSize + BaseFrameTrailerSize + head.ext_len) {
        return nullptr;
    }
    return MakePacket(frame, head, length);
}

template <typename Header>
std::shared_ptr<BasePacket> BasePacketParser<Header>::MakePacket(const std::uint8_t* frame, const Header& head,
                                                                 std::size_t length) {
    auto packet = std::make_shared<BasePacket>(head.msg_id);
    packet->user_id = head.user_id;
    packet->answer_flag = head.answer_flag != 0;
    packet->serial = head.serial;
    const std::size_t raw_body = length - Header::kSize - BaseFrameTrailerSize - head.ext_len;
    const std::uint8_t* body = frame + Header::kSize + head.ext_len;
    // The buffer is sized once, for the body as it is kept (deciphered or raw).
    if (head.encrypted != 0 && decoder) {
        const std::string plain = decoder(body, raw_body);
        packet->buffer.reserve(head.ext_len + plain.size());
        packet->SetExt(frame + Header::kSize, head.ext_len);
        packet->SetBody(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    } else {
        packet->buffer.reserve(head.ext_len + raw_body);
        packet->SetExt(frame + Header::kSize, head.ext_len);
        packet->SetBody(body, raw_body);
    }
    return packet;
}
