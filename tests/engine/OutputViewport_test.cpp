/*
 * Checks the viewport's geometry and cache-bar bookkeeping without drawing anything: the pane
 * aspect from client size and scale, the FitQuad rows, pane rectangles, the window-rect update,
 * and the frame columns of the cache bars. Each test builds its own viewport and shares no state.
 * AspectProbe takes the place of the source unit so that the aspects the viewport pushes out can
 * be counted and read back in order.
 */
#include "engine/OutputViewport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/BaseUnit.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

using Mark = OutputViewport::BarMark;

// A unit that only records the aspects the viewport hands it.
class AspectProbe : public BaseUnit {
public:
    AspectProbe() : BaseUnit(wire::kHostKind, 99) {}
    // Appends rather than overwrites, so a test can tell how many times the viewport pushed an
    // aspect, not just the last value.
    void SetOutputAspect(double aspect) override { aspects.push_back(aspect); }
    std::vector<double> aspects;
};

// The expected aspect is client width divided by scale, then by height. For example, 800 wide at
// scale 2 over 450 high gives 400 / 450. A zero height or a zero scale yields 1.0 instead of a
// division by zero, while a zero width gives 0.
TEST(OutputViewport, AspectIsOnePaneOfTheClientArea) {
    struct Case {
        int width, height;
        double scale, aspect;
    };
    const Case cases[] = {
        {800, 450, 2.0, 800.0 / 2.0 / 450.0},  // two panes: 0.888...
        {800, 450, 1.0, 800.0 / 450.0},        // 1.777...
        {1200, 400, 3.0, 1.0},
        {400, 400, 1.0, 1.0},
        {0, 450, 1.0, 0.0},
        // A minimised window has no height: the tree keeps a finite aspect.
        {800, 0, 1.0, 1.0},
        {800, 450, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        OutputViewport viewport(c.width, c.height);
        viewport.SetScale(c.scale);
        EXPECT_DOUBLE_EQ(viewport.GetAspect(), c.aspect);
    }
    // A viewport that never had SetScale called behaves as scale 1.
    EXPECT_DOUBLE_EQ(OutputViewport(400, 400).GetAspect(), 1.0) << "scale 1 at first";
}

// FitQuad(a, V) places a picture of aspect a in a window of aspect V, in window fractions. Worked
// row V<=1, V<=a<1 with V 0.5 and a 0.8: top = 0.5 - V / (2a) = 0.5 - 0.3125 = 0.1875. Worked row
// V>1, a<=1 with V 2 and a 0.5: left = 0.5 - a / (2V) = 0.375.
TEST(OutputViewport, FitQuadFollowsTheSixRows) {
    struct Case {
        const char* row;
        float v;
        double a;
        float left, right, top, bottom;
    };
    const Case cases[] = {
        {"V<=1, a>=1", 1.0f, 1.5, 0.0f, 1.0f, 0.0f, 1.0f},
        {"V<=1, a>=1", 0.5f, 2.0, 0.0f, 1.0f, 0.25f, 0.75f},
        {"V<=1, a<V", 1.0f, 0.5, 0.25f, 0.75f, 0.0f, 1.0f},
        {"V<=1, a<V", 0.5f, 0.25, 0.25f, 0.75f, 0.0f, 1.0f},
        {"V<=1, V<=a<1", 0.5f, 0.8, 0.0f, 1.0f, 0.1875f, 0.8125f},
        {"V<=1, V<=a<1 (a=V)", 0.5f, 0.5, 0.0f, 1.0f, 0.0f, 1.0f},
        {"V>1, a<=1", 2.0f, 0.5, 0.375f, 0.625f, 0.0f, 1.0f},
        {"V>1, a<=1 (a=1)", 2.0f, 1.0, 0.25f, 0.75f, 0.0f, 1.0f},
        {"V>1, 1<a<=V", 2.0f, 1.5, 0.125f, 0.875f, -0.25f, 1.25f},
        {"V>1, 1<a<=V (a=V)", 2.0f, 2.0, 0.0f, 1.0f, -0.5f, 1.5f},
        {"V>1, a>V", 2.0f, 3.0, 0.0f, 1.0f, -0.5f, 1.5f},
        {"V>1, a>V", 1.25f, 4.0, 0.0f, 1.0f, -0.125f, 1.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << ": V " << c.v << ", a " << c.a);
        const OutputViewport::Quad q = OutputViewport::FitQuad(c.a, c.v);
        EXPECT_FLOAT_EQ(q.left, c.left);
        EXPECT_FLOAT_EQ(q.right, c.right);
        EXPECT_FLOAT_EQ(q.top, c.top);
        EXPECT_FLOAT_EQ(q.bottom, c.bottom);
    }
}

// The expected value narrows V to float exactly as the viewport does, because EXPECT_EQ compares
// exactly and a double-only computation would differ in the last bits.
TEST(OutputViewport, FitQuadUsesTheViewportAspectAsAFloat) {
    OutputViewport viewport(800, 450);
    const double v = 800.0 / 450.0;
    const OutputViewport::Quad q = viewport.FitQuad(0.5);
    EXPECT_EQ(q.left, static_cast<float>(0.5 - 0.5 / (2.0 * static_cast<float>(v))));
    EXPECT_EQ(q.top, 0.0f);
}

// Pane i of n spans x from i/n to (i+1)/n. Here y0 is 1 and y1 is 0, so each quad runs from the
// bottom to the top.
TEST(OutputViewport, PaneRectangles) {
    struct Case {
        int width, height, pane, panes;
        bool fitted;
        double aspect;
        float x0, y0, x1, y1;
    };
    // Fitted case 800x400 with 2 panes: the pane aspect is 1 and FitQuad(0.5, 1) gives x 0.25 to
    // 0.75, which scaled into a half-width pane becomes 0.125 to 0.375; pane 1 adds 0.5 to both.
    const Case cases[] = {
        // Not fitted: the whole pane, drawn from the bottom (y 1) to the top (y 0).
        {400, 400, 0, 1, false, 2.0, 0.0f, 1.0f, 1.0f, 0.0f},
        {900, 300, 1, 3, false, 0.5, 1.0f / 3.0f, 1.0f, 2.0f / 3.0f, 0.0f},
        {800, 400, 1, 2, false, 1.0, 0.5f, 1.0f, 1.0f, 0.0f},
        // Fitted: pane aspect 1 (V <= 1), a narrow picture keeps its width inside the pane.
        {800, 400, 0, 2, true, 0.5, 0.125f, 1.0f, 0.375f, 0.0f},
        {800, 400, 1, 2, true, 0.5, 0.625f, 1.0f, 0.875f, 0.0f},
        // Pane aspect 0.5 (V <= 1), a picture of 0.8: trimmed at top and bottom.
        {300, 200, 2, 3, true, 0.8, 2.0f / 3.0f, 0.8125f, 1.0f, 0.1875f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pane " << c.pane << " of " << c.panes << (c.fitted ? " fitted" : ""));
        OutputViewport viewport(c.width, c.height);
        viewport.SetScale(c.panes);
        const OutputViewport::PaneQuad q = viewport.PaneRect(c.pane, c.panes, c.fitted, c.aspect);
        EXPECT_FLOAT_EQ(q.x0, c.x0);
        EXPECT_FLOAT_EQ(q.y0, c.y0);
        EXPECT_FLOAT_EQ(q.x1, c.x1);
        EXPECT_FLOAT_EQ(q.y1, c.y1);
    }
}

TEST(OutputViewport, WindowRectStoresTheSizeRefitsTheOverlayAndAppliesTheAspect) {
    AspectProbe probe;
    OutputViewport viewport(400, 400);
    // ApplyAspect is called before any source is set, and the probe's count below shows it
    // recorded nothing.
    viewport.ApplyAspect();  // no source yet: nothing to tell
    viewport.SetSource(&probe);
    viewport.SetScale(2.0);
    // SetWindowRect stores the size and position, refits the overlay, and pushes the aspect
    // exactly once, at 400 / 450 because the scale is 2.
    viewport.SetWindowRect(800, 450, 12, 34);
    EXPECT_EQ(viewport.GetWidth(), 800);
    EXPECT_EQ(viewport.GetHeight(), 450);
    EXPECT_EQ(viewport.GetX(), 12);
    EXPECT_EQ(viewport.GetY(), 34);
    ASSERT_EQ(probe.aspects.size(), 1u);
    EXPECT_DOUBLE_EQ(probe.aspects[0], 400.0 / 450.0);
    // Overlay aspect 1.0 until the image is registered: in V = 0.888 (row V<=1, a>=1) the
    // overlay is trimmed at top and bottom.
    EXPECT_DOUBLE_EQ(viewport.GetOverlayLeft(), 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(viewport.GetOverlayTop()),
                    0.5f - static_cast<float>(400.0 / 450.0) / 2.0f);
    EXPECT_EQ(viewport.GetOverlayTexture(), -1);

    // Changing the scale alone pushes nothing; only the following ApplyAspect sends the new 800 /
    // 450.
    viewport.SetScale(1.0);
    viewport.ApplyAspect();
    ASSERT_EQ(probe.aspects.size(), 2u);
    EXPECT_DOUBLE_EQ(probe.aspects[1], 800.0 / 450.0);
}

// The current frame sits in column columns / 2. With 10 columns that is column 5, so column 0
// shows 2 - 5 = -3, which wraps to 97. Frame 0 is marked Wrap even though the lookup would report
// it missing.
TEST(OutputViewport, BarColumnsWrapAroundTheCurrentFrame) {
    // 100 frames, current 2, 10 columns: 97, 98, 99, 0, 1 ... 6 (the current frame in column 5).
    std::map<uint32_t, Mark> cached = {
        {97, Mark::Cached}, {1, Mark::InUse}, {2, Mark::InUse}, {5, Mark::Cached}};
    const auto lookup = [&](uint32_t frame) {
        const auto it = cached.find(frame);
        return it == cached.end() ? Mark::Missing : it->second;
    };
    const std::vector<OutputViewport::BarColumn> columns =
        OutputViewport::BarColumns(2, 100, 10, lookup);
    const std::vector<int64_t> frames = {97, 98, 99, 0, 1, 2, 3, 4, 5, 6};
    const std::vector<Mark> marks = {Mark::Cached, Mark::Missing, Mark::Missing, Mark::Wrap,
                                     Mark::InUse,  Mark::InUse,   Mark::Missing, Mark::Missing,
                                     Mark::Cached, Mark::Missing};
    ASSERT_EQ(columns.size(), frames.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "column " << c);
        EXPECT_EQ(columns[c].frame, frames[c]);
        EXPECT_EQ(columns[c].mark, marks[c]);
    }

    // Near the end of the movie the columns wrap to its start.
    const auto high = OutputViewport::BarColumns(98, 100, 6, lookup);
    ASSERT_EQ(high.size(), 6u);
    EXPECT_EQ(high[0].frame, 95);
    EXPECT_EQ(high[2].frame, 97);
    EXPECT_EQ(high[2].mark, Mark::Cached);
    EXPECT_EQ(high[5].frame, 0);
    EXPECT_EQ(high[5].mark, Mark::Wrap);
}

TEST(OutputViewport, BarColumnsOfShortOrEmptyMovies) {
    std::vector<uint32_t> looked;
    const auto lookup = [&](uint32_t frame) {
        looked.push_back(frame);
        return Mark::Cached;
    };
    // A 3-frame movie under a 13-column bar: one wrap leaves the outer columns out of range;
    // those below 0 are never looked up and show as missing.
    const auto columns = OutputViewport::BarColumns(1, 3, 13, lookup);
    ASSERT_EQ(columns.size(), 13u);
    EXPECT_EQ(columns[0].frame, -2);
    EXPECT_EQ(columns[0].mark, Mark::Missing);
    EXPECT_EQ(columns[3].frame, 1 - 6 + 3 + 3);
    EXPECT_EQ(columns[6].frame, 1);
    EXPECT_EQ(columns[12].frame, 4);
    for (uint32_t frame : looked) EXPECT_GT(frame, 0u);

    // With zero frames, column 2 holds the current frame 0 and shows Wrap, whereas column 0 shows
    // Missing.
    const auto none = OutputViewport::BarColumns(0, 0, 4, lookup);
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(none[2].mark, Mark::Wrap);  // frame 0 at the current column
    EXPECT_EQ(none[0].mark, Mark::Missing);
    // A bar of zero columns produces no columns at all.
    EXPECT_TRUE(OutputViewport::BarColumns(5, 10, 0, lookup).empty());
}

}  // namespace
