// The output window under Xvfb: the start-up handshake with its render thread, and window
// commands landing on the real X window.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Application_GLFW.h"
#include "platform/GLCaps.h"
#include "platform/Windowing_GLFW.h"
#include "support/FakeWindowing.h"
#include "support/FreshApplication.h"
#include "support/GLTestContext.h"
#include "support/XWindowProbe.h"

namespace {

// Checks the GLFW output window under Xvfb by having its callbacks record, into shared globals,
// which thread ran them, whether a GL context was current, and the frame, reshape and framebuffer
// values they saw; the tests then compare these with what the main thread expects after
// StartAllWindows and Run. Each run begins with ForgetRecords, then creates the window, sets
// callbacks, starts the render thread and runs the loop. Other tests post window commands and pump
// ProcessCommands until the X server reports the result, or drive the loop with a FakeWindowing
// placed in the application's window list.
struct ThreadRecord {
    std::atomic<bool> ran{false};
    std::atomic<bool> hadContext{false};
    std::thread::id thread;
};

// The callbacks write these on the render thread while the test reads them on the main thread, so
// every flag and counter is atomic.
ThreadRecord threadStart, threadEnd, firstReshape;
std::atomic<int> frames{0};
// The position starts at -1 so that a recorded 0 differs from no reshape at all.
std::atomic<int> reshapeW{0}, reshapeH{0}, reshapeX{-1}, reshapeY{-1};
std::atomic<bool> renderOffRenderThread{false};
std::thread::id mainThread;

std::atomic<int> depthBits{0}, alphaBits{0};
std::atomic<bool> compatibility{false}, doubleBuffered{false};
// -1.0 marks that no frame has run; the first frame is expected to see exactly 0.0.
std::atomic<double> firstFrameTime{-1.0}, lastFrameTime{-1.0};

// A test that runs again in the same program (--gtest_repeat) starts from nothing recorded.
void ForgetRecords() {
    for (ThreadRecord* r : {&threadStart, &threadEnd, &firstReshape}) {
        r->ran = false;
        r->hadContext = false;
        // A default id matches no running thread, so no id left from an earlier run can pass a
        // comparison.
        r->thread = {};
    }
    frames = 0;
    reshapeW = reshapeH = 0;
    reshapeX = reshapeY = -1;
    renderOffRenderThread = false;
    depthBits = alphaBits = 0;
    compatibility = doubleBuffered = false;
    firstFrameTime = lastFrameTime = -1.0;
}

// The atomic store to ran comes last, so a thread that loads ran as true also sees the id and
// context stored before it.
void Record(ThreadRecord& r) {
    r.thread = std::this_thread::get_id();
    r.hadContext = glfwGetCurrentContext() != nullptr;
    r.ran = true;
}
// Runs on the render thread before any frame; the framebuffer queries need the context that thread
// holds.
void OnThreadStart() {
    Record(threadStart);
    GLint bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    depthBits = bits;
    glGetIntegerv(GL_ALPHA_BITS, &bits);
    alphaBits = bits;
    GLboolean doubleBuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    doubleBuffered = doubleBuffer == GL_TRUE;
    // Fixed-function calls work only outside a core profile.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The error flags were drained just above, so an error read here comes only from these two
    // fixed-function calls.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    compatibility = glGetError() == GL_NO_ERROR;
}
void OnThreadEnd() { Record(threadEnd); }
// Any frame on a thread other than the one that ran the start callback sets the flag. Run returns
// only some time after the fifth frame posts the quit, so more than five frames may be counted.
void OnRender(double t) {
    if (std::this_thread::get_id() != threadStart.thread) renderOffRenderThread = true;
    if (frames == 0) firstFrameTime = t;
    lastFrameTime = t;
    if (++frames == 5) Application_GLFW::PostQuit();
}
// Only the first reshape's thread is recorded; the size and position are overwritten each time, so
// the test sees the last reshape.
void OnReshape(int w, int h, int x, int y) {
    if (!firstReshape.ran) Record(firstReshape);
    reshapeW = w;
    reshapeH = h;
    reshapeX = x;
    reshapeY = y;
}

using WindowingGLTest = tvtest::FreshApplicationTest;

TEST_F(WindowingGLTest, StartUpHandshakeAndRenderThread) {
    ForgetRecords();
    mainThread = std::this_thread::get_id();
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    Windowing* window = Application::CreateAppWindow(60, 70, 320, 240, u"Handshake", true, true,
                                                     true, 0, OnThreadStart, OnThreadEnd);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Application::Windows().size(), 1u);
    window->SetRenderThreadPriority(Windowing::kRenderThreadPriority);
    window->SetDisplayCallbacks(OnRender, OnReshape, nullptr, nullptr);
    // Creating the window leaves no context current on the main thread.
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);
    EXPECT_FALSE(threadStart.ran);

    Application::StartAllWindows();
    // Asserted straight after the call: StartAllWindows does not return before the render thread
    // has run its start callback.
    ASSERT_TRUE(threadStart.ran);  // before StartAllWindows returned
    EXPECT_NE(threadStart.thread, mainThread);
    EXPECT_TRUE(threadStart.hadContext);
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);
    EXPECT_TRUE(compatibility);
    // Depth of at least 24 bits and exactly 8 alpha bits are what the test expects the created
    // framebuffer to provide.
    EXPECT_GE(depthBits.load(), 24);
    EXPECT_EQ(alphaBits.load(), 8);
    GLFWwindow* native = static_cast<GLFWwindow*>(window->GetNativeHandle());
    EXPECT_NE(glfwGetWindowAttrib(native, GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    EXPECT_TRUE(doubleBuffered);
    EXPECT_TRUE(glfwGetWindowAttrib(native, GLFW_RESIZABLE));
    EXPECT_TRUE(glfwGetWindowAttrib(native, GLFW_FLOATING));

    // No frame before the main loop's first pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames.load(), 0);
    EXPECT_FALSE(firstReshape.ran);

    EXPECT_EQ(Application::Run(), 0);  // the fifth frame posts the quit
    EXPECT_GE(frames.load(), 5);
    EXPECT_EQ(firstFrameTime.load(), 0.0);  // the render clock starts at the first frame
    EXPECT_GT(lastFrameTime.load(), 0.0);
    EXPECT_FALSE(renderOffRenderThread);
    ASSERT_TRUE(firstReshape.ran);
    EXPECT_EQ(firstReshape.thread, threadStart.thread);
    EXPECT_EQ(reshapeW.load(), 320);
    EXPECT_EQ(reshapeH.load(), 240);
    EXPECT_EQ(reshapeX.load(), 60);  // no window manager: no frame around the window
    EXPECT_EQ(reshapeY.load(), 70);
    ASSERT_TRUE(threadEnd.ran);
    EXPECT_EQ(threadEnd.thread, threadStart.thread);
    EXPECT_TRUE(threadEnd.hadContext);
    // After Run the main thread still has no context; the end callback ran with the context on the
    // render thread.
    EXPECT_EQ(glfwGetCurrentContext(), nullptr);
    delete window;
}

TEST_F(WindowingGLTest, WindowIsRMWindowClassAtItsPlace) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    auto* window = static_cast<Windowing_GLFW*>(Application::CreateAppWindow(
        40, 50, 200, 150, u"Class \u00e9", false, false, true, 25, nullptr, nullptr));
    ASSERT_NE(window, nullptr);
    const unsigned long xid = tvtest::XIdOf(window->GetGLFWWindow());
    // The result is not checked here; if the window never maps, the geometry checks below fail
    // instead.
    tvtest::PumpUntil([&] { return tvtest::QueryXWindow(xid).mapState == "IsViewable"; });
    EXPECT_FALSE(glfwGetWindowAttrib(window->GetGLFWWindow(), GLFW_RESIZABLE));
    EXPECT_FALSE(glfwGetWindowAttrib(window->GetGLFWWindow(), GLFW_FLOATING));
    const tvtest::XWindowInfo info = tvtest::QueryXWindow(xid);
    EXPECT_EQ(info.x, 40);
    EXPECT_EQ(info.y, 50);
    EXPECT_EQ(info.width, 200);
    EXPECT_EQ(info.height, 150);

    // xprop reads the properties from the X server, so this checks what the server holds rather
    // than what GLFW reports.
    FILE* pipe = popen(("xprop -id " + std::to_string(xid) + " WM_CLASS WM_NAME").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    // Only the class is checked; the whole xprop output, including WM_NAME, is printed if it
    // fails.
    EXPECT_NE(text.find("\"RMWindowClass\""), std::string::npos) << text;
    // Deleted without ever rendering: the render thread waiting to start must not hang this.
    delete window;
}

TEST_F(WindowingGLTest, SizePositionAndVisibleCommandsLand) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    auto* window = static_cast<Windowing_GLFW*>(Application::CreateAppWindow(
        100, 100, 320, 240, u"Commands", true, false, true, 0, nullptr, nullptr));
    ASSERT_NE(window, nullptr);
    GLFWwindow* native = window->GetGLFWWindow();
    const unsigned long xid = tvtest::XIdOf(native);
    auto run = [&] { window->ProcessCommands(); };

    // Both are posted before any pump, so a single pass of the queue may carry them both.
    window->PostSize(400, 300);
    window->PostPosition(120, 130);
    ASSERT_TRUE(tvtest::PumpUntil(
        [&] {
            const tvtest::XWindowInfo info = tvtest::QueryXWindow(xid);
            return info.width == 400 && info.height == 300 && info.x == 120 && info.y == 130;
        },
        run))
        << "size and position never landed";
    int w = 0, h = 0, x = 0, y = 0;
    glfwGetWindowSize(native, &w, &h);
    glfwGetWindowPos(native, &x, &y);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 130);
    // The window's own geometry follows the native one only after GLFW reports the change back,
    // hence the pumping.
    EXPECT_TRUE(
        tvtest::PumpUntil([&] { return window->X() == 120 && window->Height() == 300; }, run));

    window->PostSize(50, 50);  // raised to the minimum
    EXPECT_TRUE(tvtest::PumpUntil(
        [&] {
            const tvtest::XWindowInfo info = tvtest::QueryXWindow(xid);
            return info.width == 110 && info.height == 95;
        },
        run));

    // Hiding unmaps the X window rather than just moving it, and IsVisible follows.
    window->PostVisible(false);
    EXPECT_TRUE(
        tvtest::PumpUntil([&] { return tvtest::QueryXWindow(xid).mapState == "IsUnMapped"; }, run));
    EXPECT_FALSE(window->IsVisible());
    window->PostVisible(true);
    EXPECT_TRUE(
        tvtest::PumpUntil([&] { return tvtest::QueryXWindow(xid).mapState == "IsViewable"; }, run));
    delete window;
}

// No input at all: the loop still passes every 30 ms or so and runs commands posted meanwhile.
TEST_F(WindowingGLTest, LoopRunsCommandsWithoutInput) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    tvtest::FakeWindowing window(MonitorTable({{{0, 0, 1920, 1080}, 60.0}}, 0));
    // The fake is placed in the application's window list so that Run's loop processes its queue;
    // it is removed at the end because it lives on this stack frame.
    Application::Windows().push_back(&window);
    // Each size is posted while the loop sits waiting for events, and the next only once the
    // one before has run (however slow a loaded machine is), so the two never coalesce.
    auto ranWithin = [&](int width) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window.Width() != width && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        window.PostSize(300, 200);
        ranWithin(300);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        window.PostSize(320, 240);
        ranWithin(320);
        // Posted only after the second size has run, so Run ends with both commands done.
        Application_GLFW::PostQuit();
    });
    EXPECT_EQ(Application::Run(), 0);
    poster.join();
    // An exact list in order shows each post reached the fake as its own native call.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"size 300x200", "size 320x240"}));
    Application::Windows().clear();
}

TEST_F(WindowingGLTest, VideoMemoryWithAndWithoutAContext) {
    Application_GLFW app;
    ASSERT_TRUE(app.IsGLFWReady());
    tvtest::GLTestContext gl;
    ASSERT_TRUE(gl.Ok());
    const unsigned withContext = Application::GetVideoMemoryMB();
    // With a context current, the application's figure equals the one read from that context.
    EXPECT_EQ(withContext, GLCaps::QueryContextVideoMemoryMB());
    // With the context released, the second query runs on a thread with no current context.
    gl.ReleaseCurrent();
    // No context on this thread: the display's renderer answers the same.
    EXPECT_EQ(Application::GetVideoMemoryMB(), withContext);
}

}  // namespace
