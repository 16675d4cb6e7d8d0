// Shared by the node client's tests: the run data's acceleration state set directly, and elapsed
// times.
#pragma once

#include <chrono>
#include <cstdint>

#include "acc/talvik/rundata.h"

namespace nodetest {

inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Walks the run data's state machine to the state wanted, through the changes it allows.
inline void SetState(std::int32_t wanted) {
    morvi::RunData& run = morvi::GetRunData();
    for (int step = 0; step < 4 && run.GetState() != wanted; ++step) {
        switch (run.GetState()) {
        case morvi::kAccStateStopped: run.ChangeState(morvi::kAccStateStarting); break;
        case morvi::kAccStateStarting:
            run.ChangeState(wanted == morvi::kAccStateRunning ? morvi::kAccStateRunning : morvi::kAccStateStopping);
            break;
        case morvi::kAccStateRunning: run.ChangeState(morvi::kAccStateStopping); break;
        case morvi::kAccStateStopping: run.ChangeState(morvi::kAccStateStopped); break;
        }
    }
}

}  // namespace nodetest
