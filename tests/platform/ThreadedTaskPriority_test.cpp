// A priority raise the system refuses: reported once for the whole process, and the threads run
// on at the priority they have. Runs in a forked child that gives up root, since root may
// always raise.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Sync.h"
#include "platform/ThreadedTask.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kGenerousMs = 10000;

bool MayRaiseTo(int nice) {
    bool allowed = false;
    std::thread probe(
        [&] { allowed = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0; });
    probe.join();
    return allowed;
}

struct Probe {
    std::atomic<int> nice{100};
    Sync ran;
};

unsigned RecordNice(ThreadedTask::StartBlock* start) {
    auto* probe = static_cast<Probe*>(start->argument);
    probe->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    probe->ran.Set();
    while (!start->task->IsStopping()) start->task->WaitFor(-1);
    return 0;
}

// In the child: 0 when both tasks ran at the nice value they inherited (0, or more when the
// program runs under `nice`) and exactly one line was printed.
int RaiseTwoTasksWithoutTheRight(FILE* out) {
    if (geteuid() == 0 &&
        (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
        return 2;
    if (MayRaiseTo(ThreadedTask::NiceForLevel(ThreadedTask::kPriorityAboveNormal))) return 3;
    std::fflush(stdout);
    if (dup2(fileno(out), STDOUT_FILENO) < 0) return 4;

    const int inherited = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    Probe first, second;
    ThreadedTask before(&RecordNice, &first);
    before.SetPriority(ThreadedTask::kPriorityAboveNormal);  // applied when the thread starts
    before.Start();
    ThreadedTask running(&RecordNice, &second);
    running.Start();
    running.SetPriority(ThreadedTask::kPriorityHighest);  // applied at once
    const bool ran = first.ran.Wait(kGenerousMs) == Sync::kWaitSignalled &&
                     second.ran.Wait(kGenerousMs) == Sync::kWaitSignalled;
    before.Stop();
    running.Stop();
    std::fflush(stdout);

    std::string printed;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) printed += static_cast<char>(c);
    int lines = 0;
    for (char c : printed) lines += c == '\n';
    if (!ran || first.nice != inherited || second.nice != inherited) return 5;
    if (lines != 1 || printed.find("refused") == std::string::npos) return 6;
    return 0;
}

TEST(ThreadedTaskPriority, RefusedRaiseIsReportedOnceAndIgnored) {
    if (geteuid() != 0 &&
        MayRaiseTo(ThreadedTask::NiceForLevel(ThreadedTask::kPriorityAboveNormal)))
        GTEST_SKIP() << "this user may raise thread priority: no refusal to provoke";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* out = std::tmpfile();
        std::_Exit(out ? RaiseTwoTasksWithoutTheRight(out) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const int code = WEXITSTATUS(status);
    if (code == 2 || code == 3) GTEST_SKIP() << "cannot give up the right to raise priority here";
    EXPECT_NE(code, 5) << "a task did not run, or ran at another priority";
    EXPECT_NE(code, 6) << "the refusal was not reported exactly once";
    EXPECT_EQ(code, 0);
}

}  // namespace
