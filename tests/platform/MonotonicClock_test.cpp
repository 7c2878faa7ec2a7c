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
    EXPECT_LE(startUs / 1000, startMs + 1);
    MonotonicClock::SleepMs(0);
    MonotonicClock::SleepMs(-5);
}
