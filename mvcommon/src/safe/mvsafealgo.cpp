/*
 * Implements the crypto object by chaining simpler routines: an MD5, scramble, MD5 string hash,
 * then an AES key and IV drawn from that hash, then AES-CBC with ciphertext stealing under them,
 * plus RC4 and a repeated SHA-1 hash. Every password operation passes through UnderPassword, which
 * derives the key and IV and hands them to AesEncryptRaw or AesDecryptRaw. The Text variants wrap
 * the byte variants in Base64. DeriveKeyIv reaches HashString through the virtual interface, so an
 * override of HashString changes every key derived.
 */
#include "safe/mvsafealgo.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "safe/aescts.h"
#include "safe/base64.h"
#include "safe/md5.h"
#include "safe/rc4.h"
#include "safe/sha1.h"
#include "base/sysfile.h"
#include "text/braceformat.h"

namespace morvi {
namespace safe {

namespace {

// Views the string's characters as unsigned bytes without copying; the pointer is valid only while
// s is unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Feeds the whole of text, in pieces that fit the routine's unsigned length.
int Sha1InputAll(Sha1Context* context, const std::string& text) {
    const uint8_t* bytes = Bytes(text);
    size_t left = text.size();
    // The do-while makes one call even for empty text, and Sha1Input accepts a length of 0 as
    // success. A text longer than UINT_MAX goes in as several pieces: UINT_MAX bytes, then the
    // rest.
    do {
        const unsigned piece =
            static_cast<unsigned>(std::min<size_t>(left, std::numeric_limits<unsigned>::max()));
        const int code = Sha1Input(context, bytes, piece);
        if (code != kSha1Success) {
            return code;
        }
        bytes += piece;
        left -= piece;
    } while (left > 0);
    return kSha1Success;
}

using RawAes = std::string (*)(const std::string& data, const uint8_t* key, const uint8_t* iv);

// The key and IV of the password, then one of the raw AES operations over the data.
std::string UnderPassword(MVSafeAlgo& algo, RawAes raw, const std::string& data,
                          const std::string& password) {
    // Sixteen bytes each, the AES-128 key and block size; DeriveKeyIv writes both in full before
    // raw reads them.
    uint8_t key[16];
    uint8_t iv[16];
    algo.DeriveKeyIv(password, key, iv);
    return raw(data, key, iv);
}

}  // namespace

// A function-local static: C++ initializes it once even when threads race to the first call, and
// it lives until the program exits.
MVSafeAlgo& MVSafeAlgo::Instance() {
    static MVSafeAlgo instance;
    return instance;
}

void MVSafeAlgo::ScrambleBytes(uint8_t* out, const uint8_t* in, int32_t n) {
    if (n <= 0) {
        return;
    }
    // All of in is copied into this separate buffer before out is written, which is why out may be
    // the same array as in.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
    if (!work) {
        return;
    }
    // Swaps each pair of bytes, and an odd last byte stays where it is. Example: n = 3 and in
    // {0x12,0x34,0x56} give work {0x34,0x12,0x56}.
    for (int32_t i = 0; i < n; i += 2) {
        if (i + 1 < n) {
            work[i] = in[i + 1];
            work[i + 1] = in[i];
        } else {
            work[i] = in[i];
        }
    }
    uint8_t counter = 1;
    for (int32_t i = 0; i < n; ++i) {
        // Continuing the example, the nibble swap gives {0x43,0x21,0x65}, and XOR with 1, 2, 3
        // gives {0x42,0x23,0x66}.
        const uint8_t b = static_cast<uint8_t>((work[i] << 4) | (work[i] >> 4));
        // The uint8_t counter wraps from 255 to 0 and is put back to 1, so the XOR values repeat
        // every 255 bytes and are never 0.
        if (counter == 0) {
            counter = 1;
        }
        out[i] = static_cast<uint8_t>(b ^ counter);
        ++counter;
    }
}

std::string MVSafeAlgo::HashString(const std::string& text) {
    if (text.empty()) {
        return std::string();
    }
    // first is the 32 hex characters of the text's MD5. Those characters are scrambled as bytes,
    // and the MD5 of the 32 scrambled bytes is the result.
    const std::string first = Md5(Bytes(text), text.size()).ToString();
    // The array is zero-filled and the length is capped at 32, so the scramble never reads past
    // first or writes past the array.
    uint8_t scrambled[32] = {};
    ScrambleBytes(scrambled, Bytes(first),
                  static_cast<int32_t>(std::min<size_t>(first.size(), sizeof scrambled)));
    return Md5(scrambled, sizeof scrambled).ToString();
}

std::string MVSafeAlgo::HashFile(const std::string& path) { return HashString(ReadSysFileToString(path)); }

// An empty password hashes to an empty text, which has no characters to take: the key and IV
// then stay zero bytes, as do the places a shorter hash (of an override) leaves unfilled, so the
// result never depends on memory outside the hash.
void MVSafeAlgo::DeriveKeyIv(const std::string& password, uint8_t key[16], uint8_t iv[16]) {
    std::memset(key, 0, 16);
    std::memset(iv, 0, 16);
    const std::string h = HashString(password);
    const size_t length = h.size();
    // With the usual 32-character hash, the key is h[0] to h[15].
    for (size_t i = 0; i < 16 && i < length; ++i) {
        key[i] = static_cast<uint8_t>(h[i]);
    }
    // h[length - 4], h[length - 5], ... down to index 1 at the lowest.
    if (length >= 5) {
        // For a length of 32, the IV is h[28], h[27], ... h[13]: sixteen bytes, and the index
        // stops well above 1.
        size_t index = length - 4;
        for (size_t i = 0; i < 16 && index >= 1; ++i, --index) {
            iv[i] = static_cast<uint8_t>(h[index]);
        }
    }
}

std::string MVSafeAlgo::AesEncryptRaw(const std::string& data, const uint8_t key[16], const uint8_t iv[16]) {
    std::string out;
    AesCbcCtsEncrypt(data, key, iv, out);
    return out;
}

std::string MVSafeAlgo::AesDecryptRaw(const std::string& data, const uint8_t key[16], const uint8_t iv[16]) {
    std::string out;
    AesCbcCtsDecrypt(data, key, iv, out);
    return out;
}

std::string MVSafeAlgo::EncryptWithSalt(const std::string& data, const std::string& password,
                                        const std::string& salt) {
    // The salt is appended to the password before hashing, so password "ab" with salt "c" gives
    // the same key and IV as password "abc". Unlike Encrypt, this does not check for empty data.
    return UnderPassword(*this, AesEncryptRaw, data, password + salt);
}

std::string MVSafeAlgo::EncryptSalted(const std::string& data, const std::string& password,
                                      std::string& salt) {
    // The salt is the time-stamp counter read at this moment, written in decimal.
    const std::string fresh = FormatString("{0}", static_cast<uint64_t>(__rdtsc()));
    // The salt reaches the caller only after the encryption: the caller's salt string may be the
    // data or the password itself.
    std::string result = EncryptWithSalt(data, password, fresh);
    salt = fresh;
    return result;
}

std::string MVSafeAlgo::DecryptSalted(const std::string& data, const std::string& password,
                                      const std::string& salt) {
    return UnderPassword(*this, AesDecryptRaw, data, password + salt);
}

std::string MVSafeAlgo::Encrypt(const std::string& data, const std::string& password) {
    // Returns "" before any key is derived.
    if (data.empty()) {
        return std::string();
    }
    return UnderPassword(*this, AesEncryptRaw, data, password);
}

std::string MVSafeAlgo::EncryptToText(const std::string& data, const std::string& password) {
    if (data.empty()) {
        return std::string();
    }
    return Base64Encode(Encrypt(data, password));
}

std::string MVSafeAlgo::Decrypt(const std::string& data, const std::string& password) {
    if (data.empty()) {
        return std::string();
    }
    return UnderPassword(*this, AesDecryptRaw, data, password);
}

std::string MVSafeAlgo::DecryptFromText(const std::string& text, const std::string& password) {
    if (text.empty()) {
        return std::string();
    }
    // When the decode yields no bytes, Decrypt's empty-data check returns "".
    return Decrypt(Base64Decode(text), password);
}

std::string MVSafeAlgo::EncryptSaltedToText(const std::string& data, const std::string& password,
                                            std::string& salt) {
    return Base64Encode(EncryptSalted(data, password, salt));
}

std::string MVSafeAlgo::DecryptSaltedFromText(const std::string& text, const std::string& password,
                                              const std::string& salt) {
    return DecryptSalted(Base64Decode(text), password, salt);
}

std::string MVSafeAlgo::Rc4WithHashedKey(const std::string& data, const std::string& key) {
    // A non-empty key becomes a 32-character RC4 key. An empty key hashes to "", which per rc4.h
    // leaves the data unchanged.
    return Rc4ToString(data, HashString(key));
}

void MVSafeAlgo::Rc4(std::string& data, const std::string& key) { Rc4InPlace(data, key); }

std::string MVSafeAlgo::HashStringSha1(const std::string& text) { return Sha1DoubleHashHex(text); }

std::string MVSafeAlgo::Sha1RepeatedHex(const std::string& text, int count) {
    Sha1Context context;
    if (Sha1Reset(&context) != kSha1Success) {
        return std::string();
    }
    // A count of 0 or less feeds nothing, giving the SHA-1 of the empty message.
    for (int i = 0; i < count; ++i) {
        // Feeding stops at the first failing piece; Sha1Result then reports any error the context
        // holds, which gives "".
        if (Sha1InputAll(&context, text) != kSha1Success) {
            break;
        }
    }
    uint8_t digest[kSha1HashSize];
    if (Sha1Result(&context, digest) != kSha1Success) {
        return std::string();
    }
    return Sha1ToHex(digest, sizeof digest);
}

std::string MVSafeAlgo::Sha1DoubleHashHex(const std::string& text) {
    // first is 40 hex characters. substr(3, 16) takes characters 3 to 18, and those are hashed 40
    // times over for the final 40-character result.
    const std::string first = Sha1RepeatedHex(text, 60);
    if (first.empty()) {
        return std::string();
    }
    return Sha1RepeatedHex(first.substr(3, 16), 40);
}

}  // namespace safe
}  // namespace morvi
