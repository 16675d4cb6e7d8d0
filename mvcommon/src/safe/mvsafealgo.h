// The crypto library's one object: string and file hashes, password-based AES-128 with CBC
// ciphertext stealing (plain and salted, as bytes and as Base64 text), RC4 and a SHA-1 string hash.
//
// Every argument and result is a byte string (zero bytes allowed). No operation logs, throws for
// bad input or reports failure other than by its result (mostly an empty string).
#pragma once

#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

// Thirteen operations in a fixed slot order and nothing else: callers hold it through
// MVSafeAlgo::Instance and never delete it, so it has no virtual destructor.
class IMVSafeAlgo {
public:
    // 32 lower-case hex characters; "" for an empty text.
    virtual std::string HashString(const std::string& text) = 0;
    // HashString of the file's whole contents; "" for an unreadable or empty file.
    virtual std::string HashFile(const std::string& path) = 0;
    // IV-prefixed ciphertext, 16 bytes longer than data, under a salt taken from the time-stamp
    // counter; the salt's decimal text is written to salt.
    virtual std::string EncryptSalted(const std::string& data, const std::string& password,
                                      std::string& salt) = 0;
    virtual std::string DecryptSalted(const std::string& data, const std::string& password,
                                      const std::string& salt) = 0;
    // IV-prefixed ciphertext, 16 bytes longer than data; "" for empty data.
    virtual std::string Encrypt(const std::string& data, const std::string& password) = 0;
    // Base64 of Encrypt; "" for empty data.
    virtual std::string EncryptToText(const std::string& data, const std::string& password) = 0;
    // "" for empty data; a wrong password gives wrong bytes of the same length.
    virtual std::string Decrypt(const std::string& data, const std::string& password) = 0;
    // Decrypt of the Base64-decoded text; "" for an empty or invalid text.
    virtual std::string DecryptFromText(const std::string& text, const std::string& password) = 0;
    virtual std::string EncryptSaltedToText(const std::string& data, const std::string& password,
                                            std::string& salt) = 0;
    virtual std::string DecryptSaltedFromText(const std::string& text, const std::string& password,
                                              const std::string& salt) = 0;
    // RC4 over a copy of data keyed with the 32 characters of HashString(key), the keystream
    // started anew on every call: applying it twice gives the data back.
    virtual std::string Rc4WithHashedKey(const std::string& data, const std::string& key) = 0;
    // RC4 with the raw key bytes, in place.
    virtual void Rc4(std::string& data, const std::string& key) = 0;
    // 40 lower-case hex characters.
    virtual std::string HashStringSha1(const std::string& text) = 0;

protected:
    ~IMVSafeAlgo() = default;
};

// Stateless: any thread may call any operation at any time. The composite operations reach the
// others through the interface, so an override of one is seen by those built on it.
class MVSafeAlgo : public IMVSafeAlgo {
public:
    // The process-wide object, created on the first call (safe against concurrent first calls).
    static MVSafeAlgo& Instance();

    MVSafeAlgo() = default;

    std::string HashString(const std::string& text) override;
    std::string HashFile(const std::string& path) override;
    std::string EncryptSalted(const std::string& data, const std::string& password,
                              std::string& salt) override;
    std::string DecryptSalted(const std::string& data, const std::string& password,
                              const std::string& salt) override;
    std::string Encrypt(const std::string& data, const std::string& password) override;
    std::string EncryptToText(const std::string& data, const std::string& password) override;
    std::string Decrypt(const std::string& data, const std::string& password) override;
    std::string DecryptFromText(const std::string& text, const std::string& password) override;
    std::string EncryptSaltedToText(const std::string& data, const std::string& password,
                                    std::string& salt) override;
    std::string DecryptSaltedFromText(const std::string& text, const std::string& password,
                                      const std::string& salt) override;
    std::string Rc4WithHashedKey(const std::string& data, const std::string& key) override;
    void Rc4(std::string& data, const std::string& key) override;
    std::string HashStringSha1(const std::string& text) override;

    virtual ~MVSafeAlgo() = default;

    // What EncryptSalted does once its salt is chosen; also lets a caller that keeps its own salt
    // reproduce the salted ciphertext.
    std::string EncryptWithSalt(const std::string& data, const std::string& password,
                                const std::string& salt);

    // Keyless byte scramble of the string hash: pairs of bytes swapped, then each byte's nibbles
    // exchanged and XORed with a counter running 1..255, 1..255, ... Writes n bytes (nothing for
    // n <= 0); out may be in. Leaves out as it was when no work buffer can be had.
    static void ScrambleBytes(uint8_t* out, const uint8_t* in, int32_t n);

    // The AES-128 key and IV for a password: the ASCII codes of the first 16 characters of
    // HashString(password), and of 16 characters read backwards from its fourth-last one.
    void DeriveKeyIv(const std::string& password, uint8_t key[16], uint8_t iv[16]);

    // AES-128 CBC with ciphertext stealing, the IV carried in front of the ciphertext.
    static std::string AesEncryptRaw(const std::string& data, const uint8_t key[16], const uint8_t iv[16]);
    // The IV is taken from the data; "" for data shorter than 16 bytes.
    static std::string AesDecryptRaw(const std::string& data, const uint8_t key[16], const uint8_t iv[16]);

    // Hex SHA-1 of text repeated count times (of no bytes for count <= 0); "" when the digest
    // routines report a fault.
    static std::string Sha1RepeatedHex(const std::string& text, int count);
    // The SHA-1 string hash: 16 characters from index 3 of the hex SHA-1 of the text repeated 60
    // times, hashed again repeated 40 times.
    static std::string Sha1DoubleHashHex(const std::string& text);
};

}  // namespace safe
}  // namespace morvi
