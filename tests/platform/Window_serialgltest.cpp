// The output window taking the screen: full screen, input through XTest while the real main loop
// runs, and a screenshot of the window demo. These run alone (RUN_SERIAL).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application_GLFW.h"
#include "platform/Windowing_GLFW.h"
#include "support/FreshApplication.h"
#include "support/XWindowProbe.h"

extern char** environ;

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using WindowScreenTest = tvtest::FreshApplicationTest;

// A shown, resizable, topmost window at 150,160, 400 x 300.
Windowing_GLFW* MakeScreenWindow(const std::u16string& title) {
    return static_cast<Windowing_GLFW*>(Application::CreateAppWindow(
        150, 160, 400, 300, title, true, true, true, 0, nullptr, nullptr));
}

// The X window at this geometry, and in this map state when one is given.
bool XWindowIs(unsigned long xid, int x, int y, int w, int h, const char* mapState = nullptr) {
    const tvtest::XWindowInfo info = tvtest::QueryXWindow(xid);
    return info.x == x && info.y == y && info.width == w && info.height == h &&
           (!mapState || info.mapState == mapState);
}

// The server has carried out every request GLFW sent, and GLFW has handled the events they
// caused: what the window's native calls did is all there to be checked, however slow the machine.
void SettleWithServer() {
    XSync(glfwGetX11Display(), False);
    glfwPollEvents();
}

// Posts full screen and pumps until the X window is shown over the whole screen.
bool PumpIntoFullscreen(Windowing_GLFW* window, unsigned long xid) {
    window->PostFullscreen(true);
    return tvtest::PumpUntil([&] { return XWindowIs(xid, 0, 0, 1920, 1080, "IsViewable"); },
                             [&] { window->ProcessCommands(); });
}

TEST_F(WindowScreenTest, FullscreenCoversTheScreenAndOffRestores) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    Windowing_GLFW* window = MakeScreenWindow(u"Full screen");
    ASSERT_NE(window, nullptr);
    const unsigned long xid = tvtest::XIdOf(window->GetGLFWWindow());
    auto run = [&] { window->ProcessCommands(); };
    auto geometryIs = [&](int x, int y, int w, int h) { return XWindowIs(xid, x, y, w, h); };
    ASSERT_TRUE(tvtest::PumpUntil([&] { return geometryIs(150, 160, 400, 300); }, run));

    window->PostFullscreen(true);
    EXPECT_TRUE(tvtest::PumpUntil([&] { return geometryIs(0, 0, 1920, 1080); }, run))
        << "full screen does not cover the screen";
    EXPECT_TRUE(tvtest::PumpUntil([&] { return window->Width() == 1920; }, run));
    int px = -1, py = -1;
    window->GetPositionOnMonitor(px, py);  // the geometry from before full screen
    EXPECT_EQ(px, 150);
    EXPECT_EQ(py, 160);

    // A size and a position while in full screen change neither the mode nor the window; both
    // wait for the return.
    window->PostSize(640, 480);
    window->PostPosition(10, 20);
    window->PostFullscreen(true);
    window->ProcessCommands();
    EXPECT_EQ(window->QueuedCommands(), 0u);
    SettleWithServer();
    EXPECT_TRUE(geometryIs(0, 0, 1920, 1080));
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->width, 1920);
    EXPECT_EQ(mode->height, 1080);
    window->GetPositionOnMonitor(px, py);  // the position the window comes back to
    EXPECT_EQ(px, 10);
    EXPECT_EQ(py, 20);

    window->PostFullscreen(false);
    EXPECT_TRUE(tvtest::PumpUntil([&] { return geometryIs(10, 20, 640, 480); }, run))
        << "off did not restore the geometry posted in full screen";
    delete window;
}

// Hiding a full-screen window (its close button) unmaps it for real; shown again it covers the
// screen, and leaving full screen then restores the windowed geometry.
TEST_F(WindowScreenTest, HidingInFullscreenUnmapsTheWindow) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    Windowing_GLFW* window = MakeScreenWindow(u"Full screen hidden");
    ASSERT_NE(window, nullptr);
    const unsigned long xid = tvtest::XIdOf(window->GetGLFWWindow());
    auto run = [&] { window->ProcessCommands(); };
    auto stateIs = [&](const char* mapState, int x, int y, int w, int h) {
        return XWindowIs(xid, x, y, w, h, mapState);
    };
    ASSERT_TRUE(tvtest::PumpUntil([&] { return stateIs("IsViewable", 150, 160, 400, 300); }, run));
    ASSERT_TRUE(PumpIntoFullscreen(window, xid));

    window->PostVisible(false);
    EXPECT_TRUE(tvtest::PumpUntil([&] { return stateIs("IsUnMapped", 150, 160, 400, 300); }, run))
        << "the full-screen window was not hidden";
    EXPECT_FALSE(window->IsVisible());
    EXPECT_TRUE(window->IsFullscreen());

    window->PostPosition(30, 40);
    window->PostVisible(true);
    EXPECT_TRUE(tvtest::PumpUntil([&] { return stateIs("IsViewable", 0, 0, 1920, 1080); }, run))
        << "shown again, the window did not take the screen";
    window->PostFullscreen(false);
    EXPECT_TRUE(tvtest::PumpUntil([&] { return stateIs("IsViewable", 30, 40, 400, 300); }, run));
    delete window;
}

// A full-screen window that loses the focus to another window stays on its screen: left to
// GLFW it asks to be minimised (under Xvfb without a window manager, GLFW says it cannot).
TEST_F(WindowScreenTest, FullscreenStaysUpWhenAnotherWindowTakesTheFocus) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    Windowing_GLFW* window = MakeScreenWindow(u"Full screen focus");
    ASSERT_NE(window, nullptr);
    GLFWwindow* glfw = window->GetGLFWWindow();
    const unsigned long xid = tvtest::XIdOf(glfw);
    auto run = [&] { window->ProcessCommands(); };
    ASSERT_TRUE(PumpIntoFullscreen(window, xid));
    glfwFocusWindow(glfw);
    ASSERT_TRUE(
        tvtest::PumpUntil([&] { return glfwGetWindowAttrib(glfw, GLFW_FOCUSED) != 0; }, run));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window other =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    testing::internal::CaptureStdout();
    bool moved = false;
    tvtest::PumpUntil(
        [&] {
            XSetInputFocus(display, other, RevertToParent, CurrentTime);
            XSync(display, False);
            moved = glfwGetWindowAttrib(glfw, GLFW_FOCUSED) == 0;
            return moved;
        },
        run);
    SettleWithServer();  // the focus change's events, handled
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(moved) << "the other window never took the focus";
    EXPECT_EQ(printed.find("Iconification"), std::string::npos) << printed;
    EXPECT_EQ(glfwGetWindowAttrib(glfw, GLFW_ICONIFIED), 0);
    EXPECT_TRUE(XWindowIs(xid, 0, 0, 1920, 1080, "IsViewable"));
    XDestroyWindow(display, other);
    XCloseDisplay(display);
    delete window;
}

// ---- input through XTest while the main loop runs ----

std::mutex logLock;
std::vector<std::string> inputLog;
std::atomic<int> frames{0};

void Log(std::string line) {
    std::lock_guard<std::mutex> lock(logLock);
    inputLog.push_back(std::move(line));
}
bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(logLock);
    for (const std::string& l : inputLog)
        if (l == line) return true;
    return false;
}
std::vector<std::string> LogCopy() {
    std::lock_guard<std::mutex> lock(logLock);
    return inputLog;
}
// A test that runs again in the same program (--gtest_repeat) must not find the lines and frames
// of the run before.
void ForgetInput() {
    std::lock_guard<std::mutex> lock(logLock);
    inputLog.clear();
    frames = 0;
}

void OnKey(int c, int zero, bool alt, bool ctrl, bool shift) {
    Log("key " + std::to_string(c) + " " + std::to_string(zero) + (alt ? " alt" : "") +
        (ctrl ? " ctrl" : "") + (shift ? " shift" : "") +
        (Application::IsModifierDown(Application::kKeyShift) ? " [shift down]" : "") +
        (Application::IsModifierDown(Application::kKeyAlt) ? " [alt down]" : ""));
}
void OnDown(int b, int x, int y) {
    Log("down " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
}
void OnDouble(int b, int x, int y) { Log("double " + std::to_string(b)); }
void OnWheel(int x, int y, int d) {
    Log("wheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(d));
}
void OnClose() { Log("close"); }
void OnChanged() {}
void OnRender(double) { ++frames; }

void Key(Display* d, KeySym modifier, KeySym key) {
    const KeyCode mod = modifier ? XKeysymToKeycode(d, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(d, key);
    if (mod) XTestFakeKeyEvent(d, mod, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (mod) XTestFakeKeyEvent(d, mod, False, 0);
    XFlush(d);
}

void Click(Display* d, unsigned button) {
    XTestFakeButtonEvent(d, button, True, 0);
    XTestFakeButtonEvent(d, button, False, 0);
    XFlush(d);
}

TEST_F(WindowScreenTest, InputThroughXTestReachesTheCallbacks) {
    ForgetInput();
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    auto* window = static_cast<Windowing_GLFW*>(Application::CreateAppWindow(
        200, 220, 300, 200, u"Input", true, false, true, 0, nullptr, nullptr));
    ASSERT_NE(window, nullptr);
    window->SetDisplayCallbacks(OnRender, nullptr, OnClose, OnChanged);
    window->SetMouseCallbacks(OnDown, OnDouble, nullptr, nullptr, OnWheel);
    window->SetKeyCallback(OnKey);
    const Window xid = tvtest::XIdOf(window->GetGLFWWindow());
    Application::StartAllWindows();

    std::vector<std::string> failures;
    std::thread driver([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            failures.push_back("no display for the driver");
            Application_GLFW::PostQuit();
            return;
        }
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) failures.push_back(what);
        };
        expect(WaitFor([&] { return tvtest::QueryXWindow(xid).mapState == "IsViewable"; }),
               "window never mapped");
        XTestFakeMotionEvent(d, DefaultScreen(d), 200 + 50, 220 + 60, 0);
        XSetInputFocus(d, xid, RevertToParent, CurrentTime);
        XSync(d, False);
        expect(WaitFor([] { return frames.load() > 0; }), "no frame drawn");

        Key(d, XK_Shift_L, XK_f);
        expect(WaitFor([] { return Logged("key 70 0 shift [shift down]"); }), "shift+f");
        Key(d, XK_Alt_L, XK_f);
        expect(WaitFor([] { return Logged("key 102 0 alt [alt down]"); }), "alt+f");

        Click(d, 1);
        Click(d, 1);
        expect(WaitFor([] { return Logged("double 0"); }), "double click");
        Click(d, 3);
        expect(WaitFor([] { return Logged("down 2 50,60"); }), "right click");
        Click(d, 4);  // one notch away from the user
        expect(WaitFor([] { return Logged("wheel 250,280 -600"); }), "wheel");

        // What a window manager sends for the close button.
        XEvent close = {};
        close.xclient.type = ClientMessage;
        close.xclient.window = xid;
        close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, xid, False, NoEventMask, &close);
        XFlush(d);
        expect(WaitFor([] { return Logged("close"); }), "close callback");
        // The window and the loop live on: frames keep coming and commands still land.
        const int before = frames.load();
        expect(WaitFor([&] { return frames.load() > before + 3; }), "frames stopped after close");
        window->PostSize(260, 180);
        expect(WaitFor([&] { return tvtest::QueryXWindow(xid).width == 260; }),
               "size after close did not land");
        expect(tvtest::QueryXWindow(xid).mapState == "IsViewable", "window gone after close");
        XCloseDisplay(d);
        Application_GLFW::PostQuit();
    });
    EXPECT_EQ(Application::Run(), 0);
    driver.join();
    for (const std::string& f : failures) ADD_FAILURE() << f;

    const std::vector<std::string> log = LogCopy();
    // The two quick clicks: one mouse-down, then the double click instead of a second down.
    std::vector<std::string> leftClicks;
    for (const std::string& l : log)
        if (l.rfind("down 0", 0) == 0 || l == "double 0")
            leftClicks.push_back(l.substr(0, 6) == "double" ? l : "down 0");
    EXPECT_EQ(leftClicks, (std::vector<std::string>{"down 0", "double 0"}));
    if (::testing::Test::HasFailure()) {
        for (const std::string& l : log) std::printf("  logged: %s\n", l.c_str());
    }
    delete window;
}

// ---- screenshot of the window demo ----

unsigned long RootPixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Each channel normalised to 8 bits.
    auto channel = [&](unsigned long mask) {
        if (!mask) return 0ul;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return ((pixel & mask) >> shift) * 255 / max;
    };
    const unsigned long out = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
                              channel(image->blue_mask);
    XDestroyImage(image);
    return out;
}

TEST_F(WindowScreenTest, ScreenshotShowsTheDemoColour) {
#ifndef TV_WINDOW_DEMO
    GTEST_SKIP() << "window-demo is not built (TV_BUILD_TOOLS off)";
#else
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const unsigned long colour = 0x20A0E0;
    // Start from a screen without that colour where the window will be.
    ASSERT_NE(RootPixel(d, 460, 320), colour);

    const char* argv[] = {TV_WINDOW_DEMO, "300", "200", "320", "240", "20A0E0", "60", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, TV_WINDOW_DEMO, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    const bool shown = WaitFor([&] { return RootPixel(d, 460, 320) == colour; }, 30000);
    EXPECT_TRUE(shown) << "the screen never showed the demo's colour; last pixel " << std::hex
                       << RootPixel(d, 460, 320);
    if (shown) {
        const int inside[][2] = {{300, 200}, {619, 200}, {300, 439}, {619, 439}};
        for (const auto& p : inside)
            EXPECT_EQ(RootPixel(d, p[0], p[1]), colour) << p[0] << "," << p[1];
        const int outside[][2] = {{299, 200}, {620, 300}, {400, 440}};
        for (const auto& p : outside)
            EXPECT_NE(RootPixel(d, p[0], p[1]), colour) << p[0] << "," << p[1];
    }
    XCloseDisplay(d);

    // SIGTERM ends the demo's main loop; it shuts down in order and exits with 0.
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the demo did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

}  // namespace
