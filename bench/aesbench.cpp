// The table AES against CNG AES-128-CBC on 16 KiB, in processor cycles per byte from the
// time-stamp counter: our blocks chained as CBC (encrypt and decrypt), and the ciphertext-stealing
// mode over the same data, each against BCryptEncrypt/BCryptDecrypt with provider and key kept
// open and a fresh IV copy per call. Each figure is the best of several rounds, ours and the peer
// taking turns so that a busy moment of the machine hits both alike. Both sides must agree on the
// CBC ciphertext, and every timed operation must give its input back, before anything is measured.
//
// usage: aesbench [rounds, default 40]
#include <windows.h>
#include <bcrypt.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "safe/aes.h"
#include "safe/aescts.h"

namespace {

using morvi::safe::AesContext;

constexpr size_t kSize = 16 * 1024;
constexpr int kCallsPerRound = 8;

struct AlgorithmOwner {
    BCRYPT_ALG_HANDLE handle = nullptr;
    AlgorithmOwner() = default;
    AlgorithmOwner(const AlgorithmOwner&) = delete;
    AlgorithmOwner& operator=(const AlgorithmOwner&) = delete;
    ~AlgorithmOwner() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct KeyOwner {
    BCRYPT_KEY_HANDLE handle = nullptr;
    KeyOwner() = default;
    KeyOwner(const KeyOwner&) = delete;
    KeyOwner& operator=(const KeyOwner&) = delete;
    ~KeyOwner() {
        if (handle) BCryptDestroyKey(handle);
    }
};

// The provider outlives its key: members are destroyed in reverse order.
struct CngAes {
    AlgorithmOwner algorithm;
    KeyOwner key;

    bool Open(const uint8_t* key_bytes) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_AES_ALGORITHM,
                                                        MS_PRIMITIVE_PROVIDER, 0)))
            return false;
        if (!BCRYPT_SUCCESS(
                BCryptSetProperty(algorithm.handle, BCRYPT_CHAINING_MODE,
                                  reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                  sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
            return false;
        return BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm.handle, &key.handle, nullptr, 0,
                                                         const_cast<PUCHAR>(key_bytes), 16, 0));
    }

    // CNG rewrites the IV buffer it is given (Windows does, Wine does not): always a fresh copy.
    bool Encrypt(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* iv) {
        uint8_t iv_copy[16];
        std::memcpy(iv_copy, iv, 16);
        ULONG written = 0;
        return BCRYPT_SUCCESS(BCryptEncrypt(key.handle, const_cast<PUCHAR>(in), static_cast<ULONG>(n),
                                            nullptr, iv_copy, 16, out, static_cast<ULONG>(n), &written, 0)) &&
               written == n;
    }

    bool Decrypt(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* iv) {
        uint8_t iv_copy[16];
        std::memcpy(iv_copy, iv, 16);
        ULONG written = 0;
        return BCRYPT_SUCCESS(BCryptDecrypt(key.handle, const_cast<PUCHAR>(in), static_cast<ULONG>(n),
                                            nullptr, iv_copy, 16, out, static_cast<ULONG>(n), &written, 0)) &&
               written == n;
    }
};

void TableCbcEncrypt(const AesContext& context, const uint8_t* in, uint8_t* out, size_t n,
                     const uint8_t* iv) {
    const uint8_t* prev = iv;
    uint8_t block[16];
    for (size_t k = 0; k < n; k += 16) {
        for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(in[k + i] ^ prev[i]);
        morvi::safe::AesEncryptBlock(block, out + k, &context);
        prev = out + k;
    }
}

void TableCbcDecrypt(const AesContext& context, const uint8_t* in, uint8_t* out, size_t n,
                     const uint8_t* iv) {
    const uint8_t* prev = iv;
    uint8_t block[16];
    for (size_t k = 0; k < n; k += 16) {
        morvi::safe::AesDecryptBlock(in + k, block, &context);
        for (int i = 0; i < 16; ++i) out[k + i] = static_cast<uint8_t>(block[i] ^ prev[i]);
        prev = in + k;
    }
}

// Cycles per byte of one round: kCallsPerRound calls over the buffer.
template <typename Body>
double Round(Body& body) {
    const uint64_t start = __rdtsc();
    for (int i = 0; i < kCallsPerRound; ++i) body();
    const uint64_t end = __rdtsc();
    return static_cast<double>(end - start) / (static_cast<double>(kCallsPerRound) * kSize);
}

template <typename OurBody, typename PeerBody>
void Report(const char* name, int rounds, OurBody ours, PeerBody peer) {
    ours();  // warm the caches and the tables
    peer();
    double best_ours = 1e30, best_peer = 1e30;
    for (int r = 0; r < rounds; ++r) {
        best_ours = std::min(best_ours, Round(ours));
        best_peer = std::min(best_peer, Round(peer));
    }
    std::printf("bench %s: ours %.2f cycles/byte, cng %.2f cycles/byte, ratio %.2f\n", name, best_ours,
                best_peer, best_ours / best_peer);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(0x2B + 7 * i);
        iv[i] = static_cast<uint8_t>(0xA0 + i);
    }
    std::vector<uint8_t> plain(kSize), ours(kSize), theirs(kSize);
    uint32_t x = 0x12345678;
    for (auto& b : plain) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }

    AesContext enc, dec;
    morvi::safe::AesEncryptKey(key, 16, &enc);
    morvi::safe::AesDecryptKey(key, 16, &dec);
    CngAes cng;
    if (!cng.Open(key)) {
        std::fprintf(stderr, "aesbench: CNG AES-CBC unavailable\n");
        return 1;
    }

    TableCbcEncrypt(enc, plain.data(), ours.data(), kSize, iv);
    if (!cng.Encrypt(plain.data(), theirs.data(), kSize, iv) || ours != theirs) {
        std::fprintf(stderr, "aesbench: table AES-CBC and CNG disagree\n");
        return 1;
    }
    const std::vector<uint8_t> cipher = ours;
    std::vector<uint8_t> back(kSize);
    TableCbcDecrypt(dec, cipher.data(), back.data(), kSize, iv);
    if (back != plain) {
        std::fprintf(stderr, "aesbench: table AES-CBC does not decrypt its own ciphertext\n");
        return 1;
    }
    if (!cng.Decrypt(cipher.data(), theirs.data(), kSize, iv) || theirs != plain) {
        std::fprintf(stderr, "aesbench: CNG does not decrypt the CBC ciphertext\n");
        return 1;
    }

    Report(
        "aes_cbc_16k_encrypt", rounds, [&] { TableCbcEncrypt(enc, plain.data(), ours.data(), kSize, iv); },
        [&] { cng.Encrypt(plain.data(), theirs.data(), kSize, iv); });
    Report(
        "aes_cbc_16k_decrypt", rounds, [&] { TableCbcDecrypt(dec, cipher.data(), ours.data(), kSize, iv); },
        [&] { cng.Decrypt(cipher.data(), theirs.data(), kSize, iv); });

    // The stealing mode builds its schedule anew on each call and copies into a string, as its
    // callers see it; 16 KiB of data plus one odd byte exercises the stolen tail too.
    const std::string data(reinterpret_cast<const char*>(plain.data()), kSize);
    const std::string odd = data.substr(0, kSize - 1);
    std::string out, round_trip;
    out.reserve(kSize + 16);
    round_trip.reserve(kSize + 16);
    morvi::safe::AesCbcCtsEncrypt(data, key, iv, out);
    if (out.compare(16, std::string::npos, reinterpret_cast<const char*>(cipher.data()), kSize) != 0) {
        std::fprintf(stderr, "aesbench: stealing mode of whole blocks is not plain CBC\n");
        return 1;
    }
    for (const std::string* text : {&data, &odd}) {
        morvi::safe::AesCbcCtsEncrypt(*text, key, iv, out);
        morvi::safe::AesCbcCtsDecrypt(out, key, nullptr, round_trip);
        if (round_trip != *text) {
            std::fprintf(stderr, "aesbench: stealing mode does not decrypt its own ciphertext\n");
            return 1;
        }
    }
    Report(
        "aes_cts_16k_encrypt", rounds, [&] { morvi::safe::AesCbcCtsEncrypt(data, key, iv, out); },
        [&] { cng.Encrypt(plain.data(), theirs.data(), kSize, iv); });
    Report(
        "aes_cts_16k_minus1_encrypt", rounds, [&] { morvi::safe::AesCbcCtsEncrypt(odd, key, iv, out); },
        [&] { cng.Encrypt(plain.data(), theirs.data(), kSize, iv); });
    morvi::safe::AesCbcCtsEncrypt(data, key, iv, out);
    Report(
        "aes_cts_16k_decrypt", rounds, [&] { morvi::safe::AesCbcCtsDecrypt(out, key, nullptr, round_trip); },
        [&] { cng.Decrypt(cipher.data(), theirs.data(), kSize, iv); });
    return 0;
}
