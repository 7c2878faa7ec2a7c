/*
 * Stores the entry count and ring size, and forwards locking to the one mutex that guards the
 * entry count.
 */
#include "playback/CircularBuffer.h"

CircularBuffer::CircularBuffer(int capacity, uint32_t ringSize)
    : capacity_(capacity), ringSize_(ringSize) {}

CircularBuffer::~CircularBuffer() = default;

void CircularBuffer::Lock() { lock_.Lock(); }
void CircularBuffer::Unlock() { lock_.Unlock(); }

int CircularBuffer::GetCapacity() {
    // Taken because a derived cache's SetLength changes capacity_ while holding lock_.
    MutexLock hold(lock_);
    return capacity_;
}
