// Installs a callback fault hook that records what the threads report, for one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "thread/callbackfault.h"

namespace morvi {

class FaultRecorder {
public:
    FaultRecorder() {
        Faults().clear();
        SetCallbackFaultHook(&Record);
    }
    ~FaultRecorder() { SetCallbackFaultHook(nullptr); }
    FaultRecorder(const FaultRecorder&) = delete;
    FaultRecorder& operator=(const FaultRecorder&) = delete;

    // "source: what", in the order reported.
    std::vector<std::string> Seen() const {
        std::lock_guard<std::mutex> guard(Mutex());
        return Faults();
    }

private:
    static void Record(const char* source, const char* what) {
        std::lock_guard<std::mutex> guard(Mutex());
        Faults().push_back(std::string(source) + ": " + what);
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Faults() {
        static std::vector<std::string> v;
        return v;
    }
};

}  // namespace morvi
