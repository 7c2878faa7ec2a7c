#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

// One worker thread running its owner's procedure, with a wake event, a not-running flag, a
// woken flag and a priority level 0-4 (2, normal, by default).
// Threads: Start, Stop, SetPriority and Wake from the controlling thread; Stop, Wake,
// IsStopping, IsWoken, ClearWake and WaitFor also from the task's own thread.
// Locks: controlLock_ guards thread_; the shared state's lock guards the level and the thread
// id; the two flags are atomic.
class ThreadedTask {
public:
    static constexpr int kPriorityLowest = 0;
    static constexpr int kPriorityBelowNormal = 1;
    static constexpr int kPriorityNormal = 2;
    static constexpr int kPriorityAboveNormal = 3;
    static constexpr int kPriorityHighest = 4;

    // The one argument handed to the thread procedure.
    struct StartBlock {
        ThreadedTask* task;
        void* argument;
    };
    using Procedure = unsigned (*)(StartBlock* start);

    ThreadedTask(Procedure procedure, void* argument);
    virtual ~ThreadedTask();

    ThreadedTask(const ThreadedTask&) = delete;
    ThreadedTask& operator=(const ThreadedTask&) = delete;

    // woken := true, then signal the wake event.
    virtual void Wake();
    // Starts the thread when a procedure is set and the task is not running; the thread takes
    // the stored priority level before the procedure runs.
    virtual void Start();
    // Marks the task stopping, wakes it and waits for the thread to end. Called on the task's
    // own thread it does not wait: the thread is detached and ends when the procedure returns.
    virtual void Stop();
    // Stores the level and applies it at once to a running thread (levels above 4 are stored
    // only). Best effort: a refused raise is reported once per process and otherwise ignored.
    virtual void SetPriority(int level);

    bool IsStopping() const { return notRunning_.load(); }
    bool IsWoken() const { return woken_.load(); }
    void ClearWake() { woken_.store(false); }
    // Waits on the wake event; negative = without limit.
    void WaitFor(int ms) { wake_.Wait(ms); }

    // The nice value a priority level maps to (levels 0-4).
    static int NiceForLevel(int level);

private:
    // State the thread shares with its task; a detached thread may outlive the task.
    struct ThreadState {
        std::mutex lock;
        int level = kPriorityNormal;
        int tid = 0;  // kernel id of the running thread, 0 when none
    };

    static void Run(std::shared_ptr<ThreadState> state, Procedure procedure, StartBlock* start);

    const Procedure procedure_;
    Sync wake_;
    std::mutex controlLock_;
    std::thread thread_;
    std::atomic<bool> notRunning_{true};
    std::atomic<bool> woken_{false};
    StartBlock start_;
    std::shared_ptr<ThreadState> state_;
};
