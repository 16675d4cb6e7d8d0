/*
 * Fills the buffer from getrandom, looping because one call may return fewer bytes than were asked
 * for.
 */
#include "mvnet/netlayer/sysrandom.h"

#include <cerrno>

#include <sys/random.h>

namespace mvnet {

bool SystemRandomBytes(void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = getrandom(bytes, n, 0);
        if (got < 0) {
            // An interrupted call is retried; any other error fails the whole fill.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace mvnet
