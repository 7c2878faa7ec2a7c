/*
 * Implements the writer-preferring lock with one mutex and one condition variable that every
 * waiter shares, so each change that may release someone is followed by notify_all rather than a
 * single wake-up.
 */
#include "hostlink/ReadWriteLock.h"

void ReadWriteLock::LockExclusive() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting for an open gate first keeps a second writer from closing it while another holds or
    // awaits the lock.
    changed_.wait(lock, [this] { return gateOpen_; });
    gateOpen_ = false;  // from here on new readers wait
    changed_.wait(lock, [this] { return readers_ == 0; });
}

void ReadWriteLock::UnlockExclusive() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
    }
    changed_.notify_all();
}

void ReadWriteLock::LockShared() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waitingReaders_;  // seen by others only while the wait below lets the mutex go
    changed_.wait(lock, [this] { return gateOpen_; });
    --waitingReaders_;
    ++readers_;
}

void ReadWriteLock::UnlockShared() {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --readers_ == 0;
    }
    // Only the last leaving reader wakes waiters, since writers wait for zero readers.
    if (last) changed_.notify_all();
}

bool ReadWriteLock::IsGateClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !gateOpen_;
}

int ReadWriteLock::WaitingReaders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingReaders_;
}
