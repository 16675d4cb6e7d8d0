#pragma once

// The test process's id, for names that parallel test programs must not share; Windows and host
// builds alike.

#if defined(_WIN32)
#include <process.h>
inline int TestProcessId() { return _getpid(); }
#else
#include <unistd.h>
inline int TestProcessId() { return static_cast<int>(getpid()); }
#endif
