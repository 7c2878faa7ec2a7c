#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "platform/MonotonicClock.h"

static_assert(std::is_same_v<decltype(MonotonicClock::NowMs()), std::uint64_t>,
              "milliseconds must not wrap at 32 bits");

TEST(MonotonicClock, AdvancesWithSleepAndAgreesWithMicroseconds) {
    const std::uint64_t startMs = MonotonicClock::NowMs();
    const std::uint64_t startUs = MonotonicClock::NowUs();
    MonotonicClock::SleepMs(25);
    const std::uint64_t endUs = MonotonicClock::NowUs();
    const std::uint64_t endMs = MonotonicClock::NowMs();
    EXPECT_GE(endMs - startMs, 25u);
    EXPECT_GE(endUs - startUs, 25000u);
    // One clock: each reading lies between the two of the other unit around it, however long
    // the thread waits between them.
    EXPECT_LE(startMs, startUs / 1000);
    EXPECT_LE(startUs / 1000, endUs / 1000);
    EXPECT_LE(endUs / 1000, endMs);
    MonotonicClock::SleepMs(0);
    MonotonicClock::SleepMs(-5);
}
