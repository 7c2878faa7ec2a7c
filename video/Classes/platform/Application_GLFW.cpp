/*
 * Runs the application on GLFW under X11. The constructor installs handlers for SIGTERM, SIGINT
 * and SIGHUP that only set an atomic quit flag, then starts GLFW. RunImpl polls events, wakes the
 * render threads once, and has each listed window process its commands until the flag is seen; it
 * then stops every render thread. Without a display, the loop sleeps instead of waiting on GLFW,
 * and window creation and modifier queries give their empty answers.
 */
#include "platform/Application_GLFW.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/GLCaps.h"
#include "platform/MonotonicClock.h"
#include "platform/Windowing_GLFW.h"

namespace {
std::atomic<bool> quitPosted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag is set from signal handlers");

// The handler does nothing but a lock-free atomic store, so it can interrupt any code.
extern "C" void OnQuitSignal(int) { quitPosted.store(true); }

void InstallQuitSignals() {
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void OnGLFWError(int code, const char* description) {
    std::printf("GLFW error 0x%x: %s\n", code, description ? description : "");
}
}  // namespace

Application_GLFW::Application_GLFW() {
    InstallQuitSignals();
    glfwSetErrorCallback(OnGLFWError);
    // glfwReady_ gates every later GLFW call in this file.
    glfwReady_ = glfwInit() == GLFW_TRUE;
    if (!glfwReady_) std::printf("No display: the output window cannot be opened.\n");
}

void Application_GLFW::PostQuit() { quitPosted.store(true); }

bool Application_GLFW::IsQuitPosted() { return quitPosted.load(); }

void Application_GLFW::TerminateGLFWForTest() { glfwTerminate(); }

void Application_GLFW::ForgetQuitForTest() { quitPosted.store(false); }

bool Application_GLFW::IsModifierDownImpl(int key) {
    int left, right;
    switch (key) {
        case kKeyShift:
            left = GLFW_KEY_LEFT_SHIFT;
            right = GLFW_KEY_RIGHT_SHIFT;
            break;
        case kKeyControl:
            left = GLFW_KEY_LEFT_CONTROL;
            right = GLFW_KEY_RIGHT_CONTROL;
            break;
        case kKeyAlt:
            left = GLFW_KEY_LEFT_ALT;
            right = GLFW_KEY_RIGHT_ALT;
            break;
        default:
            return false;
    }
    // An unknown key answers false even without GLFW. A modifier counts as down when either its
    // left or right key is pressed in any window that has a native handle.
    if (!glfwReady_) return false;
    for (Windowing* window : Windows()) {
        auto* native = static_cast<GLFWwindow*>(window->GetNativeHandle());
        if (native &&
            (glfwGetKey(native, left) == GLFW_PRESS || glfwGetKey(native, right) == GLFW_PRESS))
            return true;
    }
    return false;
}

int Application_GLFW::RunImpl() {
    running_ = true;
    bool firstPass = true;
    while (running_) {
        if (glfwReady_) glfwPollEvents();
        // The quit is noticed after polling, so this pass still processes commands before the loop
        // ends.
        if (quitPosted.load()) running_ = false;
        // Render threads are woken only once, on the first pass, after the first poll.
        if (firstPass) {
            for (Windowing* window : Windows()) window->WakeRenderThread();
            firstPass = false;
        }
        for (Windowing* window : Windows()) window->ProcessCommands();
        if (glfwReady_)
            glfwWaitEventsTimeout(kMainLoopWaitSeconds);
        else
            MonotonicClock::SleepMs(kMainLoopWaitMs);
    }
    // Render threads stop only after the loop has ended.
    for (Windowing* window : Windows()) window->StopRenderThread();
    return 0;
}

Windowing* Application_GLFW::CreateWindow(int x, int y, int w, int h, const std::u16string& title,
                                          bool resizable, bool topmost, bool visible,
                                          int framesPerSecond, Windowing::VoidCallback threadStart,
                                          Windowing::VoidCallback threadEnd) {
    if (!glfwReady_) return nullptr;
    auto* window = new Windowing_GLFW(x, y, w, h, title, resizable, topmost, visible,
                                      framesPerSecond, threadStart, threadEnd);
    // A window without a native window is deleted here, so callers get either a usable window or
    // null.
    if (!window->HasNativeWindow()) {
        delete window;
        return nullptr;
    }
    return window;
}

unsigned Application_GLFW::GetVideoMemoryMBImpl() {
    // A GL context current on the calling thread is asked first.
    if (glXGetCurrentContext()) return GLCaps::QueryContextVideoMemoryMB();
    // No context on this thread: ask the renderer of the display's screen directly.
    if (!glfwReady_) return 0;
    Display* display = glfwGetX11Display();
    if (!display) return 0;
    using QueryFn = PFNGLXQUERYRENDERERINTEGERMESAPROC;
    // The function is looked up once per process; a null result makes every later call answer 0.
    static const QueryFn query = reinterpret_cast<QueryFn>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    unsigned int mb = 0;
    if (query && query(display, DefaultScreen(display), 0, GLX_RENDERER_VIDEO_MEMORY_MESA, &mb))
        return mb;
    return 0;
}

double Application_GLFW::GetTimeSecondsImpl() {
    // Milliseconds become seconds: 1500 ms gives 1.5.
    return static_cast<double>(MonotonicClock::NowMs()) / 1000.0;
}
