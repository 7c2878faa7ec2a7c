// The preview publisher: a unit's output picture drawn into the preview's square and read
// back into image frame 257 of the engine's block, top row first; a frame counts only once
// drawn and read back.
#include "engine/FramePublisher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "HostSimPeer.h"
#include "effects/QFXEffect.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/RenderTargetFBO.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"
#include "support/TransitionBench.h"

namespace {

namespace wire = hostlink::wire;

constexpr int kInstance = 3;
constexpr int kEdge = 16;

class FramePublisherGL : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        tvtest::UseOwnShmPrefix();
    }
    void TearDown() override {
        CommsResetForTest();
        tvtest::GLTest::TearDown();
    }
    // The engine's block with preview containers of these instances and edges.
    void LayOut(std::initializer_list<std::pair<int, int>> previews) {
        engine_ = CommsCreateChannel(wire::kEngineKind);
        ASSERT_NE(engine_, 0);
        for (const auto& [instance, edge] : previews)
            ASSERT_TRUE(CommsAddPreviewContainer(engine_, instance, edge, edge));
        ASSERT_TRUE(CommsFinishLayout(engine_));
    }
    uint32_t* Record(int instance, uint32_t id) const {
        return CommsFindChild(engine_,
                              CommsFindContainer(engine_, wire::kPreviewContainer, instance), id);
    }
    // The frame's words: {counter, width, height, bytes per pixel, pixels...}.
    const uint32_t* Frame(int instance = kInstance) const {
        return CommsRecordData(engine_, Record(instance, wire::kPreviewFrameRecord));
    }
    double Double(uint32_t id, int instance = kInstance) const {
        double v = -1.0;
        CommsGetDouble(engine_, Record(instance, id), &v);
        return v;
    }
    // Pixel (x, y) of the published picture, row 0 first.
    tvtest::RGBA Pixel(int x, int y) const {
        const uint8_t* px = reinterpret_cast<const uint8_t*>(Frame() + 4);
        const uint32_t width = Frame()[1];
        const uint8_t* p = px + (static_cast<size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    int engine_ = 0;
};

// A picture with a green top half over a red bottom half, as a unit's output.
struct TopGreen {
    tvtest::PictureSource source{32};
    TopGreen() {
        tvtest::PaintPicture(source.picture, [] {
            tvtest::FillPictureRect(0, 0, 1, 0.5f, 1, 0, 0);
            tvtest::FillPictureRect(0, 0.5f, 1, 1, 0, 1, 0);
            tvtest::FillPictureRect(0, 0.5f, 0.25f, 1, 0, 0, 1);  // blue at the top left
        });
        source.Show(1.5f);
    }
};

TEST_F(FramePublisherGL, PublishesThePictureTopRowFirstWithItsAspect) {
    LayOut({{kInstance, kEdge}});
    TopGreen picture;
    FramePublisher publisher(kInstance, kEdge, kEdge);
    ASSERT_TRUE(publisher.Publish(&picture.source.effect, 1.0));
    EXPECT_EQ(Frame()[0], 1u) << "one frame counted";
    EXPECT_EQ(Frame()[1], static_cast<uint32_t>(kEdge));
    EXPECT_EQ(Frame()[2], static_cast<uint32_t>(kEdge));
    EXPECT_EQ(Frame()[3], 4u);
    EXPECT_TRUE(tvtest::ColourNear(Pixel(1, 1), 0, 0, 255)) << "top left";
    EXPECT_TRUE(tvtest::ColourNear(Pixel(kEdge - 2, 1), 0, 255, 0)) << "top right";
    EXPECT_TRUE(tvtest::ColourNear(Pixel(1, kEdge - 2), 255, 0, 0)) << "bottom left";
    EXPECT_TRUE(tvtest::ColourNear(Pixel(kEdge - 2, kEdge - 2), 255, 0, 0)) << "bottom right";
    EXPECT_FLOAT_EQ(Double(wire::kPreviewAspectRecord), 1.5);
}

// Nothing to show (no effect, a source with no picture yet, an effect without targets, a
// preview whose frame cannot hold the edge): no frame is counted, so the host never takes
// stale pixels for a new picture.
TEST_F(FramePublisherGL, CountsNoFrameWithoutAPictureReadBack) {
    const struct {
        const char* what;
        int instance, layoutEdge;
        bool effect, visible, targets;
    } cases[] = {
        {"no effect", 1, kEdge, false, true, true},
        {"no picture yet", 2, kEdge, true, false, true},
        {"no targets", 3, kEdge, true, true, false},
        {"frame smaller than the edge", 4, kEdge / 2, true, true, true},
    };
    LayOut({{1, kEdge}, {2, kEdge}, {3, kEdge}, {4, kEdge / 2}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TopGreen picture;
        picture.source.Show(1.0f, c.visible);
        QFXEffect bare(2, u"Bare", u"None", 0);
        QFXEffect* effect = !c.effect ? nullptr : c.targets ? &picture.source.effect : &bare;
        FramePublisher publisher(c.instance, kEdge, kEdge);
        for (double t : {0.0, 0.5, 1.2, 2.5}) EXPECT_FALSE(publisher.Publish(effect, t));
        EXPECT_EQ(Frame(c.instance)[0], 0u);
        EXPECT_EQ(Frame(c.instance)[1], 0u) << "no picture announced";
        EXPECT_EQ(publisher.FramesPublished(), 0u);
        EXPECT_LE(Double(wire::kPreviewRateRecord, c.instance), 0.0) << "no rate";
    }
}

TEST_F(FramePublisherGL, ReportsTheRateOnceASecondHasPassed) {
    LayOut({{kInstance, kEdge}});
    TopGreen picture;
    FramePublisher publisher(kInstance, kEdge, kEdge);
    // The first frame starts the measuring; the report comes after more than a second.
    for (double t : {100.0, 100.5, 101.0})
        ASSERT_TRUE(publisher.Publish(&picture.source.effect, t));
    EXPECT_LE(Double(wire::kPreviewRateRecord), 0.0);
    ASSERT_TRUE(publisher.Publish(&picture.source.effect, 101.6));
    EXPECT_NEAR(Double(wire::kPreviewRateRecord), 3 / 1.6, 1e-9);
    EXPECT_EQ(Frame()[0], 4u);
}

TEST_F(FramePublisherGL, WithoutItsContainerDrawsButWritesNothing) {
    LayOut({{kInstance, kEdge}});
    TopGreen picture;
    FramePublisher publisher(kInstance + 1, kEdge, kEdge);
    EXPECT_FALSE(publisher.Publish(&picture.source.effect, 1.0));
    EXPECT_FALSE(publisher.EnsureOpen());
    EXPECT_EQ(Frame()[0], 0u) << "another unit's preview untouched";
}

}  // namespace
