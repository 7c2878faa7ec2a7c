// The output unit against a host block from hostsim and a window without a platform: each
// window request, the reply records and messages, the preview layouts, the render size
// clamp, the frame rate, and the window callbacks (keys, double click, close).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostSimPeer.h"
#include "engine/EngineContext.h"
#include "engine/OutputUnit.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/GLTextureCaps.h"
#include "support/FakeWindowing.h"

namespace wire = hostlink::wire;

namespace {

// Last size passed to RecordResize, kept at file scope because the callback is a plain function;
// SetUp zeroes both, so a width of 0 shows that no resize reached the callback.
int resizedWidth = 0, resizedHeight = 0;
// Given to the unit through SetResizeCallback, so a test reads the render size the unit settled on
// after its clamping.
void RecordResize(int width, int height) {
    resizedWidth = width;
    resizedHeight = height;
}

// Pairs an OutputUnit with a hostsim block that holds only the output, the engine's own channel
// with the output reply container, and a fake windowing layer; the helpers read back what the unit
// reports.
class OutputUnitTest : public testing::Test {
protected:
    // Two monitors, the first starting at the origin and the second at x 1920; the Monitor request
    // case expects the window to move by that 1920.
    OutputUnitTest()
        : window(MonitorTable({{{0, 0, 1920, 1080}, 60.0}, {{1920, 0, 3200, 1024}, 60.0}}, 0)) {}

    void SetUp() override {
        ASSERT_TRUE(host.Started());
        // The host lays out its block with the output alone before the engine creates its channel
        // and the unit looks for the host's block.
        ASSERT_TRUE(host.Run("output\nfinish\n")) << host.Log();
        // The engine's block with the output's reply container, as the graph lays it out.
        own = CommsCreateChannel(wire::kEngineKind);
        // A channel id of 0 means the channel could not be created.
        ASSERT_NE(own, 0);
        ASSERT_TRUE(CommsAddOutputUnitContainer(own, wire::kOutputInstance));
        ASSERT_TRUE(CommsFinishLayout(own));
        // IsAttached shows the unit found the host's output block; CreateOwnBlock must succeed
        // before Reply and FrameRate have anything to read.
        unit = std::make_unique<OutputUnit>(wire::kHostKind, wire::kOutputInstance);
        ASSERT_TRUE(unit->IsAttached());
        ASSERT_TRUE(unit->CreateOwnBlock());
        // The resize globals outlive each test, so they are cleared here rather than trusted from
        // the last test.
        resizedWidth = resizedHeight = 0;
        // hostsim's reader starts at the ring's current end: open it before anything is said.
        Messages();
    }
    void TearDown() override {
        // The unit goes before the channel it writes into is released, and the comms state is
        // reset only after both.
        unit.reset();
        CommsReleaseCreatedChannel(own);
        CommsResetForTest();
        BaseUnit::ForgetHostGoneForTest();  // one test kills its host
    }

    // Reads one int record of the output's reply container in the engine's channel; value starts
    // at -1, so a read that writes nothing shows as -1 instead of a plausible 0.
    int Reply(uint32_t id) {
        int32_t value = -1;
        CommsGetInt(
            own,
            CommsFindChild(
                own, CommsFindContainer(own, wire::kOutputReplyContainer, wire::kOutputInstance),
                id),
            &value);
        return value;
    }
    // Same lookup for the double frame-rate record; -1.0 marks a read that wrote nothing, while
    // 0.0 means the record holds its initial value.
    double FrameRate() {
        double value = -1.0;
        CommsGetDouble(
            own,
            CommsFindChild(
                own, CommsFindContainer(own, wire::kOutputReplyContainer, wire::kOutputInstance),
                wire::kOutputFrameRateReply),
            &value);
        return value;
    }
    // Runs the window's command queue to its end, as the main loop does over several passes.
    std::vector<std::string> Commands() {
        std::vector<std::string> all;
        // Runs a fixed 20 passes instead of stopping at the first empty one, so commands queued by
        // a later pass, such as a full-screen change after a show, are still collected.
        for (int pass = 0; pass < 20; ++pass) {
            const std::vector<std::string> calls = window.Pass();
            all.insert(all.end(), calls.begin(), calls.end());
        }
        return all;
    }
    // Writes host values and requests, then lets the unit handle them as in one frame.
    void Host(const std::string& lines) {
        ASSERT_TRUE(host.Run(lines)) << host.Log();
        // The frame time is always 0 here; the frame-rate test calls Update with its own times.
        unit->Update(0.0);
    }
    // What hostsim reads from the reply ring: the message codes, in order.
    std::vector<int> Messages() {
        const size_t from = host.Log().size();
        // The condition >= 0 always holds; only the message lines hostsim prints into the log are
        // used.
        EXPECT_TRUE(host.Run("count-messages 768/0 0 0 >= 0"));
        std::vector<int> codes;
        const std::string log = host.Log().substr(from);
        // 17 is the length of the "hostsim: message " prefix, so atoi reads the code that follows
        // it; searching again from at + 1 moves past the match.
        for (size_t at = log.find("hostsim: message "); at != std::string::npos;
             at = log.find("hostsim: message ", at + 1))
            codes.push_back(std::atoi(log.c_str() + at + 17));
        return codes;
    }

    tvtest::HostSimPeer host;
    // Built in the constructor with the two-monitor table; the unit only sees it once SetWindow is
    // called.
    tvtest::FakeWindowing window;
    int own = 0;
    std::unique_ptr<OutputUnit> unit;
};

// Position and size written before SetWindow are applied when the window arrives, and Commands
// drains the queued window calls before the checks.
TEST_F(OutputUnitTest, WindowSettingsOfTheHostApplyWhenTheWindowArrives) {
    ASSERT_TRUE(
        host.Run("set out 1314 int 40\nset out 1315 int 50\nset out 1316 int 640\n"
                 "set out 1317 int 480\n"));
    unit->SetWindow(&window);
    Commands();
    EXPECT_EQ(window.X(), 40);
    EXPECT_EQ(window.Y(), 50);
    EXPECT_EQ(window.Width(), 640);
    EXPECT_EQ(window.Height(), 480);
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 1);
    EXPECT_EQ(Reply(wire::kOutputFullscreenReply), 0);
    // Aspect notification (1, 2), then visible (4) and full-screen state (3).
    EXPECT_EQ(Messages(), (std::vector<int>{1, 2, 4, 3}));
}

// One window request: its name becomes the test name, host holds the values and request lines, and
// check gets the unit, the window and the window calls the request caused.
struct RequestCase {
    const char* name;
    const char* host;  // values and the request
    void (*check)(OutputUnit& unit, tvtest::FakeWindowing& window,
                  const std::vector<std::string>& calls);
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class OutputRequestTest : public OutputUnitTest, public testing::WithParamInterface<RequestCase> {};

// The window is attached and its first commands drained before the request, so calls holds only
// what the request produced.
TEST_P(OutputRequestTest, ChangesTheWindow) {
    unit->SetWindow(&window);
    Commands();
    Host(GetParam().host);
    const std::vector<std::string> calls = Commands();
    GetParam().check(*unit, window, calls);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OutputRequestTest,
    testing::Values(
        RequestCase{"Size", "set out 1316 int 800\nset out 1317 int 600\nrequest out 1\n",
                    [](OutputUnit&, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        EXPECT_EQ(w.Width(), 800);
                        EXPECT_EQ(w.Height(), 600);
                    }},
        RequestCase{"SizeBeyondGL",
                    "set out 1316 int 2000000000\nset out 1317 int -5\nrequest out 1\n",
                    [](OutputUnit&, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        // A width of 2000000000 is cut to the window's largest side, and a height
                        // of -5 is raised to Windowing::kMinHeight.
                        EXPECT_EQ(w.Width(), w.MaxSide());
                        EXPECT_EQ(w.Height(), Windowing::kMinHeight);
                    }},
        RequestCase{"Position", "set out 1314 int 30\nset out 1315 int 40\nrequest out 2\n",
                    [](OutputUnit&, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        EXPECT_EQ(w.X(), 30);
                        EXPECT_EQ(w.Y(), 40);
                    }},
        RequestCase{"AspectWide", "set out 1296 int 1\nrequest out 3\n",
                    [](OutputUnit& u, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        // Aspect code 1 sets 16:9 on both the unit and the window.
                        EXPECT_DOUBLE_EQ(u.GetAspect(), 16.0 / 9.0);
                        EXPECT_DOUBLE_EQ(w.AspectRatio(), 16.0 / 9.0);
                    }},
        RequestCase{"AspectOtherIsFree", "set out 1296 int 7\nrequest out 3\n",
                    [](OutputUnit& u, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        // A code outside the known ones leaves the aspect free: -1 on the unit and
                        // a negative ratio on the window.
                        EXPECT_EQ(u.GetAspect(), -1.0);
                        EXPECT_LT(w.AspectRatio(), 0.0);
                    }},
        RequestCase{"WideAspectWithTwoPanes",
                    "set out 1296 int 1\nset out 1297 int 3\nrequest out 3\nrequest out 5\n",
                    [](OutputUnit& u, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        // Layout 3 gives preview mode 1 with a pane scale of 2, so the 16:9 aspect
                        // set first becomes a 32:9 window ratio.
                        EXPECT_EQ(u.GetPreviewMode(), 1);
                        EXPECT_EQ(u.GetPaneScale(), 2.0);
                        EXPECT_DOUBLE_EQ(w.AspectRatio(), 32.0 / 9.0);
                    }},
        RequestCase{"LayoutOutsideTheTableIsTheMix", "set out 1297 int 9\nrequest out 5\n",
                    [](OutputUnit& u, tvtest::FakeWindowing&, const std::vector<std::string>&) {
                        // Layout 9 is outside the table and falls back to mode 0 with scale 1.
                        EXPECT_EQ(u.GetPreviewMode(), 0);
                        EXPECT_EQ(u.GetPaneScale(), 1.0);
                    }},
        RequestCase{"VSync", "set out 1298 int 1\nrequest out 7\n",
                    [](OutputUnit&, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        EXPECT_TRUE(w.IsVSyncWanted());
                    }},
        RequestCase{"ShowBars", "set out 1360 int 1\nrequest out 8\n",
                    [](OutputUnit& u, tvtest::FakeWindowing&, const std::vector<std::string>&) {
                        EXPECT_TRUE(u.GetShowBars());
                    }},
        RequestCase{
            "Fullscreen", "set out 1328 int 1\nrequest out 9\n",
            [](OutputUnit& u, tvtest::FakeWindowing& w, const std::vector<std::string>& calls) {
                EXPECT_TRUE(u.IsFullscreen());
                EXPECT_TRUE(w.IsFullscreen());
                // Turning full screen on issues exactly one window call, on monitor 0.
                EXPECT_EQ(calls, (std::vector<std::string>{"fullscreen on monitor 0"}));
            }},
        RequestCase{"Monitor", "set out 1329 int 1\nrequest out 11\n",
                    [](OutputUnit&, tvtest::FakeWindowing& w, const std::vector<std::string>&) {
                        EXPECT_EQ(w.X(), 0 + 1920) << "moved by the monitor's origin";
                    }},
        RequestCase{"MonitorOutsideTheTable", "set out 1329 int 5\nrequest out 11\n",
                    [](OutputUnit&, tvtest::FakeWindowing&, const std::vector<std::string>& calls) {
                        // Monitor 5 is outside the two-monitor table, so the request issues no
                        // window call at all.
                        EXPECT_TRUE(calls.empty());
                    }},
        RequestCase{
            "UnknownCodes", "set out 1316 int 900\nrequest out 4\nrequest out 12\n",
            [](OutputUnit& u, tvtest::FakeWindowing& w, const std::vector<std::string>& calls) {
                // Requests 4 and 12 are not handled: the width written to 1316 is never applied,
                // and HandleRequest returns false for 4 and for 0.
                EXPECT_TRUE(calls.empty());
                EXPECT_NE(w.Width(), 900);
                EXPECT_FALSE(u.HandleRequest(4, 0, 0, 0, nullptr));
                EXPECT_FALSE(u.HandleRequest(0, 0, 0, 0, nullptr));
            }}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(OutputUnitTest, ShowAndCloseReportVisibilityWithMessageFour) {
    unit->SetWindow(&window);
    Commands();
    Messages();
    // Native window events reach the unit only once the engine context has it as root and the
    // window connected; both are cleared at the end because the instance outlives the test.
    EngineContext* engine = EngineContext::Instance();
    engine->SetRoot(unit.get());
    engine->SetWindow(&window);
    engine->ConnectWindow();
    Commands();
    // Drains whatever connecting the window reported, so each later check sees only its own
    // messages.
    Messages();

    window.OnNativeClose();  // the close button
    Commands();
    EXPECT_FALSE(window.IsVisible());
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 0);
    EXPECT_EQ(Messages(), (std::vector<int>{4}));

    Host("request out 10\n");
    Commands();
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 1);
    EXPECT_EQ(Messages(), (std::vector<int>{4}));

    // In full screen the close really hides the window (it gives the screen up first): the
    // host hears hidden while full screen stays on, and 10 brings the window back full screen.
    Host("set out 1328 int 1\nrequest out 9\n");
    Commands();
    Messages();
    window.OnNativeClose();
    const std::vector<std::string> closing = Commands();
    ASSERT_FALSE(closing.empty());
    // rfind with position 0 matches only at the start, so this checks that the first call begins
    // with "fullscreen off ".
    EXPECT_EQ(closing.front().rfind("fullscreen off ", 0), 0u);
    EXPECT_EQ(closing.back(), "hide");
    EXPECT_FALSE(window.IsVisible());
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 0);
    EXPECT_EQ(Reply(wire::kOutputFullscreenReply), 1);
    EXPECT_EQ(Messages(), (std::vector<int>{4}));
    Host("request out 10\n");
    // Request 10 shows the window again and then restores full screen on monitor 0, in that order.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"show", "fullscreen on monitor 0"}));
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 1);
    EXPECT_EQ(Messages(), (std::vector<int>{4}));
    engine->SetRoot(nullptr);
    engine->SetWindow(nullptr);
}

TEST_F(OutputUnitTest, KeysAndDoubleClickToggleFullscreen) {
    unit->SetWindow(&window);
    EngineContext* engine = EngineContext::Instance();
    engine->SetRoot(unit.get());
    engine->SetWindow(&window);
    engine->ConnectWindow();
    Commands();
    Messages();

    // A plain 'f' turns full screen on and reports visibility (4) and then full-screen state (3).
    window.OnNativeChar('f', false, false, false);
    Commands();
    EXPECT_TRUE(unit->IsFullscreen());
    EXPECT_TRUE(window.IsFullscreen());
    EXPECT_EQ(Reply(wire::kOutputFullscreenReply), 1);
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 1);
    EXPECT_EQ(Messages(), (std::vector<int>{4, 3}));

    // No geometry notification while in full screen.
    unit->NotifyGeometry();
    EXPECT_TRUE(Messages().empty());

    // 'F' toggles too and 'g' does nothing; the 'f' with a modifier toggles full screen back on.
    window.OnNativeChar('F', false, false, false);
    EXPECT_FALSE(unit->IsFullscreen());
    window.OnNativeChar('g', false, false, false);
    window.OnNativeChar('f', false, true, false);  // any modifier: still the character
    EXPECT_TRUE(unit->IsFullscreen());

    // Press at 1000, release at 1010 and a second press at 1100 make a double click, which turns
    // full screen off again.
    window.OnNativeButton(Windowing::kButtonLeft, true, 10, 10, 1000);
    window.OnNativeButton(Windowing::kButtonLeft, false, 10, 10, 1010);
    window.OnNativeButton(Windowing::kButtonLeft, true, 10, 10, 1100);
    EXPECT_FALSE(unit->IsFullscreen()) << "a double click toggles";
    engine->SetRoot(nullptr);
    engine->SetWindow(nullptr);
}

TEST_F(OutputUnitTest, FullscreenWithoutAWindowStillReportsItsState) {
    // With no window the state is still recorded and reported: full screen 1, visible 0, and only
    // message 3.
    unit->SetFullscreen(true);
    EXPECT_TRUE(unit->IsFullscreen());
    EXPECT_EQ(Reply(wire::kOutputFullscreenReply), 1);
    EXPECT_EQ(Reply(wire::kOutputVisibleReply), 0);
    EXPECT_EQ(Messages(), (std::vector<int>{3}));
}

// Request 6 sends the render size from 1312 x 1313 to the resize callback, after clamping.
TEST_F(OutputUnitTest, RenderSizeGoesToTheResizeCallbackWithinGLsLimit) {
    unit->SetResizeCallback(RecordResize);
    Host("set out 1312 int 0\nset out 1313 int 600\nrequest out 6\n");
    // A width of 0 makes the request change nothing, so the callback is not called.
    EXPECT_EQ(resizedWidth, 0) << "a size of 0 changes nothing";
    Host("set out 1312 int 800\nrequest out 6\n");
    EXPECT_EQ(resizedWidth, 800);
    EXPECT_EQ(resizedHeight, 600);
    // MaxTextureSize is a global the unit reads at the request; 2048 cuts both oversized sides to
    // 2048.
    MaxTextureSize = 2048;
    Host("set out 1312 int 100000\nset out 1313 int 2147483647\nrequest out 6\n");
    EXPECT_EQ(resizedWidth, 2048);
    EXPECT_EQ(resizedHeight, 2048);
    // With no reported limit, the request reuses the oversized values still in the host block and
    // the width falls to kFallbackMaxRenderSide; the final test resets this global the same way.
    MaxTextureSize = -1;
    Host("request out 6\n");
    EXPECT_EQ(resizedWidth, OutputUnit::kFallbackMaxRenderSide);
}

// Absurd render sizes from the host are brought within the texture limit and a memory bound
// (a fixed area, and a share of the video memory where the driver reports it), keeping the
// picture's shape; sizes that fit pass untouched.
TEST(OutputUnitRenderSize, BoundedByTheTextureLimitAndTheMemoryTheDriverHas) {
    // maxPixels is the area bound the result must respect, and bounded is the expected return
    // value, true when the size had to change.
    struct Case {
        int width, height, maxSide;
        unsigned videoMemoryMB;
        int64_t maxPixels;  // the area the result must stay within
        bool bounded;
    };
    const int64_t fixed = OutputUnit::kMaxRenderPixels;
    // A quarter of 256 MB of video memory divided by kVideoMemoryPerTarget, as an area in pixels;
    // a videoMemoryMB of 0 leaves only the fixed area.
    const int64_t quarterGiB = int64_t{256} * 1048576 / 4 / OutputUnit::kVideoMemoryPerTarget;
    // 800 x 600 and 16384 x 1024 fit and pass untouched; 1920 x 1080 fits the 256 MB share; 4096 x
    // 4096 exceeds it; 3000 x 3000 exceeds a 2048 side limit.
    const Case cases[] = {
        {800, 600, 16384, 0, fixed, false},         {1 << 30, 1 << 30, 16384, 0, fixed, true},
        {2147483647, 5, 16384, 0, fixed, true},     {16000, 8000, 16384, 0, fixed, true},
        {16384, 1024, 16384, 0, fixed, false},      {1920, 1080, 16384, 256, quarterGiB, false},
        {4096, 4096, 16384, 256, quarterGiB, true}, {3000, 3000, 2048, 0, fixed, true},
    };
    for (const Case& c : cases) {
        int w = c.width, h = c.height;
        EXPECT_EQ(OutputUnit::BoundRenderSize(&w, &h, c.maxSide, c.videoMemoryMB), c.bounded)
            << c.width << " x " << c.height;
        EXPECT_GE(w, 1);
        EXPECT_GE(h, 1);
        EXPECT_LE(w, c.maxSide);
        EXPECT_LE(h, c.maxSide);
        // The product is taken in 64 bits, since two int sides can overflow an int.
        EXPECT_LE(int64_t{w} * h, c.maxPixels) << c.width << " x " << c.height;
        if (!c.bounded) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        } else if (c.width <= c.maxSide && c.height <= c.maxSide) {
            // Only the area was too large: the shape stays within a percent, using most of it.
            EXPECT_NEAR(double(w) / h, double(c.width) / c.height, 0.01 * c.width / c.height);
            // When the sides already fit, only the area was cut, so the result must use more than
            // 90% of the allowed area.
            EXPECT_GT(int64_t{w} * h, c.maxPixels * 9 / 10);
        }
    }
}

TEST_F(OutputUnitTest, AbsurdRenderSizesFromTheHostReachTheTreeBounded) {
    unit->SetResizeCallback(RecordResize);
    MaxTextureSize = 16384;
    // Sides of 1073741824 with a 16384 texture limit reach the callback as 4096 x 4096.
    Host("set out 1312 int 1073741824\nset out 1313 int 1073741824\nrequest out 6\n");
    EXPECT_EQ(resizedWidth, 4096);
    EXPECT_EQ(resizedHeight, 4096);
    resizedWidth = resizedHeight = 0;
    Host("set out 1312 int -5\nset out 1313 int -5\nrequest out 6\n");
    // Negative sides are refused like a zero width, and the callback is not called.
    EXPECT_EQ(resizedWidth, 0) << "a negative size changes nothing";
    MaxTextureSize = -1;
}

// A host that crashes leaves its block behind with its connected word set: the root sees the
// creator gone, says so once, stops reading the host, and goes on drawing and reporting into
// the engine's block, which stays published.
TEST_F(OutputUnitTest, AHostKilledOutrightIsSeenOnceAndTheUnitCarriesOn) {
    // The layout is set while the host lives, to show the value survives the host's death.
    Host("set out 1297 int 3\nrequest out 5\n");
    EXPECT_EQ(unit->GetPreviewMode(), 1);
    ASSERT_FALSE(BaseUnit::HostGone());
    // Standard output is captured so the notice can be counted.
    testing::internal::CaptureStdout();
    host.Kill();
    // Frames go on; the check runs at most every quarter second of frame time.
    for (int frame = 0; frame <= 40; ++frame) unit->Update(frame * 0.1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(BaseUnit::HostGone());
    const std::string line = "The host has gone";
    const size_t first = printed.find(line);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << "said once: " << printed;
    EXPECT_EQ(unit->GetPreviewMode(), 1) << "what the host had set stays";
    // The 41 frames span 4 s of frame time, more than the one second a frame-rate report needs.
    EXPECT_GT(FrameRate(), 0.0) << "the engine's block is still written";
    EXPECT_NE(CommsFindContainer(own, wire::kOutputReplyContainer, wire::kOutputInstance), nullptr);
}

// A rate is written only once more than a second has passed since the last report: frames at 0,
// 0.5, 1.0 and 1.25 give 4 / 1.25; 2.0 is only 0.75 s later; the frames at 2.0 and 2.5 give 2 /
// 1.25.
TEST_F(OutputUnitTest, FrameRateIsWrittenOnlyAfterMoreThanASecond) {
    unit->Update(0.0);
    unit->Update(0.5);
    unit->Update(1.0);
    // At exactly 1.0 s the span is not more than a second, so the record keeps its initial 0.
    EXPECT_EQ(FrameRate(), 0.0);
    unit->Update(1.25);  // four frames in 1.25 s
    EXPECT_DOUBLE_EQ(FrameRate(), 4 / 1.25);
    unit->Update(2.0);
    EXPECT_DOUBLE_EQ(FrameRate(), 4 / 1.25);
    unit->Update(2.5);  // two frames since the last report, 1.25 s
    EXPECT_DOUBLE_EQ(FrameRate(), 2 / 1.25);
}

TEST_F(OutputUnitTest, ReshapeReportsGeometryAndAMonitorChange) {
    unit->SetWindow(&window);
    Commands();
    Messages();
    // SetWindowRect writes the size and position replies; the new 640 x 360 shape alone raises
    // message 1.
    unit->SetWindowRect(640, 360, 12, 34);
    EXPECT_EQ(Reply(wire::kOutputWidthReply), 640);
    EXPECT_EQ(Reply(wire::kOutputHeightReply), 360);
    EXPECT_EQ(Reply(wire::kOutputXReply), 12);
    EXPECT_EQ(Reply(wire::kOutputYReply), 34);
    EXPECT_EQ(Messages(), (std::vector<int>{1})) << "the aspect changed, the monitor did not";
    Host("set out 1329 int 1\nrequest out 11\n");
    Commands();
    // The same rectangle again, but now on monitor 1: the monitor reply becomes 1 and only message
    // 5 is sent, since the aspect did not change.
    unit->SetWindowRect(640, 360, 12, 34);
    EXPECT_EQ(Reply(wire::kOutputMonitorReply), 1);
    EXPECT_EQ(Messages(), (std::vector<int>{5}));
}

}  // namespace
