/*
 * Exercises ThreadedTask on real threads. It covers starting and stopping in several orders,
 * waking a thread blocked in WaitFor(-1), stopping from the task's own thread, and priority levels
 * set before and after Start, read back as the thread's nice value. Waiter's procedure reports
 * each pass through its Sync, so a test can step the thread one pass at a time. Each blocking wait
 * is bounded by kGenerousMs, so a hang fails the run instead of stalling it.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "platform/MonotonicClock.h"
#include "platform/ThreadedTask.h"

namespace {

constexpr std::uint64_t kGenerousMs = 10000;

// Runs fn on a separate thread and answers whether it finished within the generous limit;
// a hang is reported as a failure instead of stalling the whole run.
bool FinishesInTime(std::function<void()> fn) {
    // The promise is shared, so it stays alive for whichever of this function and the detached
    // thread uses it last.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([fn = std::move(fn), done] {
        fn();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::milliseconds(kGenerousMs)) == std::future_status::ready)
        return true;
    ADD_FAILURE() << "did not finish within " << kGenerousMs << " ms";
    std::fflush(nullptr);
    std::_Exit(1);  // the hung call still references objects on this stack
}

int OwnNice() {
    // getpriority may legitimately return -1, so errno is cleared first; only errno can tell that
    // value apart from a failure.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Whether this process may raise a thread to the given nice value.
bool MayRaiseTo(int nice) {
    bool allowed = false;
    // The probe runs on a throwaway thread, so a successful raise never changes the nice value of
    // the test's own thread.
    std::thread probe(
        [&] { allowed = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0; });
    probe.join();
    return allowed;
}

// Loops in WaitFor(-1) until stopped; counts passes and records its nice value each pass.
struct Waiter {
    std::atomic<int> passes{0};
    // Starts at 100, outside the nice range, so a value the thread never wrote cannot pass for a
    // real one.
    std::atomic<int> nice{100};
    std::atomic<bool> wokenAfterWait{false};
    Sync passDone;

    static unsigned Procedure(ThreadedTask::StartBlock* start) {
        auto* self = static_cast<Waiter*>(start->argument);
        while (!start->task->IsStopping()) {
            // Recorded on every pass, so a SetPriority followed by a Wake shows up on the next
            // pass.
            self->nice = OwnNice();
            self->passes++;
            // Cleared before the pass is reported, so a Wake after the report is never lost.
            start->task->ClearWake();
            self->passDone.Set();
            start->task->WaitFor(-1);
            // Read straight after the wait, so it tells whether that wait ended through Wake.
            self->wokenAfterWait = start->task->IsWoken();
        }
        return 0;
    }
};

}  // namespace

TEST(ThreadedTask, StopReleasesAThreadBlockedInWaitForever) {
    Waiter waiter;
    ThreadedTask task(&Waiter::Procedure, &waiter);
    task.Start();
    EXPECT_FALSE(task.IsStopping());
    // The first pass is awaited, so Stop has to release a thread that is in, or entering,
    // WaitFor(-1).
    ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
    FinishesInTime([&] { task.Stop(); });
    EXPECT_TRUE(task.IsStopping());
}

TEST(ThreadedTask, WakeEndsAWaitAndSetsTheWokenFlag) {
    Waiter waiter;
    ThreadedTask task(&Waiter::Procedure, &waiter);
    task.Start();
    ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
    // The first pass cleared the wake flag, so it reads false until Wake is called.
    EXPECT_FALSE(task.IsWoken());
    task.Wake();
    ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
    // The initial pass plus the one that Wake started.
    EXPECT_GE(waiter.passes.load(), 2);
    EXPECT_TRUE(waiter.wokenAfterWait.load());
    task.Stop();
}

TEST(ThreadedTask, StopImmediatelyAfterStartAndStartAgain) {
    std::atomic<int> runs{0};
    auto procedure = [](ThreadedTask::StartBlock* start) -> unsigned {
        static_cast<std::atomic<int>*>(start->argument)->fetch_add(1);
        while (!start->task->IsStopping()) start->task->WaitFor(-1);
        return 0;
    };
    ThreadedTask task(procedure, &runs);
    FinishesInTime([&] {
        task.Start();
        task.Stop();
        task.Stop();  // not running: nothing
        task.Start();
        task.Stop();
    });
    // Each Start runs the procedure once, giving two runs; the Stop on an already stopped task
    // starts nothing.
    EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadedTask, StopFromItsOwnThreadReturns) {
    struct Probe {
        std::promise<bool> stoppedItself;
    } probe;
    auto procedure = [](ThreadedTask::StartBlock* start) -> unsigned {
        start->task->Stop();
        // IsStopping is read after the task's own Stop and must already be true.
        static_cast<Probe*>(start->argument)->stoppedItself.set_value(start->task->IsStopping());
        return 0;
    };
    auto result = probe.stoppedItself.get_future();
    {
        ThreadedTask task(procedure, &probe);
        task.Start();
        ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kGenerousMs)),
                  std::future_status::ready)
            << "Stop on the task's own thread did not return";
        EXPECT_TRUE(result.get());
        // The destructor's Stop finds the task not running and returns.
    }
}

TEST(ThreadedTask, NeverStartedOrWithoutProcedureEndsAtOnce) {
    FinishesInTime([] {
        { ThreadedTask neverStarted(&Waiter::Procedure, nullptr); }
        ThreadedTask noProcedure(nullptr, nullptr);
        noProcedure.Start();
        // Start without a procedure leaves the task stopping at once.
        EXPECT_TRUE(noProcedure.IsStopping());
        noProcedure.Stop();
    });
}

TEST(ThreadedTask, LevelSetBeforeStartAppliesWhenTheThreadStarts) {
    const int wanted = ThreadedTask::NiceForLevel(ThreadedTask::kPriorityAboveNormal);
    // Where the raise is refused the thread would keep its inherited nice value, so there is
    // nothing to check.
    if (!MayRaiseTo(wanted)) GTEST_SKIP() << "the system refuses to raise thread priority here";
    Waiter waiter;
    ThreadedTask task(&Waiter::Procedure, &waiter);
    task.SetPriority(ThreadedTask::kPriorityAboveNormal);
    task.Start();
    ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
    EXPECT_EQ(waiter.nice.load(), wanted);
    task.Stop();
}

// Levels set on a running thread apply at once; one above 4 is stored and changes nothing.
TEST(ThreadedTask, LevelSetWhileRunningAppliesAtOnce) {
    Waiter waiter;
    ThreadedTask task(&Waiter::Procedure, &waiter);
    task.Start();
    ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
    EXPECT_EQ(waiter.nice.load(), ThreadedTask::NiceForLevel(ThreadedTask::kPriorityNormal));

    struct Step {
        int level;
        int expectedNice;
    };
    // Level 7 is above 4, so the nice value stays at the lowest level's; posting it twice shows a
    // repeat changes nothing either.
    const Step steps[] = {
        {ThreadedTask::kPriorityLowest, ThreadedTask::NiceForLevel(ThreadedTask::kPriorityLowest)},
        {7, ThreadedTask::NiceForLevel(ThreadedTask::kPriorityLowest)},
        {7, ThreadedTask::NiceForLevel(ThreadedTask::kPriorityLowest)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.level);
        task.SetPriority(step.level);
        // Wake starts a new pass, and that pass records the nice value just set.
        task.Wake();
        ASSERT_EQ(waiter.passDone.Wait(kGenerousMs), Sync::kWaitSignalled);
        EXPECT_EQ(waiter.nice.load(), step.expectedNice);
    }
    task.Stop();
}
