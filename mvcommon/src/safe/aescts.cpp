#include "safe/aescts.h"

#include <cstring>

#include "safe/aes.h"

namespace morvi {
namespace safe {
namespace {

constexpr size_t kBlock = 16;

inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n = kBlock) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

inline uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }
inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void Encrypt(const uint8_t* p, size_t n, const uint8_t* key, const uint8_t* iv, std::string& out) {
    AesContext context;
    AesEncryptKey(key, 128, &context);
    out.resize(n + kBlock);
    uint8_t* o = Bytes(out);
    uint8_t work[3 * kBlock];  // the block being formed, the previous ciphertext block, spare
    if (n < kBlock) {
        // Short data: IV[n..16) || P XOR IV[0..n) as one block, behind the first n IV bytes.
        std::memcpy(work, iv + n, kBlock - n);
        XorBlock(work + (kBlock - n), p, iv, n);
        std::memcpy(o, iv, n);
        AesEncryptBlock(work, o + n, &context);
        return;
    }
    const size_t m = n / kBlock;
    const size_t d = n % kBlock;
    std::memcpy(o, iv, kBlock);
    uint8_t* c = o + kBlock;
    const uint8_t* prev = iv;
    for (size_t k = 0; k < m; ++k) {
        XorBlock(work, p + k * kBlock, prev);
        AesEncryptBlock(work, c + k * kBlock, &context);
        prev = c + k * kBlock;
    }
    if (d == 0) return;
    // Steal: X := E((R || 0) XOR Cm) goes where Cm was, Cm's first d bytes go last.
    uint8_t* cm = c + (m - 1) * kBlock;
    std::memcpy(work + kBlock, cm, kBlock);
    std::memset(work, 0, kBlock);
    std::memcpy(work, p + m * kBlock, d);
    XorBlock(work, work, work + kBlock);
    AesEncryptBlock(work, cm, &context);
    std::memcpy(cm + kBlock, work + kBlock, d);
}

void Decrypt(const uint8_t* in, size_t length, const uint8_t* key, std::string& out) {
    if (length < kBlock) return;
    AesContext context;
    AesDecryptKey(key, 128, &context);
    out.resize(length - kBlock);
    if (length == kBlock) return;
    uint8_t* o = Bytes(out);
    uint8_t work[4 * kBlock];
    if (length < 2 * kBlock) {
        // V[0..p) then Y; D(Y) = V[p..16) || P XOR V[0..p).
        const size_t p = length - kBlock;
        AesDecryptBlock(in + p, work, &context);
        XorBlock(o, work + (kBlock - p), in, p);
        return;
    }
    const uint8_t* c = in + kBlock;
    const size_t n = length - kBlock;
    const size_t m = n / kBlock;
    const size_t d = n % kBlock;
    const size_t plain_blocks = d == 0 ? m : m - 1;  // blocks that decipher as plain CBC
    const uint8_t* prev = in;
    for (size_t k = 0; k < plain_blocks; ++k) {
        AesDecryptBlock(c + k * kBlock, work, &context);
        XorBlock(o + k * kBlock, work, prev);
        prev = c + k * kBlock;
    }
    if (d == 0) return;
    // X at block m-1, T (d bytes) after it: Q := D(X); R := Q[0..d) XOR T; Cm := T || Q[d..16).
    const uint8_t* x = c + (m - 1) * kBlock;
    const uint8_t* t = x + kBlock;
    uint8_t* q = work;
    uint8_t* cm = work + kBlock;
    uint8_t* pm = work + 2 * kBlock;
    AesDecryptBlock(x, q, &context);
    std::memcpy(cm, t, d);
    std::memcpy(cm + d, q + d, kBlock - d);
    AesDecryptBlock(cm, pm, &context);
    XorBlock(o + (m - 1) * kBlock + kBlock, q, t, d);
    XorBlock(o + (m - 1) * kBlock, pm, prev);
}

}  // namespace

void AesCbcCtsEncrypt(const std::string& data, const uint8_t key[16], const uint8_t iv[16],
                      std::string& out) {
    if (&data == &out) {
        const std::string copy(data);
        out.clear();
        Encrypt(Bytes(copy), copy.size(), key, iv, out);
        return;
    }
    out.clear();
    Encrypt(Bytes(data), data.size(), key, iv, out);
}

void AesCbcCtsDecrypt(const std::string& data, const uint8_t key[16], const uint8_t iv[16],
                      std::string& out) {
    (void)iv;
    if (&data == &out) {
        const std::string copy(data);
        out.clear();
        Decrypt(Bytes(copy), copy.size(), key, out);
        return;
    }
    out.clear();
    Decrypt(Bytes(data), data.size(), key, out);
}

}  // namespace safe
}  // namespace morvi
