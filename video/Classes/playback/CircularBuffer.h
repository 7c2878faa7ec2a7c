#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Mutex.h"

class CBItem;

// Base of both frame caches: a lock, a fixed number of entries and the ring of the attached
// movie's frames (1 .. ring size), around which frame arithmetic wraps.
// Threads: render, decode and streaming threads, through the owning buffer manager.
// Locks: lock_ guards capacity_ and everything a derived cache adds; ringSize_ is atomic
// because the manager sets it without locks.
class CircularBuffer {
public:
    static constexpr int kLockTag = 1700;

    CircularBuffer(int capacity, uint32_t ringSize);
    virtual ~CircularBuffer();

    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    virtual void Lock();
    // Enters only when that needs no wait; true when the lock is now held.
    bool TryLock() { return lock_.TryLock(); }
    virtual void Unlock();
    // Empties the cache and gives it capacity entries.
    virtual void SetLength(int capacity) = 0;
    virtual void Clear() = 0;
    // The hook for every item the cache lets go of.
    virtual void OnItemRemoved(CBItem* item) = 0;

    int GetCapacity();
    uint32_t GetRingSize() const { return ringSize_.load(); }
    void SetRingSize(uint32_t frames) { ringSize_.store(frames); }

protected:
    Mutex lock_{kLockTag};
    int capacity_;
    std::atomic<uint32_t> ringSize_;
};
