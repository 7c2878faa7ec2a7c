#pragma once

#include <cstdint>

// The engine's time base: milliseconds of CLOCK_MONOTONIC in 64 bits, so it never wraps
// (a 32-bit millisecond count wraps after 49.7 days).
// Threads: any; no state.
class MonotonicClock {
public:
    static std::uint64_t NowMs();
    static std::uint64_t NowUs();
    // Sleeps at least ms milliseconds (none when ms <= 0).
    static void SleepMs(int ms);
};
