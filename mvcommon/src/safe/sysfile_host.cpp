// Native builds only: the Windows build takes ReadSysFileToString from the system functions.
#include "base/sysfile.h"

#include <fstream>
#include <iterator>

namespace morvi {

std::string ReadSysFileToString(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::string();
    }
    return bytes;
}

}  // namespace morvi
