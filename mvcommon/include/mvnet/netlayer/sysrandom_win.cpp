/*
 * Fills the buffer from the system-preferred generator in pieces, because BCryptGenRandom takes a
 * ULONG length.
 */
#include "mvnet/netlayer/sysrandom.h"

#include <windows.h>
#include <bcrypt.h>

namespace mvnet {

bool SystemRandomBytes(void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ULONG chunk = n > 0x10000000u ? 0x10000000u : static_cast<ULONG>(n);
        // A negative NTSTATUS means failure; bytes already filled must then not be used.
        if (BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
            return false;
        }
        bytes += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace mvnet
