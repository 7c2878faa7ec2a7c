#pragma once
// The output window on GLFW (X11, a GLX compatibility-profile context) with its render thread.
// Start-up handshake between the constructor (main thread) and the render thread, events A-D:
// the constructor makes the window and sets A; the render thread makes the context current,
// sets its GL state up, releases the context and sets B; StartRendering sets C; the render
// thread makes the context current for good, runs the thread-start callback and sets D; the
// main loop's first pass wakes it into the frame loop. A window that cannot be made sets A with
// the failure noted, so the render thread ends and nothing waits for ever.
//
// Threads: construction, deletion, StartRendering, the Native* calls and the GLFW callbacks run
// on the main thread (GLFW allows window, monitor and event calls nowhere else). The render
// thread runs RenderLoop, InitGL, RenderFrame, Reshape, MakeCurrent and DoneCurrent; it reads
// the window through the base's atomics and window_, which is fixed before A is set.
// Fields: window_, resizable_, topmost_ fixed at start; frameLeft_/frameTop_ main thread;
// glCreated_, vsyncActive_, periodMs_ render thread; failed_/abandon_ atomics.

#include <atomic>

#include "platform/ScreenSaverHold.h"
#include "platform/Sync.h"
#include "platform/Windowing.h"

struct GLFWwindow;

class Windowing_GLFW : public Windowing {
public:
    // The X11 class of the output window.
    static constexpr const char* kWindowClass = "RMWindowClass";

    Windowing_GLFW(int x, int y, int w, int h, const std::u16string& title, bool resizable,
                   bool topmost, bool visible, int framesPerSecond, VoidCallback threadStart,
                   VoidCallback threadEnd);
    ~Windowing_GLFW() override;

    void StartRendering() override;
    bool HasNativeWindow() const override { return window_ != nullptr; }
    void* GetNativeHandle() const override { return window_; }
    GLFWwindow* GetGLFWWindow() const { return window_; }

    // GLFW's button number in the engine's numbering (left 0, middle 1, right 2); -1 for others.
    static int ButtonFromGLFW(int glfwButton);
    // Process-wide: the first context named a swap-control extension.
    static bool HasSwapControl();
    // Tests: the render clock starts again at the next frame drawn, as in a fresh process.
    static void ForgetRenderClockForTest();

protected:
    const MonitorTable& Monitors() const override { return MonitorTable::Global(); }
    void NativeShow(bool show) override;
    void NativeSetSize(int w, int h) override;
    void NativeMove(int x, int y) override;
    void NativeEnterFullscreen(int monitorIndex) override;
    void NativeLeaveFullscreen(int x, int y, int w, int h) override;

    void RenderLoop(ThreadedTask* task) override;

private:
    static void BuildMonitorTable();
    bool InitGL();
    void RenderFrame();
    int Reshape();
    void MakeCurrent();
    void DoneCurrent();
    void SetSwapInterval(int interval);
    void UpdateFrameExtents();

    static Windowing_GLFW* From(GLFWwindow* window);
    static void OnPos(GLFWwindow* window, int x, int y);
    static void OnSize(GLFWwindow* window, int w, int h);
    static void OnClose(GLFWwindow* window);
    static void OnButton(GLFWwindow* window, int button, int action, int mods);
    static void OnCursor(GLFWwindow* window, double x, double y);
    static void OnScroll(GLFWwindow* window, double dx, double dy);
    static void OnChar(GLFWwindow* window, unsigned codepoint, int mods);
    static void OnFocus(GLFWwindow* window, int focused);
    // The screen saver and power saving stay off while the shown window has the focus, and
    // always in full screen (a projector must not go dark mid-set); a hidden window holds
    // nothing.
    void UpdateScreenSaverHold();

    Sync a_, b_, c_, d_;
    std::atomic<bool> failed_{false};   // no native window: the render thread just ends
    std::atomic<bool> abandon_{false};  // deleted before StartRendering
    bool started_ = false;              // StartRendering ran (main thread)
    GLFWwindow* window_ = nullptr;
    const bool resizable_;
    const bool topmost_;
    int frameLeft_ = 0, frameTop_ = 0;
    bool focused_ = false;  // main thread
    ScreenSaverHold screenSaverHold_;

    bool glCreated_ = false;
    bool vsyncActive_ = false;
    int periodMs_ = 16;
};
