// Node frame reader: a byte stream read in one pass and read split at points taken from the input
// must give the same frames and the same framing error; no allocation while reading may exceed
// the frame limit, whatever the length fields say.
//
// Input: byte 0 selects the stream's form (bit 0: built from frame records, else raw bytes) and
// the number of split points (bits 1-4); then two bytes per split point; then the stream or the
// records. A record is: control byte (bit 0 enciphered, bit 1 an ext part, bit 2 one flipped byte
// at the position in bits 3-7), message id (2), body length (1), body bytes.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acc/talvik/bodycipher.h"
#include "mvnet/netlayer/aescbc.h"
#include "mvnet/netlayer/packetparser.h"

namespace {

using Parser = BasePacketParser<BaseHeader>;

thread_local bool t_watching = false;

void OnMalloc(const volatile void*, size_t size) {
    if (t_watching && size > BaseFrameLimit + 1) {
        std::abort();
    }
}
void OnFree(const volatile void*) {}

const int kHooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

// Deterministic sealing, so a crash input reproduces: a fixed IV instead of a fresh one.
std::string FixedIvSeal(const std::uint8_t* data, std::size_t n) {
    const std::string iv = "0123456789abcdef";
    std::string out;
    if (!mvnet::AesCbcEncrypt(std::string(reinterpret_cast<const char*>(data), n), "fuzz-body-key-16", iv, out)) {
        return std::string();
    }
    return iv + out;
}

std::string FixedKeyOpen(const std::uint8_t* data, std::size_t n) {
    if (n < 16) {
        return std::string();
    }
    std::string out;
    if (!mvnet::AesCbcDecrypt(std::string(reinterpret_cast<const char*>(data) + 16, n - 16), "fuzz-body-key-16",
                              std::string(reinterpret_cast<const char*>(data), 16), out)) {
        return std::string();
    }
    return out;
}

struct Outcome {
    std::vector<std::string> frames;
    int error = 0;
    bool operator==(const Outcome& o) const { return frames == o.frames && error == o.error; }
};

std::string Describe(const BasePacket& p) {
    std::string d;
    d += std::to_string(p.msg_id) + "/" + std::to_string(p.serial) + "/" + std::to_string(p.user_id) + "/" +
         (p.answer_flag ? "a" : "-") + "/" + std::to_string(p.ext_len) + "/";
    d.append(reinterpret_cast<const char*>(p.buffer.data()), std::min<std::size_t>(p.ext_len, p.buffer.size()));
    d += "/" + p.GetBody();
    return d;
}

// Takes whole frames off the front of pending; stops at a framing error or a partial frame.
void Drain(Parser& parser, std::string& pending, Outcome& out) {
    while (out.error == 0) {
        t_watching = true;
        const auto r = parser.Unpack(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        t_watching = false;
        if (r.first < 0) {
            out.error = r.first;
            return;
        }
        if (r.first > 0 && static_cast<std::size_t>(r.first) <= pending.size() && !r.second) {
            std::abort();  // a whole frame is there, yet no packet and no error
        }
        if (!r.second) {
            return;
        }
        if (r.first < static_cast<int>(BaseHeaderSize + BaseFrameTrailerSize) || r.first > static_cast<int>(BaseFrameLimit)) {
            std::abort();
        }
        out.frames.push_back(Describe(*r.second));
        pending.erase(0, static_cast<std::size_t>(r.first));
    }
}

Outcome Read(Parser& parser, const std::string& stream, const std::vector<std::size_t>& cuts) {
    Outcome out;
    std::string pending;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        if (out.error != 0) {
            break;
        }
        pending.append(stream, at, cut - at);
        at = cut;
        Drain(parser, pending, out);
    }
    if (out.error == 0) {
        pending.append(stream, at, std::string::npos);
        Drain(parser, pending, out);
    }
    return out;
}

std::string BuildStream(const std::uint8_t* data, std::size_t size) {
    Parser sealing;
    sealing.SetTransforms(FixedIvSeal, nullptr);
    Parser plain;
    std::string stream;
    std::size_t i = 0;
    std::uint16_t serial = 0;
    while (i + 4 <= size) {
        const std::uint8_t control = data[i];
        const std::uint16_t msg_id = static_cast<std::uint16_t>(data[i + 1] << 8 | data[i + 2]);
        std::size_t body_len = std::min<std::size_t>(data[i + 3], size - i - 4);
        i += 4;
        auto packet = std::make_shared<BasePacket>(msg_id);
        packet->serial = serial++;
        packet->user_id = 0x01020304u * serial;
        packet->answer_flag = (control & 8) != 0;
        if (control & 2) {
            const std::uint8_t ext[3] = {control, 0, 0xff};
            packet->SetExt(ext, 3);
        }
        packet->SetBody(data + i, body_len);
        i += body_len;
        ((control & 1) ? sealing : plain).Pack(packet);
        std::string frame(packet->buffer.begin(), packet->buffer.end());
        if (control & 4) {
            frame[(control >> 3) % frame.size()] ^= 0x20;
        }
        stream += frame;
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kHooks;
    if (size < 1) {
        return 0;
    }
    const bool records = (data[0] & 1) != 0;
    std::size_t splits = (data[0] >> 1) & 15;
    std::size_t i = 1;
    std::vector<std::size_t> raw_cuts;
    while (splits-- > 0 && i + 2 <= size) {
        raw_cuts.push_back(static_cast<std::size_t>(data[i] << 8 | data[i + 1]));
        i += 2;
    }
    const std::string stream = records ? BuildStream(data + i, size - i)
                                       : std::string(reinterpret_cast<const char*>(data + i), size - i);
    std::vector<std::size_t> cuts;
    for (std::size_t c : raw_cuts) {
        cuts.push_back(stream.empty() ? 0 : c % (stream.size() + 1));
    }
    std::sort(cuts.begin(), cuts.end());

    Parser parser;
    parser.SetTransforms(nullptr, FixedKeyOpen);
    const Outcome whole = Read(parser, stream, {});
    const Outcome split = Read(parser, stream, cuts);
    if (!(whole == split)) {
        std::abort();
    }
    // Byte by byte, as the slowest network would deliver it.
    if (stream.size() <= 4096) {
        std::vector<std::size_t> every;
        for (std::size_t c = 1; c < stream.size(); ++c) every.push_back(c);
        if (!(Read(parser, stream, every) == whole)) {
            std::abort();
        }
    }
    return 0;
}
