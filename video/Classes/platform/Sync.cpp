/*
 * Builds an auto-reset event from a flag guarded by a mutex and a condition variable. Wait clears
 * the flag only after it has seen it set.
 */
#include "platform/Sync.h"

#include <chrono>

Sync::Sync() = default;

Sync::~Sync() = default;

void Sync::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    // Notifying after the unlock lets the woken waiter take the mutex at once.
    cond_.notify_one();
}

unsigned Sync::Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms < 0) {
        cond_.wait(lock, [this] { return signalled_; });
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return signalled_; })) {
        return kWaitTimeout;
    }
    signalled_ = false;
    return kWaitSignalled;
}
