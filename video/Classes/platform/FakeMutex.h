#pragma once

#include "platform/Mutex.h"

// A lock that does nothing: the process-wide GL lock is one. GL stays consistent because only
// the one render thread issues GL calls, not because of this lock.
// Threads: any. Fields: none of its own; the base's mutex is never entered.
class FakeMutex : public Mutex {
public:
    explicit FakeMutex(int tag = 0);

    void Lock() override;
    bool TryLock() override;  // always true
    void Unlock() override;
    void Relock() override;
    bool IsBusy() override;  // always false
};
