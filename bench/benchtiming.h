#pragma once

// Timing shared by the benchmarks that compare one body of work with a peer's.

#include <algorithm>
#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Microseconds per call of body over one round of about ms / 7 milliseconds.
template <typename Body>
double Round(int ms, Body& body) {
    long calls = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(ms / 7 + 1);
    Clock::time_point now;
    do {
        for (int i = 0; i < 8; ++i) body();
        calls += 8;
        now = Clock::now();
    } while (now < until);
    return std::chrono::duration<double, std::micro>(now - start).count() / calls;
}

struct Figures {
    double ours = 1e30;
    double peer = 1e30;
};

// Best of seven rounds each, the two bodies taking turns so that a busy moment of the machine
// hits both alike; about ms milliseconds per body in all.
template <typename OurBody, typename PeerBody>
Figures Measure(int ms, OurBody ours, PeerBody peer) {
    Figures f;
    for (int round = 0; round < 7; ++round) {
        f.ours = std::min(f.ours, Round(ms, ours));
        f.peer = std::min(f.peer, Round(ms, peer));
    }
    return f;
}

}  // namespace bench
