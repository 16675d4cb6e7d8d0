// The engine's log calls: every engine line goes to the channel "quiloraspeed" and names its
// source file without the directory (the build passes forward-slash paths, which the log module's
// backslash rule would keep whole).
//
//   ACC_LOG(level, "brace {0}", args...)    ACC_LOGF(level, "printf %d", args...)
//   ACC_LOG_INFO("...", ...)                ACC_LOGF_ERROR("...", ...)    and so on per level
#pragma once

#include "log/log.h"

namespace morvi {

inline constexpr char kAccLogChannel[] = "quiloraspeed";

}  // namespace morvi

#if defined(__FILE_NAME__)
#define ACC_LOG_SOURCE __FILE_NAME__
#else
#define ACC_LOG_SOURCE __FILE__
#endif

#define ACC_LOG(level, ...) \
    ::morvi::LogFormat(::morvi::kAccLogChannel, (level), ACC_LOG_SOURCE, __LINE__, __VA_ARGS__)
#define ACC_LOGF(level, ...) \
    ::morvi::LogPrintf(::morvi::kAccLogChannel, (level), ACC_LOG_SOURCE, __LINE__, __VA_ARGS__)

#define ACC_LOG_TRACE(...) ACC_LOG(::morvi::kLogTrace, __VA_ARGS__)
#define ACC_LOG_INFO(...) ACC_LOG(::morvi::kLogInfo, __VA_ARGS__)
#define ACC_LOG_WARNING(...) ACC_LOG(::morvi::kLogWarning, __VA_ARGS__)
#define ACC_LOG_ERROR(...) ACC_LOG(::morvi::kLogError, __VA_ARGS__)
#define ACC_LOG_FATAL(...) ACC_LOG(::morvi::kLogFatal, __VA_ARGS__)
#define ACC_LOGF_TRACE(...) ACC_LOGF(::morvi::kLogTrace, __VA_ARGS__)
#define ACC_LOGF_INFO(...) ACC_LOGF(::morvi::kLogInfo, __VA_ARGS__)
#define ACC_LOGF_WARNING(...) ACC_LOGF(::morvi::kLogWarning, __VA_ARGS__)
#define ACC_LOGF_ERROR(...) ACC_LOGF(::morvi::kLogError, __VA_ARGS__)
#define ACC_LOGF_FATAL(...) ACC_LOGF(::morvi::kLogFatal, __VA_ARGS__)
