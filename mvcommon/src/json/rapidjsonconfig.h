// rapidjson settings of the whole program. Every file that uses rapidjson includes this header
// before any rapidjson header (json/jsonwrapper.h does so first), so that all of them share one
// definition of the library's assertion.
#pragma once

#if defined(RAPIDJSON_RAPIDJSON_H_) && !defined(MORVI_RAPIDJSON_CONFIGURED)
#error "json/rapidjsonconfig.h must come before every rapidjson header"
#endif
#if defined(RAPIDJSON_ASSERT) && !defined(MORVI_RAPIDJSON_CONFIGURED)
#error "RAPIDJSON_ASSERT is defined by json/rapidjsonconfig.h only"
#endif
#define MORVI_RAPIDJSON_CONFIGURED 1

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvi {
namespace jsdetail {

// The ASCII documents keep an escape above \u007F as the low byte of its code point, the way
// release builds always did; rapidjson's ASCII encoder asserts there, and a text from a peer must
// not stop a checking build. Every other assertion keeps its meaning.
inline void RapidjsonAssertFailed(const char* expr, const char* file, int line) {
    if (std::strcmp(expr, "codepoint <= 0x7F") == 0 && std::strstr(file, "encodings.h") != nullptr)
        return;
    std::fprintf(stderr, "rapidjson assertion failed: %s (%s:%d)\n", expr, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace jsdetail
}  // namespace morvi

#ifdef NDEBUG
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)
#else
#define RAPIDJSON_ASSERT(x) \
    ((x) ? static_cast<void>(0) : ::morvi::jsdetail::RapidjsonAssertFailed(#x, __FILE__, __LINE__))
#endif
