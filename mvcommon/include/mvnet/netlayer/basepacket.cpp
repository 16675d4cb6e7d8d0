#include "mvnet/netlayer/basepacket.h"

#include "base/bytes.h"

BasePacket::BasePacket(std::uint16_t id) : msg_id(id) {}

BasePacket::BasePacket(std::uint16_t id, const std::string& remote) : msg_id(id), remote_addr(remote) {}

std::uint8_t* BasePacket::ReserveExt(std::uint16_t n) {
    if (n != 0) {
        ext_len = n;
    }
    if (buffer.size() < ext_len) {
        buffer.resize(ext_len);
    }
    return buffer.data();
}

void BasePacket::SetExt(const std::uint8_t* data, std::uint32_t n) {
    ext_len = n;
    morvi::WriteBytesAt(buffer, 0, data, n);
}

namespace {

// What a frame adds to the ext part and body: header (18), trailer (4) and what the body cipher
// adds (16 IV characters and up to one padding block).
constexpr std::size_t kFrameRoom = 18 + 4 + 16 + 16;

}  // namespace

void BasePacket::SetBody(const std::uint8_t* data, std::size_t n) {
    // A buffer that has to grow anyway gets room for the frame too, so packing builds the frame in
    // place instead of in a second buffer (a 60 KiB body would otherwise cost one more large block).
    if (n > 0 && buffer.capacity() < ext_len + n) {
        buffer.reserve(ext_len + n + kFrameRoom);
    }
    morvi::WriteBytesAt(buffer, ext_len, data, n);
    body_len = static_cast<std::uint32_t>(n);
}

void BasePacket::SetBody(const std::string& text) {
    SetBody(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

const std::uint8_t* BasePacket::BodyData() const {
    return buffer.data() + ext_len + head_offset;
}

std::string BasePacket::GetBody() const {
    if (body_len == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(BodyData()), body_len);
}

void BasePacket::SetAddr(const std::string& local, const std::string& remote) {
    local_addr = local;
    remote_addr = remote;
}
