#include "safe/aes.h"

#include <cstring>

namespace morvi {
namespace safe {
namespace {

// The tables are built at compile time from the field arithmetic that defines the S-box, so no
// hand-copied constant can be wrong; they end up as read-only data.
struct Tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t enc[4][256];       // inner encryption rounds: SubBytes + MixColumns, rotated by 0/8/16/24
    uint32_t enc_last[4][256];  // last encryption round: SubBytes alone, in byte lanes 0..3
    uint32_t dec[4][256];       // inner decryption rounds: InvSubBytes + InvMixColumns
    uint32_t dec_last[4][256];  // last decryption round: InvSubBytes alone
    uint32_t rcon[10];
};

constexpr uint8_t Xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) r ^= a;
        a = Xtime(a);
        b = static_cast<uint8_t>(b >> 1);
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

constexpr uint32_t Ror32(uint32_t v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return static_cast<uint32_t>(b0) << 24 | static_cast<uint32_t>(b1) << 16 |
           static_cast<uint32_t>(b2) << 8 | b3;
}

constexpr Tables MakeTables() {
    Tables t{};
    // Powers of the generator 3 give every non-zero element; its inverse is the power 255 - log.
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = p;
        log[p] = static_cast<uint8_t>(i);
        p = static_cast<uint8_t>(p ^ Xtime(p));
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        const uint8_t s =
            static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint8_t si = t.inv_sbox[x];
        const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        const uint32_t d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
        for (int r = 0; r < 4; ++r) {
            t.enc[r][x] = Ror32(e, 8 * r);
            t.dec[r][x] = Ror32(d, 8 * r);
            t.enc_last[r][x] = static_cast<uint32_t>(s) << (24 - 8 * r);
            t.dec_last[r][x] = static_cast<uint32_t>(si) << (24 - 8 * r);
        }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = static_cast<uint32_t>(rc) << 24;
        rc = Xtime(rc);
    }
    return t;
}

constexpr Tables kTables = MakeTables();

static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.inv_sbox[0x63] == 0x00,
              "S-box of the standard");
static_assert(kTables.rcon[9] == 0x36000000u, "round constants of the standard");

constexpr const uint32_t (&TE0)[256] = kTables.enc[0];
constexpr const uint32_t (&TE1)[256] = kTables.enc[1];
constexpr const uint32_t (&TE2)[256] = kTables.enc[2];
constexpr const uint32_t (&TE3)[256] = kTables.enc[3];
constexpr const uint32_t (&TL0)[256] = kTables.enc_last[0];
constexpr const uint32_t (&TL1)[256] = kTables.enc_last[1];
constexpr const uint32_t (&TL2)[256] = kTables.enc_last[2];
constexpr const uint32_t (&TL3)[256] = kTables.enc_last[3];
constexpr const uint32_t (&TD0)[256] = kTables.dec[0];
constexpr const uint32_t (&TD1)[256] = kTables.dec[1];
constexpr const uint32_t (&TD2)[256] = kTables.dec[2];
constexpr const uint32_t (&TD3)[256] = kTables.dec[3];
constexpr const uint32_t (&DL0)[256] = kTables.dec_last[0];
constexpr const uint32_t (&DL1)[256] = kTables.dec_last[1];
constexpr const uint32_t (&DL2)[256] = kTables.dec_last[2];
constexpr const uint32_t (&DL3)[256] = kTables.dec_last[3];

// Blocks are byte strings; the words are read and written big-endian byte by byte, whatever the
// machine's order or the buffer's alignment.
inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint8_t B0(uint32_t v) { return static_cast<uint8_t>(v >> 24); }
inline uint8_t B1(uint32_t v) { return static_cast<uint8_t>(v >> 16); }
inline uint8_t B2(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t B3(uint32_t v) { return static_cast<uint8_t>(v); }

// SubWord(RotWord(w)) and SubWord(w) of the key expansion, through the last-round tables.
inline uint32_t SubRotWord(uint32_t w) { return TL0[B1(w)] ^ TL1[B2(w)] ^ TL2[B3(w)] ^ TL3[B0(w)]; }
inline uint32_t SubWord(uint32_t w) { return TL0[B0(w)] ^ TL1[B1(w)] ^ TL2[B2(w)] ^ TL3[B3(w)]; }

uint8_t RoundByte(const AesContext* context) { return reinterpret_cast<const uint8_t*>(&context->info)[0]; }

bool Usable(const AesContext* context) {
    const uint8_t r = RoundByte(context);
    return r == 160 || r == 192 || r == 224;
}

int KeyBytes(int key_length) {
    switch (key_length) {
        case 16:
        case 128:
            return 16;
        case 24:
        case 192:
            return 24;
        case 32:
        case 256:
            return 32;
        default:
            return 0;
    }
}

void SetRounds(AesContext* context, int rounds) {
    context->info = 0;
    reinterpret_cast<uint8_t*>(&context->info)[0] = static_cast<uint8_t>(16 * rounds);
}

void Expand128(const uint8_t* key, uint32_t* rk) {
    rk[0] = Load32(key);
    rk[1] = Load32(key + 4);
    rk[2] = Load32(key + 8);
    rk[3] = Load32(key + 12);
    for (int i = 0; i < 10; ++i, rk += 4) {
        rk[4] = rk[0] ^ SubRotWord(rk[3]) ^ kTables.rcon[i];
        rk[5] = rk[1] ^ rk[4];
        rk[6] = rk[2] ^ rk[5];
        rk[7] = rk[3] ^ rk[6];
    }
}

void Expand192(const uint8_t* key, uint32_t* rk) {
    for (int i = 0; i < 6; ++i) rk[i] = Load32(key + 4 * i);
    for (int i = 0;; ++i, rk += 6) {
        rk[6] = rk[0] ^ SubRotWord(rk[5]) ^ kTables.rcon[i];
        rk[7] = rk[1] ^ rk[6];
        rk[8] = rk[2] ^ rk[7];
        rk[9] = rk[3] ^ rk[8];
        if (i == 7) break;  // 52 words: 13 round keys
        rk[10] = rk[4] ^ rk[9];
        rk[11] = rk[5] ^ rk[10];
    }
}

void Expand256(const uint8_t* key, uint32_t* rk) {
    for (int i = 0; i < 8; ++i) rk[i] = Load32(key + 4 * i);
    for (int i = 0;; ++i, rk += 8) {
        rk[8] = rk[0] ^ SubRotWord(rk[7]) ^ kTables.rcon[i];
        rk[9] = rk[1] ^ rk[8];
        rk[10] = rk[2] ^ rk[9];
        rk[11] = rk[3] ^ rk[10];
        if (i == 6) break;  // 60 words: 15 round keys
        rk[12] = rk[4] ^ SubWord(rk[11]);
        rk[13] = rk[5] ^ rk[12];
        rk[14] = rk[6] ^ rk[13];
        rk[15] = rk[7] ^ rk[14];
    }
}

// Expands into the context; the key length was checked by the caller.
int BuildEncryption(const uint8_t* key, int bytes, AesContext* context) {
    std::memset(context->round_keys, 0, sizeof context->round_keys);
    int rounds = 0;
    switch (bytes) {
        case 16:
            Expand128(key, context->round_keys);
            rounds = 10;
            break;
        case 24:
            Expand192(key, context->round_keys);
            rounds = 12;
            break;
        default:
            Expand256(key, context->round_keys);
            rounds = 14;
            break;
    }
    SetRounds(context, rounds);
    return rounds;
}

}  // namespace

int AesEncryptKey(const uint8_t* key, int key_length, AesContext* context) {
    const int bytes = KeyBytes(key_length);
    if (bytes == 0 || key == nullptr || context == nullptr) return 1;
    BuildEncryption(key, bytes, context);
    return 0;
}

int AesDecryptKey(const uint8_t* key, int key_length, AesContext* context) {
    const int bytes = KeyBytes(key_length);
    if (bytes == 0 || key == nullptr || context == nullptr) return 1;
    const int rounds = BuildEncryption(key, bytes, context);
    uint32_t* rk = context->round_keys;
    // Equivalent inverse cipher: the round keys in reverse order ...
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    }
    // ... and InvMixColumns on all but the first and last (S-box first: the tables hold InvSubBytes).
    for (int i = 4; i < 4 * rounds; ++i) {
        const uint32_t w = rk[i];
        rk[i] = TD0[kTables.sbox[B0(w)]] ^ TD1[kTables.sbox[B1(w)]] ^ TD2[kTables.sbox[B2(w)]] ^
                TD3[kTables.sbox[B3(w)]];
    }
    return 0;
}

// One inner round each way, from state a into state b under the four words at k.
#define QS_AES_ENC_ROUND(b, a, k)                                                  \
    b##0 = TE0[B0(a##0)] ^ TE1[B1(a##1)] ^ TE2[B2(a##2)] ^ TE3[B3(a##3)] ^ (k)[0]; \
    b##1 = TE0[B0(a##1)] ^ TE1[B1(a##2)] ^ TE2[B2(a##3)] ^ TE3[B3(a##0)] ^ (k)[1]; \
    b##2 = TE0[B0(a##2)] ^ TE1[B1(a##3)] ^ TE2[B2(a##0)] ^ TE3[B3(a##1)] ^ (k)[2]; \
    b##3 = TE0[B0(a##3)] ^ TE1[B1(a##0)] ^ TE2[B2(a##1)] ^ TE3[B3(a##2)] ^ (k)[3]

#define QS_AES_DEC_ROUND(b, a, k)                                                  \
    b##0 = TD0[B0(a##0)] ^ TD1[B1(a##3)] ^ TD2[B2(a##2)] ^ TD3[B3(a##1)] ^ (k)[0]; \
    b##1 = TD0[B0(a##1)] ^ TD1[B1(a##0)] ^ TD2[B2(a##3)] ^ TD3[B3(a##2)] ^ (k)[1]; \
    b##2 = TD0[B0(a##2)] ^ TD1[B1(a##1)] ^ TD2[B2(a##0)] ^ TD3[B3(a##3)] ^ (k)[2]; \
    b##3 = TD0[B0(a##3)] ^ TD1[B1(a##2)] ^ TD2[B2(a##1)] ^ TD3[B3(a##0)] ^ (k)[3]

int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context) {
    if (context == nullptr || !Usable(context)) return 1;
    const uint8_t rounds = RoundByte(context) >> 4;
    const uint32_t* rk = context->round_keys;
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    // The extra rounds of the longer keys come first, so the last ten always use the same offsets.
    if (rounds == 14) {
        QS_AES_ENC_ROUND(t, s, rk + 4);
        QS_AES_ENC_ROUND(s, t, rk + 8);
        rk += 8;
    }
    if (rounds >= 12) {
        QS_AES_ENC_ROUND(t, s, rk + 4);
        QS_AES_ENC_ROUND(s, t, rk + 8);
        rk += 8;
    }
    QS_AES_ENC_ROUND(t, s, rk + 4);
    QS_AES_ENC_ROUND(s, t, rk + 8);
    QS_AES_ENC_ROUND(t, s, rk + 12);
    QS_AES_ENC_ROUND(s, t, rk + 16);
    QS_AES_ENC_ROUND(t, s, rk + 20);
    QS_AES_ENC_ROUND(s, t, rk + 24);
    QS_AES_ENC_ROUND(t, s, rk + 28);
    QS_AES_ENC_ROUND(s, t, rk + 32);
    QS_AES_ENC_ROUND(t, s, rk + 36);
    rk += 40;
    Store32(out, TL0[B0(t0)] ^ TL1[B1(t1)] ^ TL2[B2(t2)] ^ TL3[B3(t3)] ^ rk[0]);
    Store32(out + 4, TL0[B0(t1)] ^ TL1[B1(t2)] ^ TL2[B2(t3)] ^ TL3[B3(t0)] ^ rk[1]);
    Store32(out + 8, TL0[B0(t2)] ^ TL1[B1(t3)] ^ TL2[B2(t0)] ^ TL3[B3(t1)] ^ rk[2]);
    Store32(out + 12, TL0[B0(t3)] ^ TL1[B1(t0)] ^ TL2[B2(t1)] ^ TL3[B3(t2)] ^ rk[3]);
    return 0;
}

int AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context) {
    if (context == nullptr || !Usable(context)) return 1;
    const uint8_t rounds = RoundByte(context) >> 4;
    const uint32_t* rk = context->round_keys;
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    if (rounds == 14) {
        QS_AES_DEC_ROUND(t, s, rk + 4);
        QS_AES_DEC_ROUND(s, t, rk + 8);
        rk += 8;
    }
    if (rounds >= 12) {
        QS_AES_DEC_ROUND(t, s, rk + 4);
        QS_AES_DEC_ROUND(s, t, rk + 8);
        rk += 8;
    }
    QS_AES_DEC_ROUND(t, s, rk + 4);
    QS_AES_DEC_ROUND(s, t, rk + 8);
    QS_AES_DEC_ROUND(t, s, rk + 12);
    QS_AES_DEC_ROUND(s, t, rk + 16);
    QS_AES_DEC_ROUND(t, s, rk + 20);
    QS_AES_DEC_ROUND(s, t, rk + 24);
    QS_AES_DEC_ROUND(t, s, rk + 28);
    QS_AES_DEC_ROUND(s, t, rk + 32);
    QS_AES_DEC_ROUND(t, s, rk + 36);
    rk += 40;
    Store32(out, DL0[B0(t0)] ^ DL1[B1(t3)] ^ DL2[B2(t2)] ^ DL3[B3(t1)] ^ rk[0]);
    Store32(out + 4, DL0[B0(t1)] ^ DL1[B1(t0)] ^ DL2[B2(t3)] ^ DL3[B3(t2)] ^ rk[1]);
    Store32(out + 8, DL0[B0(t2)] ^ DL1[B1(t1)] ^ DL2[B2(t0)] ^ DL3[B3(t3)] ^ rk[2]);
    Store32(out + 12, DL0[B0(t3)] ^ DL1[B1(t2)] ^ DL2[B2(t1)] ^ DL3[B3(t0)] ^ rk[3]);
    return 0;
}

#undef QS_AES_ENC_ROUND
#undef QS_AES_DEC_ROUND

}  // namespace safe
}  // namespace morvi
