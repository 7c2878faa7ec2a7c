/*
 * Puts the output window on GLFW and runs its render thread. The constructor builds the
 * process-wide monitor table if no window has built it yet. It then makes a hidden window,
 * installs static GLFW callbacks that turn native events into the base's OnNative* calls, and goes
 * through the A/B half of the start-up handshake. The render thread sets GL up once, then loops:
 * pace, draw through RenderFrame, flush, wait, swap. Two things are shared by all windows: whether
 * swap control exists, which the first context decides, and the render clock's first tick.
 */
#include "platform/Windowing_GLFW.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/FramePacer.h"
#include "platform/GlobalGLMutex.h"
#include "platform/MonotonicClock.h"
#include "platform/UtfConversion.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>

namespace {
// Process-wide, written by the first render thread that makes a context.
std::atomic<bool> firstContextSeen{false};
// Set once by the first InitGL in the process; while it is false, SetSwapInterval does nothing.
std::atomic<bool> swapControl{false};
// The render clock's first tick: the first frame drawn in the process.
std::atomic<int64_t> firstTick{-1};

// InitGL turns swap control on when the context names any one of these.
const char* const kSwapControlExtensions[] = {"GLX_EXT_swap_control", "GLX_MESA_swap_control",
                                              "GLX_SGI_swap_control"};

// Gives the events and the FramePacer one int64 millisecond clock.
int64_t NowMs() { return static_cast<int64_t>(MonotonicClock::NowMs()); }
}  // namespace

Windowing_GLFW::Windowing_GLFW(int x, int y, int w, int h, const std::u16string& title,
                               bool resizable, bool topmost, bool visible, int framesPerSecond,
                               VoidCallback threadStart, VoidCallback threadEnd)
    : Windowing(x, y, w, h, title, framesPerSecond, threadStart, threadEnd),
      resizable_(resizable),
      topmost_(topmost) {
    // The thread is started before window_ exists and blocks until A, so it never reads window_ or
    // failed_ before they are final.
    StartRenderThread();  // the render thread waits on A
    // Only the first window builds the table; later windows reuse it.
    if (!MonitorTable::Global().IsBuilt()) BuildMonitorTable();

    std::string utf8Title;
    // If conversion throws, utf8Title stays empty and the window is still made.
    try {
        utf8Title = WStringToUtf8(title);
    } catch (const std::exception&) {
        std::printf("Window title is not valid UTF-16; the window has none.\n");
    }

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // positioned first, then shown
    glfwWindowHint(GLFW_RESIZABLE, resizable_ ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, topmost_ ? GLFW_TRUE : GLFW_FALSE);
    // A full-screen output stays up when the DJ clicks the host on another monitor (GLFW would
    // minimise it on every focus loss).
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    // No version and no profile: a compatibility context (the engine uses fixed-function GL).
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, kWindowClass);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kWindowClass);
    // Width() and Height() are the base's stored size; glfwCreateWindow takes no position, so the
    // move comes later.
    window_ = glfwCreateWindow(Width(), Height(), utf8Title.c_str(), nullptr, nullptr);
    // Resets the hints so windows made later do not inherit these settings.
    glfwDefaultWindowHints();

    // On failure A is still set with failed_ true, so the render thread returns. StopRenderThread
    // can then finish instead of waiting for ever.
    if (!window_) {
        std::printf("glfwCreateWindow() failed: cannot create the output window.\n");
        failed_ = true;
        a_.Set();
        b_.Wait(-1);
        StopRenderThread();
        return;
    }

    // The static callbacks find this object again through From, which reads this pointer.
    glfwSetWindowUserPointer(window_, this);
    // The frame extents turn an outer top-left into GLFW's content position. For example, a frame
    // of 4 left and 24 top moves a request for (100,50) to (104,74).
    UpdateFrameExtents();
    glfwSetWindowPos(window_, x + frameLeft_, y + frameTop_);
    glfwSetWindowPosCallback(window_, OnPos);
    glfwSetWindowSizeCallback(window_, OnSize);
    glfwSetWindowCloseCallback(window_, OnClose);
    glfwSetMouseButtonCallback(window_, OnButton);
    glfwSetCursorPosCallback(window_, OnCursor);
    glfwSetScrollCallback(window_, OnScroll);
    glfwSetCharModsCallback(window_, OnChar);
    glfwSetWindowFocusCallback(window_, OnFocus);

    // From here the render thread may make the context current.
    a_.Set();
    // The render thread has released the context with DoneCurrent before setting B.
    b_.Wait(-1);  // the render thread has set its GL state up

    // The window is shown only after its position is set, which is why it was created hidden.
    if (visible) glfwShowWindow(window_);
    visible_ = visible;
    // Later shows come from commands and do not take the focus.
    glfwSetWindowAttrib(window_, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    // Makes the first frame reshape with the final geometry.
    reshapePending_ = true;
}

Windowing_GLFW::~Windowing_GLFW() {
    // If StartRendering never ran, the render thread is still blocked on C. Setting abandon_ first
    // makes it return without touching the context, and StopRenderThread then joins it before the
    // window is destroyed.
    if (window_ && !started_) {
        // The render thread still waits on C: let it end without starting.
        abandon_ = true;
        c_.Set();
    }
    StopRenderThread();
    screenSaverHold_.Set(false);
    if (window_) glfwDestroyWindow(window_);
}

void Windowing_GLFW::BuildMonitorTable() {
    std::vector<MonitorTable::Entry> entries;
    int primary = 0;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* primaryMonitor = glfwGetPrimaryMonitor();
    for (int i = 0; i < count; ++i) {
        int left = 0, top = 0;
        glfwGetMonitorPos(monitors[i], &left, &top);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        // Monitors without a video mode are skipped, so table indices can differ from GLFW's
        // order. The primary index is recorded in the table's own numbering.
        if (!mode) continue;
        if (monitors[i] == primaryMonitor) primary = static_cast<int>(entries.size());
        // The right and bottom edges are left + width and top + height.
        entries.push_back({{left, top, left + mode->width, top + mode->height},
                           static_cast<double>(mode->refreshRate)});
    }
    MonitorTable::Global() = MonitorTable(std::move(entries), primary);
}

void Windowing_GLFW::UpdateFrameExtents() {
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
    frameLeft_ = left;
    frameTop_ = top;
}

bool Windowing_GLFW::HasSwapControl() { return swapControl.load(); }

void Windowing_GLFW::ForgetRenderClockForTest() { firstTick.store(-1); }

int Windowing_GLFW::ButtonFromGLFW(int glfwButton) {
    switch (glfwButton) {
        case GLFW_MOUSE_BUTTON_LEFT:
            return kButtonLeft;
        case GLFW_MOUSE_BUTTON_MIDDLE:
            return kButtonMiddle;
        case GLFW_MOUSE_BUTTON_RIGHT:
            return kButtonRight;
        default:
            return -1;
    }
}

// ---- main thread: handshake and native calls ----

void Windowing_GLFW::StartRendering() {
    // Repeat calls do nothing. With no window the render thread has already ended after A, so
    // waiting on D would never return.
    if (!window_ || started_) return;
    started_ = true;
    c_.Set();
    d_.Wait(-1);
}

void Windowing_GLFW::NativeShow(bool show) {
    if (!window_) return;
    if (show)
        glfwShowWindow(window_);
    else
        glfwHideWindow(window_);
    UpdateScreenSaverHold();
}

void Windowing_GLFW::NativeSetSize(int w, int h) {
    if (window_) glfwSetWindowSize(window_, w, h);
}

void Windowing_GLFW::NativeMove(int x, int y) {
    if (!window_) return;
    UpdateFrameExtents();
    glfwSetWindowPos(window_, x + frameLeft_, y + frameTop_);
}

void Windowing_GLFW::NativeEnterFullscreen(int monitorIndex) {
    if (!window_) return;
    // The table's monitor, found again by its origin (GLFW's list may have changed since).
    GLFWmonitor* target = glfwGetPrimaryMonitor();
    const MonitorTable& table = Monitors();
    if (monitorIndex >= 0 && monitorIndex < table.Count()) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            int left = 0, top = 0;
            glfwGetMonitorPos(monitors[i], &left, &top);
            if (left == table.At(monitorIndex).rect.left &&
                top == table.At(monitorIndex).rect.top) {
                target = monitors[i];
                break;
            }
        }
    }
    // Target is null when GLFW reports no primary monitor.
    if (!target) return;
    const GLFWvidmode* mode = glfwGetVideoMode(target);
    if (!mode) return;
    // The monitor's current mode, so the display's mode never changes.
    glfwSetWindowMonitor(window_, target, 0, 0, mode->width, mode->height, mode->refreshRate);
    UpdateScreenSaverHold();
}

void Windowing_GLFW::NativeLeaveFullscreen(int x, int y, int w, int h) {
    if (!window_) return;
    // Uses the frame extents from the last update to turn the outer position into a content
    // position. GLFW_DONT_CARE leaves the refresh rate to GLFW for a windowed mode.
    glfwSetWindowMonitor(window_, nullptr, x + frameLeft_, y + frameTop_, w, h, GLFW_DONT_CARE);
    UpdateScreenSaverHold();
}

void Windowing_GLFW::UpdateScreenSaverHold() {
    // Called again on every show, hide, full-screen change and focus change, so the hold follows
    // all three.
    screenSaverHold_.Set(window_ && IsVisible() && (focused_ || WindowState() == kStateFullscreen));
}

// ---- main thread: GLFW callbacks ----

Windowing_GLFW* Windowing_GLFW::From(GLFWwindow* window) {
    return static_cast<Windowing_GLFW*>(glfwGetWindowUserPointer(window));
}

void Windowing_GLFW::OnPos(GLFWwindow* window, int x, int y) {
    Windowing_GLFW* self = From(window);
    self->UpdateFrameExtents();
    // Turns GLFW's content position back into the outer top-left the base stores.
    self->OnNativeMoved(x - self->frameLeft_, y - self->frameTop_);
}

void Windowing_GLFW::OnSize(GLFWwindow* window, int w, int h) {
    From(window)->OnNativeResized(w, h);
}

void Windowing_GLFW::OnClose(GLFWwindow* window) {
    // Closing only asks; the window stays (the engine hides it from its close callback).
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    From(window)->OnNativeClose();
}

void Windowing_GLFW::OnButton(GLFWwindow* window, int button, int action, int mods) {
    const int engineButton = ButtonFromGLFW(button);
    // Buttons other than left, middle and right are dropped. Of the actions, only press and
    // release pass.
    if (engineButton < 0 || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    // Floor, not truncation, keeps sub-pixel coordinates left of or above the area negative: -0.5
    // gives -1, not 0.
    From(window)->OnNativeButton(engineButton, action == GLFW_PRESS,
                                 static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                                 NowMs());
}

void Windowing_GLFW::OnCursor(GLFWwindow* window, double x, double y) {
    From(window)->OnNativeCursor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

void Windowing_GLFW::OnScroll(GLFWwindow* window, double dx, double dy) {
    double x = 0, y = 0;
    // The cursor's client position plus the content origin gives screen coordinates. The
    // horizontal scroll dx is not passed on.
    glfwGetCursorPos(window, &x, &y);
    int left = 0, top = 0;
    glfwGetWindowPos(window, &left, &top);
    // The wheel reports screen coordinates.
    From(window)->OnNativeWheel(dy, left + static_cast<int>(std::floor(x)),
                                top + static_cast<int>(std::floor(y)),
                                Application::IsModifierDown(Application::kKeyAlt));
}

void Windowing_GLFW::OnFocus(GLFWwindow* window, int focused) {
    Windowing_GLFW* self = From(window);
    self->focused_ = focused == GLFW_TRUE;
    self->UpdateScreenSaverHold();
}

void Windowing_GLFW::OnChar(GLFWwindow* window, unsigned codepoint, int mods) {
    From(window)->OnNativeChar(codepoint, (mods & GLFW_MOD_ALT) != 0,
                               (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0);
}

// ---- render thread ----

void Windowing_GLFW::MakeCurrent() {
    // Skips the call when this context is already current.
    if (glfwGetCurrentContext() != window_) glfwMakeContextCurrent(window_);
}

void Windowing_GLFW::DoneCurrent() {
    if (glfwGetCurrentContext() == window_) glfwMakeContextCurrent(nullptr);
}

void Windowing_GLFW::SetSwapInterval(int interval) {
    if (swapControl.load()) glfwSwapInterval(interval);
}

bool Windowing_GLFW::InitGL() {
    // Runs once per window; after success, later calls return at once.
    if (glCreated_) return true;
    MakeCurrent();
    // Without a current context no GL call below can work, so the thread stops here.
    if (glfwGetCurrentContext() != window_) {
        std::printf("NO RENDER CONTEXT\n");
        return false;
    }
    // exchange lets only the first context in the process query the extensions; later contexts
    // reuse its answer.
    if (!firstContextSeen.exchange(true)) {
        bool found = false;
        for (const char* name : kSwapControlExtensions)
            found = found || glfwExtensionSupported(name) == GLFW_TRUE;
        swapControl = found;
    }
    // A frame rate of 0 means follow the monitor: vsync on, with the period taken from the refresh
    // of the nearest monitor.
    if (FrameRate() == 0.0f) {
        vsyncActive_ = true;
        vsyncWanted_ = true;
        periodMs_ = FramePacer::PeriodForRefresh(GetRefreshRate());
        SetSwapInterval(1);
    } else {
        vsyncActive_ = false;
        vsyncWanted_ = false;
        periodMs_ = FramePacer::PeriodForRate(FrameRate());
    }
    // glewInit needs the current context to load GL function pointers; a failure is only printed.
    if (glewInit() != GLEW_OK) std::printf("Error initalizing GLEW\n");

    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    // maxSide_ becomes the smallest of kMaxSide and both viewport limits. For example, 8192x8192
    // gives 8192, while 32768x32768 stays at 16384.
    if (dims[0] > 0 && dims[1] > 0)
        maxSide_ = std::min({kMaxSide, static_cast<int>(dims[0]), static_cast<int>(dims[1])});

    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT, GL_FILL);
    glFrontFace(GL_CCW);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glCreated_ = true;
    return true;
}

int Windowing_GLFW::Reshape() {
    // Returns -1 while GL is not ready, and 0 otherwise, even when InitGL failed.
    if (!IsGLReady()) return -1;
    if (!glCreated_ && !InitGL()) return 0;
    const int w = Width(), h = Height();
    // The reshape callback and projection set-up run under the process-wide GL mutex, like frame
    // drawing.
    GlobalGLMutex()->Lock();
    int px = 0, py = 0;
    GetPositionOnMonitor(px, py);
    if (ReshapeCallback reshape = onReshape_.load()) reshape(w, h, px, py);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(-1.0, 1.0, -1.0, 1.0);
    gluLookAt(2.0, 2.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GlobalGLMutex()->Unlock();
    return 0;
}

void Windowing_GLFW::RenderFrame() {
    if (!IsGLReady()) return;
    if (!glCreated_ && !InitGL()) return;
    // The flag is cleared before reshaping, so a resize posted during the reshape is kept for the
    // next frame.
    if (reshapePending_.exchange(false)) Reshape();
    const bool wanted = vsyncWanted_.load();
    if (wanted != vsyncActive_) {
        vsyncActive_ = wanted;
        if (wanted) {
            periodMs_ = FramePacer::PeriodForRefresh(GetRefreshRate());
            SetSwapInterval(1);
        } else if (FrameRate() != 0.0f) {
            periodMs_ = FramePacer::PeriodForRate(FrameRate());
            SetSwapInterval(0);
        }
    }
    const int64_t now = NowMs();
    int64_t first = -1;
    // Only the first frame drawn in the process stores its time. Every window then counts seconds
    // from it: a first frame at 5000 ms and now at 5250 ms gives 0.25.
    firstTick.compare_exchange_strong(first, now);
    const double seconds = static_cast<double>(now - firstTick.load()) / 1000.0;

    GlobalGLMutex()->Lock();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (RenderCallback render = onRender_.load()) render(seconds);
    GlobalGLMutex()->Unlock();
}

void Windowing_GLFW::RenderLoop(ThreadedTask* task) {
    // On failure the thread sets B, so the constructor's wait ends, and returns without touching
    // GL.
    a_.Wait(-1);
    if (failed_.load()) {
        b_.Set();
        return;
    }
    InitGL();
    DoneCurrent();
    b_.Set();

    c_.Wait(-1);
    if (abandon_.load()) return;
    MakeCurrent();
    if (onThreadStart_) onThreadStart_();
    d_.Set();

    // Blocks until the first Wake from the main loop, or until Stop.
    task->WaitFor(-1);  // until the main loop's first pass
    FramePacer pacer(NowMs);
    while (!task->IsStopping()) {
        pacer.FrameStart();
        RenderFrame();
        // Flush and finish need a context, which exists only once InitGL has succeeded.
        if (glCreated_) {
            glFlush();
            glFinish();
        }
        const FramePacer::Wait wait = pacer.FrameDone(vsyncActive_, periodMs_);
        // An interruptible wait ends early on Wake or Stop; otherwise the thread sleeps the full
        // time.
        if (wait.interruptible)
            task->WaitFor(wait.ms);
        else
            MonotonicClock::SleepMs(wait.ms);
        // Buffers swap after the pacing wait, so each frame is shown at the end of its period.
        glfwSwapBuffers(window_);
    }
    // The thread-end callback runs while the context is still current; the context is released
    // afterwards.
    if (onThreadEnd_) onThreadEnd_();
    DoneCurrent();
}
