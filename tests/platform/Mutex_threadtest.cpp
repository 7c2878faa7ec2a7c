/*
 * Exercises Mutex: recursive TryLock for the holding thread, Relock, and a counter kept exact
 * across two threads with nested MutexLock guards. A FakeMutex used through a Mutex reference is
 * shown never to block or report busy. Another thread's view is probed by TryLockElsewhere.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/FakeMutex.h"
#include "platform/Mutex.h"

namespace {
// The attempt runs on a new thread, since a TryLock from the holder would succeed recursively. A
// lock taken here is released at once, so the probe leaves the mutex as it found it.
bool TryLockElsewhere(Mutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        taken = mutex.TryLock();
        if (taken) mutex.Unlock();
    });
    other.join();
    return taken;
}
}  // namespace

TEST(Mutex, TryLockIsRecursiveForTheHolderAndFailsElsewhere) {
    Mutex mutex(1);
    mutex.Lock();
    EXPECT_FALSE(TryLockElsewhere(mutex));
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    // Two Locks need two Unlocks, so after one of them other threads are still refused.
    EXPECT_FALSE(TryLockElsewhere(mutex)) << "still held once after one of two unlocks";
    mutex.Unlock();
    EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(Mutex, RelockLeavesTheLockHeld) {
    Mutex mutex(600);
    mutex.Lock();
    mutex.Relock();
    EXPECT_FALSE(TryLockElsewhere(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TryLockElsewhere(mutex));
    EXPECT_FALSE(mutex.IsBusy());
}

TEST(Mutex, GuardsACounterAcrossThreads) {
    Mutex mutex(2000);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            MutexLock lock(mutex);
            // The second guard on the same thread shows that a nested Lock does not deadlock.
            MutexLock again(mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

TEST(FakeMutex, DoesNothing) {
    FakeMutex fake(2);
    Mutex& asBase = fake;
    asBase.Lock();
    EXPECT_TRUE(TryLockElsewhere(asBase));
    asBase.Relock();
    EXPECT_TRUE(asBase.TryLock());
    EXPECT_FALSE(asBase.IsBusy());
    asBase.Unlock();
}
