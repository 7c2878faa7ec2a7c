#include "platform/ThreadedTask.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/CrashReport.h"

namespace {

// The five levels as nice values; the Win32 steps -2..2 map to 5 nice steps each.
constexpr int kNiceByLevel[] = {10, 5, 0, -5, -10};
constexpr int kLevelCount = 5;

std::atomic<bool> g_refusalReported{false};

// Applies the level to the thread; the caller holds the state's lock, so tid is live.
void ApplyLevel(int tid, int level) {
    if (tid == 0 || level < 0 || level >= kLevelCount) return;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceByLevel[level]) != 0) {
        const int err = errno;
        if ((err == EACCES || err == EPERM) && !g_refusalReported.exchange(true)) {
            std::printf(
                "Thread priority %d refused by the system; running at the current priority\n",
                level);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int ThreadedTask::NiceForLevel(int level) {
    return (level >= 0 && level < kLevelCount) ? kNiceByLevel[level] : 0;
}

ThreadedTask::ThreadedTask(Procedure procedure, void* argument)
    : procedure_(procedure), start_{this, argument}, state_(std::make_shared<ThreadState>()) {}

ThreadedTask::~ThreadedTask() { Stop(); }

void ThreadedTask::Wake() {
    woken_.store(true);
    wake_.Set();
}

void ThreadedTask::Run(std::shared_ptr<ThreadState> state, Procedure procedure, StartBlock* start) {
    CrashReport::PrepareThread();  // a stack overflow on this thread is reported too
    const int tid = static_cast<int>(gettid());
    {
        std::lock_guard<std::mutex> lock(state->lock);
        state->tid = tid;
        ApplyLevel(tid, state->level);
    }
    procedure(start);
    // After a Stop from its own thread the task may be gone by now: touch only the state.
    std::lock_guard<std::mutex> lock(state->lock);
    if (state->tid == tid) state->tid = 0;
}

void ThreadedTask::Start() {
    std::lock_guard<std::mutex> lock(controlLock_);
    if (procedure_ == nullptr || !notRunning_.load()) return;
    notRunning_.store(false);
    try {
        thread_ = std::thread(&ThreadedTask::Run, state_, procedure_, &start_);
    } catch (const std::system_error& e) {
        std::printf("Could not start a worker thread: %s\n", e.what());
        std::fflush(stdout);
        notRunning_.store(true);
    }
}

void ThreadedTask::Stop() {
    if (procedure_ == nullptr) return;
    // Only one caller (controller or the task's own thread) goes on to end the thread.
    if (notRunning_.exchange(true)) return;
    wake_.Set();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(controlLock_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // joining itself would deadlock
    } else {
        thread.join();
    }
}

void ThreadedTask::SetPriority(int level) {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (level == state_->level) return;
    state_->level = level;
    ApplyLevel(state_->tid, level);
}
