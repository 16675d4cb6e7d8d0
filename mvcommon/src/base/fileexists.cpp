/*
 * Tests the path with the runtime's existence-only access check; any failure gives false.
 */
#include "base/fileexists.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace morvi {

bool FileExists(const std::string& path) {
#if defined(_WIN32)
    return _access(path.c_str(), 0) == 0;
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

}  // namespace morvi
