#include <gtest/gtest.h>

#include <thread>

#include "platform/MonotonicClock.h"
#include "platform/Sync.h"

// The wait results are the platform's own numbers (callers compare against 0 and 258).
TEST(Sync, SignalIsNotCounted) {
    Sync sync;
    sync.Set();
    sync.Set();
    EXPECT_EQ(sync.Wait(0), 0u);
    EXPECT_EQ(sync.Wait(0), 258u);
}

TEST(Sync, UnsignalledWaitTimesOut) {
    Sync sync;
    EXPECT_EQ(sync.Wait(0), Sync::kWaitTimeout);
    const std::uint64_t before = MonotonicClock::NowMs();
    EXPECT_EQ(sync.Wait(20), Sync::kWaitTimeout);
    EXPECT_GE(MonotonicClock::NowMs() - before, 20u);
}

// A negative time waits without limit: the wait must outlast the setter's delay and report
// the signal, never a time-out.
TEST(Sync, NegativeWaitsWithoutLimit) {
    for (int ms : {-1, -1000}) {
        SCOPED_TRACE(ms);
        Sync sync;
        std::thread setter([&] {
            MonotonicClock::SleepMs(100);
            sync.Set();
        });
        EXPECT_EQ(sync.Wait(ms), Sync::kWaitSignalled);
        setter.join();
        EXPECT_EQ(sync.Wait(0), Sync::kWaitTimeout) << "the signal was consumed by the wait";
    }
}

TEST(Sync, SetReleasesOneWaiterOfTwo) {
    Sync sync;
    std::atomic<int> released{0};
    auto waiter = [&] {
        if (sync.Wait(-1) == Sync::kWaitSignalled) released++;
    };
    std::thread a(waiter), b(waiter);
    sync.Set();
    const std::uint64_t deadline = MonotonicClock::NowMs() + 10000;
    while (released.load() == 0 && MonotonicClock::NowMs() < deadline) MonotonicClock::SleepMs(1);
    MonotonicClock::SleepMs(50);
    EXPECT_EQ(released.load(), 1);
    sync.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}
