#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/Application.h"
#include "platform/Application_GLFW.h"

namespace {

int threadStarts = 0;
void CountThreadStart() { ++threadStarts; }

TEST(ApplicationTest, WithoutInstanceEveryEntryAnswersItsDefault) {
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

TEST(ApplicationTest, TheFirstApplicationStaysTheInstance) {
    Application first;
    Application second;
    EXPECT_EQ(Application::Instance(), &first);
    // The base answers its defaults.
    EXPECT_EQ(Application::Run(), -1);
    EXPECT_EQ(Application::CreateAppWindow(0, 0, 100, 100, u"t", true, false, true, 0, nullptr,
                                           nullptr),
              nullptr);
    EXPECT_TRUE(Application::Windows().empty());
}

// No display: no window, nothing waits, and the loop still runs and ends on the quit flag.
TEST(ApplicationTest, NoDisplayGivesNoWindowAndTheLoopStillEnds) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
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
    Application_GLFW::PostQuit();
    EXPECT_EQ(Application::Run(), 0);
}

TEST(ApplicationTest, QuitSignalsEndTheLoop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
