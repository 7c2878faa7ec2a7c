/*
 * Checks that the start-up objects can be built more than once, expose one shared GL mutex that
 * excludes nothing, and install the crash handlers and report path.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "platform/CrashReport.h"
#include "platform/DataFolders.h"
#include "platform/GlobalGLMutex.h"
#include "platform/StartupStatics.h"

TEST(StartupStatics, GlobalGLMutexIsOneDoNothingLock) {
    StartupStatics::Build();
    // Building a second time must not replace the mutex.
    StartupStatics::Build();
    FakeMutex* gl = GlobalGLMutex();
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(gl, GlobalGLMutex());
    gl->Lock();
    bool takenElsewhere = false;
    // The lock is held here, yet another thread's TryLock still succeeds.
    std::thread other([&] { takenElsewhere = GlobalGLMutex()->TryLock(); });
    other.join();
    EXPECT_TRUE(takenElsewhere);
    gl->Unlock();
    EXPECT_FALSE(DataFolders::DataFolder().empty());
}

// The crash report is in place once the start-up objects are: its handler on every fatal
// signal, its file beside this executable.
TEST(StartupStatics, CrashReportIsInstalled) {
    StartupStatics::Build();
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction sa {};
        ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
        // The handler takes signal info and runs on the alternate signal stack.
        EXPECT_TRUE(sa.sa_flags & SA_SIGINFO) << sig;
        EXPECT_TRUE(sa.sa_flags & SA_ONSTACK) << sig;
    }
    const std::string path = CrashReport::ReportPath();
    // The report name starts with platform_tests- in the executable's folder and ends in .RPT.
    EXPECT_EQ(path.rfind(DataFolders::ExecutableFolder() + "/platform_tests-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".RPT");
}
