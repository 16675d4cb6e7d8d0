// Node frames packed and unpacked per second with the body cipher, against the bare work the
// format needs on the same bytes: one AesEncrypt and one AesDecrypt call (each opening the
// provider and building the key, as the body cipher's calls do) and the Adler-32 of the frame on
// each side. Bodies of 0 B, 200 B, 4 KiB and 60 KiB. The first argument gives the milliseconds per
// measurement (default 500).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acc/talvik/bodycipher.h"
#include "bench/benchtiming.h"
#include "build_settings.h"
#include "mvnet/netlayer/packetparser.h"
#include "safe/adler32.h"
#include "safe/cngaes.h"

namespace {

using Parser = BasePacketParser<BaseHeader>;

}  // namespace

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::max(7, std::atoi(argv[1])) : 500;
    const std::string key(morvi::settings::kNodeBodyKey, sizeof(morvi::settings::kNodeBodyKey) - 1);
    const std::string iv = "0123456789abcdef";
    auto parser = std::make_shared<Parser>();
    parser->SetTransforms(EncryptBody, DecryptBody);

    struct Body {
        const char* label;
        std::size_t size;
    };
    const Body bodies[] = {{"0b", 0}, {"200b", 200}, {"4kib", 4096}, {"60kib", 61440}};
    int failures = 0;
    for (const Body& body : bodies) {
        std::string plain;
        for (std::size_t i = 0; i < body.size; ++i) plain.push_back(static_cast<char>('a' + i % 26));

        // One round trip first: the timings must be of frames that come back whole.
        auto probe = std::make_shared<BasePacket>(1000);
        probe->SetBody(plain);
        parser->Pack(probe);
        const auto back = parser->Unpack(probe->buffer.data(), probe->buffer.size());
        if (!back.second || back.second->GetBody() != plain) {
            std::fprintf(stderr, "nodeframebench: the %s frame does not come back\n", body.label);
            ++failures;
            continue;
        }
        const std::size_t frame_size = probe->buffer.size();
        std::vector<std::uint8_t> frame_bytes(frame_size, 0x5a);
        volatile std::uint32_t sink = 0;

        const bench::Figures f = bench::Measure(
            ms,
            [&] {
                auto packet = std::make_shared<BasePacket>(1000);
                packet->SetBody(plain);
                parser->Pack(packet);
                auto got = parser->Unpack(packet->buffer.data(), packet->buffer.size());
                sink = sink + static_cast<std::uint32_t>(got.first);
            },
            [&] {
                // Every frame needs storage of its own for its sealed and its opened body.
                std::string sealed, opened;
                morvi::safe::AesEncrypt(plain, key, iv, sealed);
                sink = sink + morvi::safe::Adler32(frame_bytes.data(), static_cast<std::int32_t>(frame_size - 4));
                sink = sink + morvi::safe::Adler32(frame_bytes.data(), static_cast<std::int32_t>(frame_size - 4));
                morvi::safe::AesDecrypt(sealed, key, iv, opened);
            });
        std::printf("bench nodeframe_%s: ours %.0f frames/s, bare %.0f frames/s, ratio %.2f\n", body.label,
                    1e6 / f.ours, 1e6 / f.peer, f.ours / f.peer);
    }
    return failures == 0 ? 0 : 1;
}
