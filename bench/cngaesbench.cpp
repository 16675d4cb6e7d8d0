// Cost of AesEncrypt/AesDecrypt, which open the provider and build the key on every call, against
// the same CNG work with provider and key kept open across calls: the ratio is the price of the
// reopening. Bodies of 0 B, 100 B, 1 KiB and 8 KiB, AES-128-CBC with padding as the node link
// uses it. The first argument gives the milliseconds per measurement (default 500).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/benchtiming.h"
#include "safe/cngaes.h"

namespace {

// Provider and key opened once; each call does the rest of what AesEncrypt/AesDecrypt do.
class KeptCng {
public:
    KeptCng(const std::string& key) {
        if (BCryptOpenAlgorithmProvider(&m_provider, BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0) < 0 ||
            BCryptSetProperty(m_provider, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0) < 0 ||
            BCryptGenerateSymmetricKey(m_provider, &m_key, nullptr, 0,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                       static_cast<ULONG>(key.size()), 0) < 0) {
            std::fprintf(stderr, "cngaesbench: CNG set-up failed\n");
            std::exit(1);
        }
    }
    ~KeptCng() {
        if (m_key) BCryptDestroyKey(m_key);
        if (m_provider) BCryptCloseAlgorithmProvider(m_provider, 0);
    }

    bool Crypt(bool encrypt, const std::string& data, const std::string& iv, std::string& out) {
        UCHAR block[16];
        std::memcpy(block, iv.data(), sizeof(block));  // Windows writes the chain value back
        PUCHAR input = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
        const ULONG length = static_cast<ULONG>(data.size());
        auto run = [&](PUCHAR output, ULONG size, ULONG* result) {
            return encrypt ? BCryptEncrypt(m_key, input, length, nullptr, block, sizeof(block), output, size,
                                           result, BCRYPT_BLOCK_PADDING)
                           : BCryptDecrypt(m_key, input, length, nullptr, block, sizeof(block), output, size,
                                           result, BCRYPT_BLOCK_PADDING);
        };
        ULONG size = 0;
        if (run(nullptr, 0, &size) < 0) return false;
        PUCHAR output = static_cast<PUCHAR>(HeapAlloc(GetProcessHeap(), 0, size));
        if (!output) return false;
        ULONG produced = 0;
        const bool ok = run(output, size, &produced) >= 0;
        if (ok) out.assign(reinterpret_cast<const char*>(output), produced);
        HeapFree(GetProcessHeap(), 0, output);
        return ok;
    }

private:
    BCRYPT_ALG_HANDLE m_provider = nullptr;
    BCRYPT_KEY_HANDLE m_key = nullptr;
};

void Report(const char* name, const bench::Figures& f) {
    std::printf("bench %s: ours %.3f us/call, cng_kept %.3f us/call, ratio %.2f\n", name, f.ours, f.peer,
                f.ours / f.peer);
    std::printf("  %s calls/s: ours %.0f, cng_kept %.0f\n", name, 1e6 / f.ours, 1e6 / f.peer);
}

}  // namespace

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::max(7, std::atoi(argv[1])) : 500;
    const std::string key(16, '\x5a');
    const std::string iv = "0123456789abcdef";
    KeptCng kept(key);

    struct Body {
        const char* label;
        size_t size;
    };
    const Body bodies[] = {{"0b", 0}, {"100b", 100}, {"1kib", 1024}, {"8kib", 8192}};
    int failures = 0;
    for (const Body& body : bodies) {
        std::string plain;
        for (size_t i = 0; i < body.size; ++i) plain.push_back(static_cast<char>(i * 13));
        // Both sides must agree in both directions, or the timings would be of failing calls.
        std::string cipher, check, ours_back, kept_back, out;
        if (!morvi::safe::AesEncrypt(plain, key, iv, cipher) || !kept.Crypt(true, plain, iv, check) ||
            check != cipher || !morvi::safe::AesDecrypt(cipher, key, iv, ours_back) || ours_back != plain ||
            !kept.Crypt(false, cipher, iv, kept_back) || kept_back != plain) {
            std::fprintf(stderr, "cngaesbench: the two sides disagree on %s\n", body.label);
            ++failures;
            continue;
        }
        const std::string enc_name = std::string("cng_encrypt_") + body.label;
        Report(enc_name.c_str(), bench::Measure(
                                     ms, [&] { morvi::safe::AesEncrypt(plain, key, iv, out); },
                                     [&] { kept.Crypt(true, plain, iv, out); }));

        const std::string dec_name = std::string("cng_decrypt_") + body.label;
        Report(dec_name.c_str(), bench::Measure(
                                     ms, [&] { morvi::safe::AesDecrypt(cipher, key, iv, out); },
                                     [&] { kept.Crypt(false, cipher, iv, out); }));
    }
    return failures == 0 ? 0 : 1;
}
