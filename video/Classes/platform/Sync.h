#pragma once

#include <condition_variable>
#include <mutex>

// An auto-reset event, created unsignalled. A signal is not counted: two Set calls before a
// wait release one wait.
// Threads: Set from any thread; Wait blocks only its caller. mutex_ guards signalled_.
class Sync {
public:
    static constexpr unsigned kWaitSignalled = 0;
    static constexpr unsigned kWaitTimeout = 258;

    Sync();
    virtual ~Sync();

    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // Signals: releases one waiter, or the next Wait returns at once.
    void Set();
    // Waits until signalled (answers kWaitSignalled, consuming the signal) or ms milliseconds
    // pass (answers kWaitTimeout). A negative ms waits without limit; 0 only polls.
    unsigned Wait(int ms);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};
