#pragma once
// The application object on GLFW (X11). The quit flag stands in for the platform's quit message:
// SIGTERM, SIGINT and SIGHUP set it, and the main loop ends after the pass that sees it.
//
// Threads: construction, Run, CreateWindow and IsModifierDown on the main thread (GLFW's rule).
// PostQuit: any thread and signal handlers (one lock-free atomic). running_: main thread.

#include "platform/Application.h"

class Application_GLFW : public Application {
public:
    // The main loop waits at most this long for events.
    static constexpr double kMainLoopWaitSeconds = 0.030;
    static constexpr int kMainLoopWaitMs = 30;

    // Initialises GLFW and installs the quit signals; prints a line when there is no display.
    Application_GLFW();

    // True when GLFW could start (a display exists).
    bool IsGLFWReady() const { return glfwReady_; }

    // Asks the main loop to end after its current pass.
    static void PostQuit();
    static bool IsQuitPosted();
    // Tests: GLFW let go (its display connection closed), so a test may stop the display server
    // it used without the next test's GLFW call meeting the dead connection. Main thread.
    static void TerminateGLFWForTest();
    // Tests: no quit posted, as in a fresh process (a posted quit stays until the process ends).
    static void ForgetQuitForTest();

protected:
    bool IsModifierDownImpl(int key) override;
    int RunImpl() override;
    Windowing* CreateWindow(int x, int y, int w, int h, const std::u16string& title, bool resizable,
                            bool topmost, bool visible, int framesPerSecond,
                            Windowing::VoidCallback threadStart,
                            Windowing::VoidCallback threadEnd) override;
    unsigned GetVideoMemoryMBImpl() override;
    double GetTimeSecondsImpl() override;

private:
    bool glfwReady_ = false;
    bool running_ = false;
};
