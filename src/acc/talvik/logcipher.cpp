#include "acc/talvik/logcipher.h"

#include "build_settings.h"
#include "safe/mvsafealgo.h"

namespace morvi {
namespace {

// The key text lives only while one line is enciphered; its bytes are overwritten before the
// memory goes back to the heap.
void Wipe(std::string& text) {
    volatile char* bytes = &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
}

}  // namespace

std::string EncryptLogLine(const std::string& line) {
    std::string key(settings::kLogStoreKey, sizeof(settings::kLogStoreKey) - 1);
    std::string out = safe::MVSafeAlgo::Instance().Rc4WithHashedKey(line, key);
    Wipe(key);
    return out;
}

}  // namespace morvi
