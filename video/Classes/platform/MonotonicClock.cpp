/*
 * Reads CLOCK_MONOTONIC and converts it to whole milliseconds or microseconds, and sleeps through
 * signal interruptions.
 */
#include "platform/MonotonicClock.h"

#include <time.h>
#include <cerrno>

namespace {
timespec Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}
}  // namespace

std::uint64_t MonotonicClock::NowMs() {
    const timespec ts = Now();
    // Sub-units truncate: 5 s and 999999999 ns give 5999 ms.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t MonotonicClock::NowUs() {
    const timespec ts = Now();
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void MonotonicClock::SleepMs(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // On EINTR nanosleep stores what remains in left, so the loop sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
