// The command queue and the window's input rules, over a fake platform that records the native
// calls it is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Windowing.h"
#include "support/FakeWindowing.h"

namespace {

const MonitorTable kOneMonitor({{{0, 0, 1920, 1080}, 60.0}}, 0);
const MonitorTable kTwoMonitors({{{0, 0, 1920, 1080}, 60.0}, {{1920, 0, 3840, 1080}, 144.0}}, 0);

class FakeWindowing : public tvtest::FakeWindowing {
public:
    explicit FakeWindowing(MonitorTable monitors = kOneMonitor, bool native = true)
        : tvtest::FakeWindowing(std::move(monitors), native) {}
    // What the render thread learns from GL_MAX_VIEWPORT_DIMS.
    void LimitSideTo(int side) { maxSide_ = side; }
};

using Calls = std::vector<std::string>;

TEST(WindowCommandsTest, SizeAndPositionPostsCoalesce) {
    FakeWindowing window;
    window.PostSize(800, 600);
    window.PostSize(640, 480);
    window.PostPosition(10, 10);
    window.PostPosition(20, 30);
    EXPECT_EQ(window.Pass(), (Calls{"size 640x480", "move 20,30"}));
    EXPECT_EQ(window.Pass(), Calls{});
    EXPECT_EQ(window.Width(), 640);
    EXPECT_EQ(window.X(), 20);
}

TEST(WindowCommandsTest, PositionAndAspectDoNotEndThePass) {
    FakeWindowing window;
    window.PostSize(800, 600);
    window.PostPosition(10, 10);
    window.PostSize(500, 400);  // stands for the first size, behind the position
    window.PostVisible(true);
    EXPECT_EQ(window.Pass(), (Calls{"move 10,10", "size 500x400", "show"}));

    // The aspect command posts the window's size fitted to it, which runs in the same pass.
    window.PostAspectRatio(2.0);
    window.PostVisible(false);
    EXPECT_EQ(window.Pass(), (Calls{"hide", "size 500x250"}));
    EXPECT_EQ(window.Pass(), Calls{});
}

// A host that floods its ring (an overrun and a resynchronisation every frame) posts every
// kind of command each frame: the queue keeps one of each, and the host's latest size applies
// in the first pass after the flood.
TEST(WindowCommandsTest, AFloodKeepsOneCommandOfEachKind) {
    FakeWindowing window(kTwoMonitors);
    for (int frame = 0; frame < 10000; ++frame) {
        window.PostSize(300 + frame % 500, 200 + frame % 300);
        window.PostAspectRatio(frame % 2 ? 16.0 / 9.0 : -1.0);
        window.PostPosition(frame % 50, 20);
        window.PostMonitor(0);
        window.PostVisible(true);
        window.PostFullscreen(false);
        window.PostVSync(frame % 2 == 0);
        ASSERT_LE(window.QueuedCommands(), static_cast<size_t>(Windowing::kCommandKinds));
    }
    // The flood ends with a free aspect and this size.
    window.PostAspectRatio(-1.0);
    window.PostSize(640, 360);
    const Calls calls = window.Pass();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "size 640x360");
    EXPECT_EQ(window.Width(), 640);
    EXPECT_EQ(window.Height(), 360);
    EXPECT_EQ(window.QueuedCommands(), 0u);
    EXPECT_EQ(window.Pass(), Calls{});
}

// The host asks for an aspect (request 3) and a size (request 1) in one frame: the size it
// asked for wins, fitted to the new aspect, in either order.
TEST(WindowCommandsTest, AspectAndSizeInOneFrameKeepTheSize) {
    const struct {
        const char* what;
        bool aspectFirst;
    } cases[] = {{"aspect, then size", true}, {"size, then aspect", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindowing window;  // 400 x 300
        if (c.aspectFirst) window.PostAspectRatio(16.0 / 9.0);
        window.PostSize(800, 600);
        if (!c.aspectFirst) window.PostAspectRatio(16.0 / 9.0);
        window.Pass();
        EXPECT_EQ(window.Width(), 800);
        EXPECT_EQ(window.Height(), 450);
        EXPECT_EQ(window.Pass(), Calls{});
    }
}

// In full screen the window's size is the monitor's; an aspect request must not make it the
// size to return to: the windowed size comes back, fitted to the aspect.
TEST(WindowCommandsTest, FullscreenAspectAndBackRestoresTheWindowedGeometry) {
    FakeWindowing window;  // at 100,100, 400 x 300
    window.PostVisible(true);
    window.PostFullscreen(true);
    EXPECT_EQ(window.Pass(), (Calls{"show", "fullscreen on monitor 0"}));
    window.OnNativeMoved(0, 0);
    window.OnNativeResized(1920, 1080);
    window.PostAspectRatio(16.0 / 9.0);
    EXPECT_EQ(window.Pass(), Calls{});
    window.PostAspectRatio(16.0 / 9.0);  // again, as every resynchronisation does
    window.Pass();
    window.PostFullscreen(false);
    EXPECT_EQ(window.Pass(), Calls{"fullscreen off 100,100 400x225"});
    // What the platform reports once the window is back: nothing more to fit.
    window.OnNativeMoved(100, 100);
    window.OnNativeResized(400, 225);
    EXPECT_EQ(window.Pass(), Calls{});
}

TEST(WindowCommandsTest, SizeCommandMinimumsAndLimits) {
    const struct {
        int w, h, expectW, expectH;
    } cases[] = {
        {50, 50, 110, 95},  {100, 95, 100, 95},
        {99, 94, 110, 95},  {-20, -7, 110, 95},
        {101, 96, 101, 96}, {100000, 90000, Windowing::kMaxSide, Windowing::kMaxSide},
    };
    for (const auto& c : cases) {
        FakeWindowing window;
        window.PostSize(c.w, c.h);
        EXPECT_EQ(window.Pass(),
                  Calls{"size " + std::to_string(c.expectW) + "x" + std::to_string(c.expectH)})
            << c.w << "x" << c.h;
    }

    // A GL that allows less than the display: the size stops at the GL limit, the aspect
    // rule's height too.
    FakeWindowing limited;
    limited.LimitSideTo(2048);
    limited.PostSize(5000, 1000);
    EXPECT_EQ(limited.Pass(), Calls{"size 2048x1000"});
    limited.PostAspectRatio(0.25);
    EXPECT_EQ(limited.Pass(), Calls{"size 2048x2048"});
}

TEST(WindowCommandsTest, AspectRuleTable) {
    const struct {
        double aspect;
        int w, h, expectH;
        bool changed;
    } cases[] = {
        {1.7778, 800, 600, 449, true},  {1.7778, 800, 450, 450, false},
        {1.7778, 800, 451, 451, false}, {1.7778, 800, 460, 449, true},
        {0.5625, 450, 600, 800, true},  {-1.0, 800, 600, 600, false},
        {0.0, 800, 600, 600, false},   // 0 is free, as a negative ratio
        {1.7778, 0, 600, 600, false},  // an empty window is left alone
        {1.7778, 800, 0, 0, false},     {1e-300, 800, 600, 2147483647, true},  // no overflow
    };
    for (const auto& c : cases) {
        FakeWindowing window;
        window.PostAspectRatio(c.aspect);
        window.Pass();
        int w = c.w, h = c.h;
        EXPECT_EQ(window.ConstrainAspect(w, h), c.changed) << c.aspect << " " << c.w << "x" << c.h;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.expectH) << c.aspect << " " << c.w << "x" << c.h;
    }
}

TEST(WindowCommandsTest, FullscreenMovesNothingAndFreesTheAspect) {
    FakeWindowing window;
    window.PostAspectRatio(1.7778);
    window.Pass();
    window.Pass();
    window.PostVisible(true);
    window.PostFullscreen(true);
    window.PostPosition(5, 5);
    EXPECT_EQ(window.Pass(), (Calls{"show", "fullscreen on monitor 0"}));
    EXPECT_TRUE(window.IsFullscreen());
    int w = 800, h = 600;
    EXPECT_FALSE(window.ConstrainAspect(w, h));
}

// A position asked for in full screen is kept for the return, as a size is, and is what the
// window reports as its position meanwhile; off every monitor it returns home.
TEST(WindowCommandsTest, FullscreenKeepsPositionAndSizeForTheReturn) {
    const struct {
        const char* what;
        MonitorTable monitors;
        int x, y;
        const char* back;  // the return from full screen
        int reportX, reportY;
    } cases[] = {
        {"on the monitor", kOneMonitor, 300, 200, "fullscreen off 300,200 640x480", 300, 200},
        {"on the second monitor", kTwoMonitors, 2000, 50, "fullscreen off 2000,50 640x480", 2000,
         50},
        {"off every monitor", kOneMonitor, 5000, 5000, "fullscreen off 0,0 640x480", 0, 0},
        {"partly off the monitor", kOneMonitor, -100, 1000, "fullscreen off -100,1000 640x480",
         -100, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindowing window(c.monitors);  // at 100,100, 400 x 300
        window.PostVisible(true);
        window.PostFullscreen(true);
        EXPECT_EQ(window.Pass(), (Calls{"show", "fullscreen on monitor 0"}));
        window.OnNativeMoved(0, 0);
        window.OnNativeResized(1920, 1080);
        window.PostPosition(c.x, c.y);
        window.PostSize(640, 480);
        EXPECT_EQ(window.Pass(), Calls{}) << "a full-screen window neither moves nor resizes";
        int x = 0, y = 0;
        window.GetPositionOnMonitor(x, y);  // monitor 0 holds the full-screen window
        EXPECT_EQ(x, c.reportX);
        EXPECT_EQ(y, c.reportY);
        window.PostFullscreen(false);
        EXPECT_EQ(window.Pass(), Calls{c.back});
    }
}

// GLFW does not hide a full-screen window: hiding gives the monitor up for the windowed
// geometry first, so the window is really gone. It stays full screen to the engine and takes
// its monitor again when shown.
TEST(WindowCommandsTest, HidingInFullscreenGivesTheMonitorUpUntilShown) {
    FakeWindowing window(kTwoMonitors);
    window.PostVisible(true);
    window.Pass();
    window.OnNativeMoved(2000, 100);  // on the second monitor
    window.PostFullscreen(true);
    EXPECT_EQ(window.Pass(), Calls{"fullscreen on monitor 1"});
    window.OnNativeMoved(1920, 0);
    window.OnNativeResized(1920, 1080);

    window.PostVisible(false);
    EXPECT_EQ(window.Pass(), (Calls{"fullscreen off 2000,100 400x300", "hide"}));
    EXPECT_FALSE(window.IsVisible());
    EXPECT_TRUE(window.IsFullscreen());
    EXPECT_EQ(window.WindowState(), Windowing::kStateFullscreen);
    window.OnNativeMoved(2000, 100);
    window.OnNativeResized(400, 300);

    // Hidden, it still takes the geometry to return to; full screen again changes nothing.
    window.PostPosition(2100, 200);
    window.PostFullscreen(true);
    window.PostVisible(false);
    EXPECT_EQ(window.Pass(), Calls{});

    window.PostVisible(true);
    EXPECT_EQ(window.Pass(), (Calls{"show", "fullscreen on monitor 1"}));
    window.OnNativeMoved(1920, 0);
    window.OnNativeResized(1920, 1080);
    window.PostFullscreen(false);
    EXPECT_EQ(window.Pass(), Calls{"fullscreen off 2100,200 400x300"});
    EXPECT_EQ(window.WindowState(), Windowing::kStateNormal);
}

// Commands that meet in one pass: the close of a window that is going full screen, and full
// screen asked for while the window is hidden.
TEST(WindowCommandsTest, FullscreenAndVisibilityInOnePass) {
    const struct {
        const char* what;
        bool shownFirst;
        std::vector<WindowCommand> posted;
        Calls calls;
        bool visible;
    } cases[] = {
        {"full screen, then closed",
         true,
         {WindowCommand::Visible(true), WindowCommand::Fullscreen(true),
          WindowCommand::Visible(false)},
         {"fullscreen on monitor 0", "fullscreen off 100,100 400x300", "hide"},
         false},
        {"full screen while hidden", false, {WindowCommand::Fullscreen(true)}, {}, false},
        {"full screen while hidden, then shown",
         false,
         {WindowCommand::Fullscreen(true), WindowCommand::Visible(true)},
         {"show", "fullscreen on monitor 0"},
         true},
        {"shown, then full screen",
         false,
         {WindowCommand::Visible(true), WindowCommand::Fullscreen(true)},
         {"show", "fullscreen on monitor 0"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindowing window;
        if (c.shownFirst) {
            window.PostVisible(true);
            window.Pass();
        }
        for (const WindowCommand& command : c.posted) {
            if (command.type == WindowCommandType::Visible)
                window.PostVisible(command.on);
            else
                window.PostFullscreen(command.on);
        }
        EXPECT_EQ(window.Pass(), c.calls);
        EXPECT_EQ(window.IsVisible(), c.visible);
        EXPECT_EQ(window.WindowState(), Windowing::kStateFullscreen);
    }
}

TEST(WindowCommandsTest, FullscreenRestoresTheSavedGeometry) {
    FakeWindowing window;
    window.PostFullscreen(true);
    window.Pass();
    // What the platform reports once the window covers the monitor.
    window.OnNativeMoved(0, 0);
    window.OnNativeResized(1920, 1080);
    window.PostFullscreen(true);  // again: the saved geometry is still the first one
    window.PostSize(640, 480);    // never resizes a full-screen window; kept for the return
    window.PostFullscreen(false);
    window.PostFullscreen(false);  // already off: nothing
    EXPECT_EQ(window.Pass(), Calls{"fullscreen off 100,100 640x480"});
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_EQ(window.WindowState(), Windowing::kStateNormal);
}

TEST(WindowCommandsTest, PositionOffEveryMonitorGoesHome) {
    FakeWindowing window;
    window.PostPosition(5000, 5000);
    EXPECT_EQ(window.Pass(), Calls{"move 0,0"});
    EXPECT_EQ(window.Pass(), Calls{});

    // A monitor table without (0, 0) on it: home is taken as it is instead of looping.
    FakeWindowing far(MonitorTable({{{3000, 0, 4000, 1000}, 60.0}}, 0));
    far.PostPosition(-9000, 0);
    EXPECT_EQ(far.Pass(), Calls{"move 0,0"});
    EXPECT_EQ(far.Pass(), Calls{});
}

TEST(WindowCommandsTest, MonitorCommandShiftsByTheMonitorOrigin) {
    FakeWindowing window(kTwoMonitors);
    window.OnNativeMoved(2000, 100);
    EXPECT_EQ(window.GetMonitorIndex(), 1);
    EXPECT_TRUE(window.PostMonitor(0));
    EXPECT_EQ(window.Pass(), Calls{"move 2000,100"});
    EXPECT_TRUE(window.PostMonitor(1));
    EXPECT_EQ(window.Pass(), Calls{"move 3920,100"});
    EXPECT_FALSE(window.PostMonitor(2));
    EXPECT_FALSE(window.PostMonitor(-1));
    EXPECT_EQ(window.Pass(), Calls{});
}

TEST(WindowCommandsTest, MonitorAnswersFollowTheWindowCentre) {
    FakeWindowing window(kTwoMonitors);
    window.OnNativeMoved(1800, 50);  // 400 wide: centre at 2000, on the second monitor
    EXPECT_EQ(window.GetMonitorIndex(), 1);
    EXPECT_EQ(window.GetRefreshRate(), 144.0);
    int x = 0, y = 0;
    window.GetPositionOnMonitor(x, y);
    EXPECT_EQ(x, -120);
    EXPECT_EQ(y, 50);
    window.OnNativeMoved(100, 50);
    EXPECT_EQ(window.GetMonitorIndex(), 0);
    EXPECT_EQ(window.GetRefreshRate(), 60.0);

    FakeWindowing unknownRefresh(MonitorTable({{{0, 0, 1920, 1080}, 0.0}}, 0));
    EXPECT_EQ(unknownRefresh.GetRefreshRate(), 60.0);
}

TEST(WindowCommandsTest, WithoutNativeWindowGeometryCommandsDoNothing) {
    FakeWindowing window(kOneMonitor, false);
    window.PostSize(800, 600);
    window.PostPosition(10, 10);
    window.PostFullscreen(true);
    window.PostMonitor(0);
    window.PostVSync(true);
    EXPECT_EQ(window.Pass(), Calls{});
    EXPECT_TRUE(window.IsVSyncWanted());
    EXPECT_EQ(window.Width(), 400);
}

// ---- input ----

std::vector<std::string> events;
void Down(int b, int x, int y) { events.push_back("down " + std::to_string(b)); }
void Up(int b, int x, int y) { events.push_back("up " + std::to_string(b)); }
void Double(int b, int x, int y) { events.push_back("double " + std::to_string(b)); }
void Changed() { events.push_back("changed"); }
void Wheel(int x, int y, int d) {
    events.push_back("wheel " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(d));
}
void Key(int c, int zero, bool alt, bool ctrl, bool shift) {
    events.push_back("key " + std::to_string(c) + " " + std::to_string(zero) + (alt ? " alt" : "") +
                     (ctrl ? " ctrl" : "") + (shift ? " shift" : ""));
}
void Close() { events.push_back("close"); }

class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        window.SetMouseCallbacks(Down, Double, Up, nullptr, Wheel);
        window.SetDisplayCallbacks(nullptr, nullptr, Close, Changed);
        window.SetKeyCallback(Key);
    }
    FakeWindowing window;
};

TEST_F(WindowInputTest, ClicksAndDoubleClicks) {
    const struct {
        const char* name;
        std::vector<std::tuple<int, bool, int64_t>> presses;  // button, pressed, time
        std::vector<std::string> expected;
    } cases[] = {
        {"left double click",
         {{0, true, 0}, {0, false, 80}, {0, true, 200}, {0, false, 260}},
         {"down 0", "up 0", "double 0", "changed", "up 0"}},
        {"slow left clicks", {{0, true, 0}, {0, true, 900}}, {"down 0", "down 0"}},
        {"right click", {{2, true, 0}, {2, false, 50}}, {"down 2", "up 2"}},
        {"right double click: the second press reaches nothing",
         {{2, true, 0}, {2, false, 50}, {2, true, 100}, {2, false, 150}},
         {"down 2", "up 2", "up 2"}},
        {"middle click", {{1, true, 0}, {1, false, 50}}, {"down 1", "up 1"}},
        {"unknown button", {{5, true, 0}, {5, false, 10}}, {}},
    };
    for (const auto& c : cases) {
        FakeWindowing fresh;
        fresh.SetMouseCallbacks(Down, Double, Up, nullptr, Wheel);
        fresh.SetDisplayCallbacks(nullptr, nullptr, Close, Changed);
        events.clear();
        for (const auto& [button, pressed, time] : c.presses)
            fresh.OnNativeButton(button, pressed, 30, 40, 10000 + time);
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

TEST_F(WindowInputTest, WheelDeltaScaledAndNegated) {
    window.OnNativeWheel(1.0, 500, 600, false);
    window.OnNativeWheel(1.0, 500, 600, true);
    window.OnNativeWheel(-2.0, 1, 2, false);
    window.OnNativeWheel(1e9, 1, 2, false);  // the platform's word is 16-bit
    EXPECT_EQ(events, (std::vector<std::string>{"wheel 500,600 -600", "wheel 500,600 -6000",
                                                "wheel 1,2 1200", "wheel 1,2 -163835"}));
}

TEST_F(WindowInputTest, KeysAndClose) {
    window.OnNativeChar('F', false, false, true);
    window.OnNativeChar('f', true, true, false);
    window.OnNativeClose();
    EXPECT_EQ(events, (std::vector<std::string>{"key 70 0 shift", "key 102 0 alt ctrl", "close"}));

    // Without callbacks nothing happens (and nothing crashes).
    FakeWindowing bare;
    bare.OnNativeClose();
    bare.OnNativeChar('x', false, false, false);
    bare.OnNativeButton(0, true, 1, 1, 0);
    bare.OnNativeWheel(1.0, 0, 0, false);
}

TEST_F(WindowInputTest, ResizeKeepsTheAspectAndReportsTheChange) {
    window.PostAspectRatio(2.0);
    window.Pass();
    window.Pass();
    events.clear();
    window.OnNativeResized(600, 500);  // the user dragged the frame
    EXPECT_EQ(window.Height(), 300);
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
    EXPECT_EQ(window.Pass(), Calls{"size 600x300"});
}

}  // namespace
