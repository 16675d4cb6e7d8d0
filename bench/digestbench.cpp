// The checksum against zlib's adler32 on node-frame-sized and large buffers, and MD5 and SHA-1
// against the platform's CNG hashes on 16 KiB buffers. Each figure is the best of several rounds,
// ours and the peer taking turns so that a busy moment of the machine hits both alike.
// The first argument, if any, gives the milliseconds per figure (default 1400).
#include <windows.h>
#include <bcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchtiming.h"
#include "safe/adler32.h"
#include "safe/md5.h"
#include "safe/sha1.h"

namespace {

volatile uint32_t g_sink;

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = 0x12345678;
    for (auto& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// One CNG hash algorithm with its hash object buffer kept; a fresh hash per buffer.
class CngHash {
public:
    explicit CngHash(const wchar_t* algorithm) {
        if (BCryptOpenAlgorithmProvider(&m_provider, algorithm, nullptr, 0) != 0) {
            m_provider = nullptr;
            return;
        }
        DWORD size = 0, got = 0;
        BCryptGetProperty(m_provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof(size),
                          &got, 0);
        m_object.resize(size ? size : 1);
        BCryptGetProperty(m_provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&m_length),
                          sizeof(m_length), &got, 0);
    }
    ~CngHash() {
        if (m_provider) BCryptCloseAlgorithmProvider(m_provider, 0);
    }
    CngHash(const CngHash&) = delete;
    CngHash& operator=(const CngHash&) = delete;

    bool Ok() const { return m_provider != nullptr && m_length > 0 && m_length <= 64; }

    bool Hash(const uint8_t* data, size_t n, uint8_t* digest) {
        BCRYPT_HASH_HANDLE hash = nullptr;
        if (BCryptCreateHash(m_provider, &hash, m_object.data(), static_cast<ULONG>(m_object.size()), nullptr,
                             0, 0) != 0) {
            return false;
        }
        const bool ok = BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0) == 0 &&
                        BCryptFinishHash(hash, digest, m_length, 0) == 0;
        BCryptDestroyHash(hash);
        return ok;
    }

private:
    BCRYPT_ALG_HANDLE m_provider = nullptr;
    std::vector<uint8_t> m_object;
    DWORD m_length = 0;
};

void ReportAdler(const char* name, const bench::Figures& f) {
    std::printf("bench %s: ours %.3f us, zlib %.3f us, ratio %.3f\n", name, f.ours, f.peer, f.ours / f.peer);
    std::fflush(stdout);
}

// Time per unit of work is the inverse of the rate: the ratio is the peer's rate over ours.
void ReportRate(const char* name, size_t bytes, const bench::Figures& f) {
    const double ours = bytes / f.ours;  // bytes per microsecond = MB/s
    const double peer = bytes / f.peer;
    std::printf("bench %s: ours %.1f MB/s, cng %.1f MB/s, ratio %.3f\n", name, ours, peer, peer / ours);
    std::fflush(stdout);
}

int AdlerBench(int ms) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {{"adler32_64k", 64 << 10}, {"adler32_1m", 1 << 20}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> data = Data(c.size);
        const uint32_t ours = morvi::safe::Adler32(data.data(), static_cast<int32_t>(data.size()));
        const uint32_t peer = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
        if (ours != peer) {
            std::fprintf(stderr, "%s: checksum %08x, zlib %08x\n", c.name, ours, peer);
            return 1;
        }
        ReportAdler(
            c.name,
            bench::Measure(
                ms, [&] { g_sink = morvi::safe::Adler32(data.data(), static_cast<int32_t>(data.size())); },
                [&] {
                    g_sink = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
                }));
    }
    return 0;
}

int HashBench(int ms) {
    const std::vector<uint8_t> data = Data(16 << 10);
    CngHash md5(BCRYPT_MD5_ALGORITHM);
    CngHash sha1(BCRYPT_SHA1_ALGORITHM);
    if (!md5.Ok() || !sha1.Ok()) {
        std::fprintf(stderr, "CNG hash providers unavailable\n");
        return 1;
    }
    uint8_t ours[20], peer[20];

    std::memcpy(ours, morvi::safe::Md5(data.data(), data.size()).Digest(), 16);
    if (!md5.Hash(data.data(), data.size(), peer) || std::memcmp(ours, peer, 16) != 0) {
        std::fprintf(stderr, "md5 differs from CNG\n");
        return 1;
    }
    auto our_sha1 = [&](uint8_t* digest) {
        morvi::safe::Sha1Context context;
        morvi::safe::Sha1Reset(&context);
        morvi::safe::Sha1Input(&context, data.data(), static_cast<unsigned>(data.size()));
        morvi::safe::Sha1Result(&context, digest);
    };
    our_sha1(ours);
    if (!sha1.Hash(data.data(), data.size(), peer) || std::memcmp(ours, peer, 20) != 0) {
        std::fprintf(stderr, "sha1 differs from CNG\n");
        return 1;
    }

    uint8_t digest[20];
    ReportRate("md5_16k", data.size(),
               bench::Measure(
                   ms,
                   [&] {
                       morvi::safe::Md5 m(data.data(), data.size());
                       g_sink = m.Digest()[0];
                   },
                   [&] {
                       md5.Hash(data.data(), data.size(), digest);
                       g_sink = digest[0];
                   }));
    ReportRate("sha1_16k", data.size(),
               bench::Measure(
                   ms,
                   [&] {
                       our_sha1(digest);
                       g_sink = digest[0];
                   },
                   [&] {
                       sha1.Hash(data.data(), data.size(), digest);
                       g_sink = digest[0];
                   }));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::max(7, std::atoi(argv[1])) : 1400;
    if (AdlerBench(ms) != 0) return 1;
    return HashBench(ms);
}
