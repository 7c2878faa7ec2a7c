#pragma once
// A readers-writer lock that prefers writers: a waiting writer closes the gate, so new readers
// wait behind it while it waits for the current readers to leave. Never take it recursively,
// in either mode: a reader that asks again while a writer waits would wait for itself.
// Threads: any; `mutex_` guards the gate and the reader counts.
#include <condition_variable>
#include <mutex>

class ReadWriteLock {
public:
    void LockExclusive();
    void UnlockExclusive();
    void LockShared();
    void UnlockShared();
    // Whether a writer holds the lock or waits for it (tests wait for this).
    bool IsGateClosed();
    // How many readers wait at the closed gate (tests wait for this).
    int WaitingReaders();

    class Shared {
    public:
        explicit Shared(ReadWriteLock& lock) : lock_(lock) { lock_.LockShared(); }
        ~Shared() { lock_.UnlockShared(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        ReadWriteLock& lock_;
    };
    class Exclusive {
    public:
        explicit Exclusive(ReadWriteLock& lock) : lock_(lock) { lock_.LockExclusive(); }
        ~Exclusive() { lock_.UnlockExclusive(); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        ReadWriteLock& lock_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = true;  // closed by the writer that holds or awaits the lock
    int readers_ = 0;
    int waitingReaders_ = 0;
};
