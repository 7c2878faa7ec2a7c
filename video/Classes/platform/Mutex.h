#pragma once

#include <mutex>

// A recursive lock that objects embed to guard their state.
// Threads: any thread may call every operation; the holder may lock again and must unlock
// as often. Fields: the recursive mutex guards itself.
class Mutex {
public:
    // The tag identifies the owner for readers of the code; nothing reads it.
    explicit Mutex(int tag = 0);
    virtual ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual void Lock();
    // Enters only when that needs no wait; true when the lock is now held.
    virtual bool TryLock();
    virtual void Unlock();
    // Unlock, then Lock, through the virtual operations.
    virtual void Relock();
    // Kept for the operation order of the interface; always false, nobody relies on it.
    virtual bool IsBusy();

private:
    std::recursive_mutex mutex_;
};

// Scoped Lock/Unlock on any Mutex (including FakeMutex), through the virtual operations.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};
