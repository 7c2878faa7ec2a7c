/*
 * Checks the static Application entry points. With no instance they answer fixed defaults, and the
 * first Application constructed stays the instance. Without a display, or without GLX,
 * Application_GLFW makes no window and starts no thread, yet its loop still ends once a quit is
 * posted. One test starts Xvfb with GLX turned off and reads its display number through a pipe.
 * The signal test runs in death-test children, so the raised signals reach only those processes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/Application.h"
#include "platform/Application_GLFW.h"
#include "support/FakeWindowing.h"
#include "support/FreshApplication.h"

// posix_spawn passes this environment on, so Xvfb sees the test's own variables.
extern char** environ;

namespace {

// Counts calls of the thread-start callback given to CreateAppWindow. Nothing resets it, so a
// check for 0 means no window in this process has started its thread so far.
int threadStarts = 0;
void CountThreadStart() { ++threadStarts; }

using ApplicationTest = tvtest::FreshApplicationTest;

TEST_F(ApplicationTest, WithoutInstanceEveryEntryAnswersItsDefault) {
    ASSERT_EQ(Application::Instance(), nullptr);
    EXPECT_EQ(Application::CreateAppWindow(0, 0, 100, 100, u"t", true, false, true, 0,
                                           CountThreadStart, nullptr),
              nullptr);
    Application::StartAllWindows();
    EXPECT_FALSE(Windowing::IsGLReady());
    EXPECT_EQ(Application::Run(), -1);
    EXPECT_FALSE(Application::IsModifierDown(Application::kKeyAlt));
    EXPECT_EQ(Application::GetVideoMemoryMB(), 0u);
    EXPECT_EQ(Application::GetTimeSeconds(), 0.0);
    EXPECT_TRUE(Application::Windows().empty());
}

TEST_F(ApplicationTest, TheFirstApplicationStaysTheInstance) {
    Application first;
    Application second;
    EXPECT_EQ(Application::Instance(), &first);
    // The base answers its defaults.
    EXPECT_EQ(Application::Run(), -1);
    EXPECT_EQ(
        Application::CreateAppWindow(0, 0, 100, 100, u"t", true, false, true, 0, nullptr, nullptr),
        nullptr);
    EXPECT_TRUE(Application::Windows().empty());
}

// No display: no window, nothing waits, and the loop still runs and ends on the quit flag.
TEST_F(ApplicationTest, NoDisplayGivesNoWindowAndTheLoopStillEnds) {
    // Both are cleared so that GLFW finds neither an X11 nor a Wayland display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The message is printed while app is constructed, so capture must start first.
    testing::internal::CaptureStdout();
    Application_GLFW app;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(app.IsGLFWReady());
    EXPECT_NE(printed.find("No display: the output window cannot be opened."), std::string::npos)
        << printed;
    EXPECT_EQ(Application::CreateAppWindow(500, 500, 400, 400, u"Output", true, true, true, 0,
                                           CountThreadStart, nullptr),
              nullptr);
    EXPECT_TRUE(Application::Windows().empty());
    Application::StartAllWindows();
    EXPECT_EQ(threadStarts, 0);
    EXPECT_FALSE(Application::IsModifierDown(Application::kKeyShift));
    EXPECT_GT(Application::GetTimeSeconds(), 0.0);
    // With the quit posted before Run, the loop returns 0 instead of waiting for events.
    Application_GLFW::PostQuit();
    EXPECT_EQ(Application::Run(), 0);
}

// A display whose server has no GLX: GLFW starts but the window cannot be made. The handshake
// with the render thread must fail cleanly instead of waiting for ever.
TEST_F(ApplicationTest, WindowThatCannotBeMadeFailsTheHandshake) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    int fds[2];
    // Xvfb writes its display number to the write end. The parent closes its own copy, so the read
    // returns 0 instead of blocking if Xvfb exits without writing.
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-extension",
                          "GLX",           "-screen",    "0",        "640x480x24",
                          "-nolisten",     "tcp",        nullptr};
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    close(fds[1]);
    char number[32] = {};
    // One byte is held back so the zero-filled buffer stays terminated for atoi.
    const ssize_t got = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    ASSERT_GT(got, 0) << "Xvfb did not start";
    setenv("DISPLAY", (":" + std::to_string(std::atoi(number))).c_str(), 1);

    testing::internal::CaptureStdout();
    Application_GLFW app;
    // Only CreateAppWindow is timed, and the 30-second bound shows that the render-thread
    // handshake gave up instead of waiting.
    const auto start = std::chrono::steady_clock::now();
    Windowing* window = Application::CreateAppWindow(500, 500, 400, 400, u"Output", true, true,
                                                     true, 0, CountThreadStart, nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string printed = testing::internal::GetCapturedStdout();
    Application_GLFW::TerminateGLFWForTest();  // before its server goes
    // Xvfb is reaped so that it does not outlive the test.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    EXPECT_TRUE(app.IsGLFWReady());
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(Application::Windows().empty());
    EXPECT_NE(printed.find("glfwCreateWindow() failed: cannot create the output window."),
              std::string::npos)
        << printed;
    EXPECT_LT(took, std::chrono::seconds(30));
    Application::StartAllWindows();
    EXPECT_EQ(threadStarts, 0);
}

// A quit posted before the loop: that pass still runs the posted commands, then the loop ends.
TEST_F(ApplicationTest, QuitEndsTheLoopAfterThePassRanItsCommands) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStdout();
    Application_GLFW app;
    testing::internal::GetCapturedStdout();
    // This fake window records each command it runs in calls, in order.
    tvtest::FakeWindowing window(MonitorTable({{{0, 0, 1920, 1080}, 60.0}}, 0));
    Application::Windows().push_back(&window);
    window.PostSize(640, 480);
    window.PostVisible(true);
    Application_GLFW::PostQuit();
    EXPECT_EQ(Application::Run(), 0);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"size 640x480", "show"}));
    // window lives on this stack, so it must leave the shared list before the test ends.
    Application::Windows().clear();
}

TEST_F(ApplicationTest, QuitSignalsEndTheLoop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal is raised in its own death-test child before Run. Exit code 7 means Run
        // returned 0 and the quit flag was set, so the signal posted a quit instead of ending the
        // process.
        EXPECT_EXIT(
            {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                Application_GLFW app;
                std::raise(signal);
                std::exit(Application::Run() == 0 && Application_GLFW::IsQuitPosted() ? 7 : 1);
            },
            testing::ExitedWithCode(7), "")
            << "signal " << signal;
    }
}

}  // namespace
