// The overlay layer beside a host block laid out by hostsim (no GL: the image effects only
// take their pictures here): published ids, the host's records into style, scale, mode,
// position and alpha, hostile values, and one rebuild per frame whatever the messages.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostSimPeer.h"
#include "effects/EffectLibrary.h"
#include "effects/QFXEffectImage.h"
#include "engine/OverlayLayer.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/TextImageSource.h"
#include "support/PngFixture.h"

namespace wire = hostlink::wire;

namespace {

// Each test starts from a host block holding only the output and a filled overlay text record,
// then builds the singleton unit graph and asks it for the overlay, so every test sees freshly
// created text and picture effects.
class OverlayLayerTest : public testing::Test {
protected:
    void SetUp() override {
        tvtest::UseOwnShmPrefix();
        ASSERT_TRUE(host_.Run("output\nfinish\nset overlay-text 1561 text Overlay")) << host_.Log();
        // Building prints lines, and capturing them keeps the test output quiet; the matching
        // GetCapturedStdout ends the capture even though its text is dropped.
        testing::internal::CaptureStdout();
        UnitGraph* graph = UnitGraph::Instance();
        ASSERT_NE(graph->Build(), nullptr);
        overlay_ = graph->CreateOverlay();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(overlay_, nullptr);
        overlay_->CreateEffects();
        ASSERT_NE(overlay_->TextEffect(), nullptr);
        ASSERT_NE(overlay_->PictureEffect(), nullptr);
    }
    void TearDown() override {
        // The graph is a singleton, so it is destroyed and the channels reset to leave nothing for
        // the next test to find.
        UnitGraph::DestroyInstance();
        CommsResetForTest();
    }

    // Host lines, then one frame of the layer; what the layer printed.
    std::string Frame(const std::string& lines) {
        // EXPECT rather than ASSERT, so a host failure is reported with its log and the frame
        // still runs.
        EXPECT_TRUE(host_.Run(lines)) << host_.Log();
        testing::internal::CaptureStdout();
        // One Update is one frame: the layer handles whatever messages the host lines queued, and
        // any line it prints is returned to the caller.
        overlay_->Update();
        return testing::internal::GetCapturedStdout();
    }

    tvtest::HostSimPeer host_;
    OverlayLayer* overlay_ = nullptr;
};

TEST_F(OverlayLayerTest, TheEffectsAreSharedAndTheirIdsPublished) {
    const int own = UnitGraph::Instance()->OwnChannel();
    struct Case {
        uint32_t record;
        QFXEffectImage* effect;
    } cases[] = {{wire::kEngineTextEffectIdRecord, overlay_->TextEffect()},
                 {wire::kEnginePictureEffectIdRecord, overlay_->PictureEffect()}};
    // Each record in the engine's own channel must hold the id of the very effect the layer made,
    // and the library must hand back that same object for the id, so the host and the layer refer
    // to one shared effect.
    for (const Case& c : cases) {
        uint32_t id = 0;
        ASSERT_EQ(CommsGetU32(own, CommsFindRecord(own, c.record), &id), 0);
        EXPECT_EQ(id, c.effect->GetId());
        EXPECT_EQ(EffectLibrary::GetInstance()->FindById(id), c.effect);
        EXPECT_EQ(c.effect->GetType(), 0x42);
    }
}

TEST_F(OverlayLayerTest, StyleRecordsBecomeTextFlags) {
    struct Case {
        int style, weight;
        unsigned flags;
    } cases[] = {
        {2, 2, TextStyle::kUnderline | TextStyle::kBold},
        {4, 1, TextStyle::kStrikeOut | TextStyle::kLight},
        {1, 0, 0},
        {3, 7, 0},
    };
    // A style and a weight are set together, and request 1 makes the layer read them again. Style
    // 2 gives underline and 4 strike-out, weight 2 gives bold and 1 light, while style 1, weight 0
    // and the pair (3, 7) add no flag.
    for (const Case& c : cases) {
        Frame("set overlay-text 1556 int " + std::to_string(c.style) +
              "\nset overlay-text 1557 int " + std::to_string(c.weight) +
              "\nrequest overlay-text 1");
        EXPECT_EQ(overlay_->TextSource().Style().flags, c.flags) << c.style << " " << c.weight;
    }
}

TEST_F(OverlayLayerTest, SizeModePositionAndAlphaFromTheHostAreKeptSane) {
    Frame("set overlay-text 1554 int 144\nrequest overlay-text 1");
    EXPECT_FLOAT_EQ(overlay_->TextEffect()->Scale(), 0.5f);

    struct ModeCase {
        int host, mode;
    } modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 3}, {7, 0}, {-1, 0}};
    // The host's values 3 and 4 come out swapped, and the out-of-range values tried here, 7 and
    // -1, fall back to mode 0.
    for (const ModeCase& m : modes) {
        Frame("set overlay-text 1560 int " + std::to_string(m.host) + "\nrequest overlay-text 3");
        EXPECT_EQ(overlay_->TextEffect()->Mode(), m.mode) << m.host;
    }

    // Out of range and broken values: clamped or left at their defaults.
    Frame(
        "set overlay-text 1554 int 100000\nset overlay-text 1558 double 1e300\nset overlay-text "
        "1559 double nan\n"
        "set overlay-text 1568 double 5\nrequest overlay-text 1\nrequest overlay-text 6");
    // 100000 is clamped to the top scale of 10 and the 1e300 position to kMaxPosition; the NaN
    // position stays at its default of 0, and an alpha of 5 is held at 1.
    EXPECT_FLOAT_EQ(overlay_->TextEffect()->Scale(), 10.0f);
    EXPECT_EQ(overlay_->TextEffect()->PositionX(), OverlayLayer::kMaxPosition);
    EXPECT_EQ(overlay_->TextEffect()->PositionY(), 0.0);
    EXPECT_EQ(overlay_->TextEffect()->Alpha(), 1.0f);
    // Alpha is clamped at the bottom too, so -3 becomes 0.
    Frame("set overlay-picture 1813 double -3\nrequest overlay-picture 6");
    EXPECT_EQ(overlay_->PictureEffect()->Alpha(), 0.0f);
}

TEST_F(OverlayLayerTest, PictureScaleFollowsItsSidesAndAMissingFileIsTransparent) {
    tvtest::TempFolder folder;
    // A 400 x 100 RGB picture at 8 bits per channel with every byte 200; its sides, not its
    // pixels, lead to the scale of 0.25 checked below.
    ASSERT_TRUE(tvtest::WritePng(folder.File("wide.png"), 400, 100, 8, PNG_COLOR_TYPE_RGB,
                                 std::vector<std::uint8_t>(400 * 100 * 3, 200)));
    Frame("set overlay-picture 1812 text " + folder.File("wide.png") +
          "\nrequest overlay-picture 5");
    EXPECT_FLOAT_EQ(overlay_->PictureEffect()->Scale(), 0.25f);
    EXPECT_TRUE(overlay_->PictureEffect()->FitToTarget());

    // A path that does not exist: the layer prints a line naming the file and puts in a 2 x 2
    // transparent picture, whose scale is 1 and which still waits to be uploaded.
    const std::string printed = Frame("set overlay-picture 1812 text " + folder.File("none.png") +
                                      "\nrequest overlay-picture 5");
    EXPECT_NE(printed.find("none.png"), std::string::npos) << printed;
    EXPECT_FLOAT_EQ(overlay_->PictureEffect()->Scale(), 1.0f);  // the 2 x 2 transparent picture
    EXPECT_TRUE(overlay_->PictureEffect()->UploadPending());
}

TEST_F(OverlayLayerTest, OneFrameOfMessagesRebuildsOnceAndAnOverrunRebuildsOnce) {
    // The counts are taken after SetUp, which may already have rebuilt, so only the differences
    // are checked.
    const int text = overlay_->TextRebuilds(), picture = overlay_->PictureRebuilds();
    // A trailing number repeats the message, so this is five text messages and four picture
    // messages in one frame, and still only one rebuild of each.
    Frame(
        "request overlay-text 1\nrequest overlay-text 4\nrequest overlay-text 1 3\nrequest "
        "overlay-picture 5 4");
    EXPECT_EQ(overlay_->TextRebuilds(), text + 1);
    EXPECT_EQ(overlay_->PictureRebuilds(), picture + 1);
    // Far more messages than the ring holds.
    Frame("request overlay-text 2 400");
    // Message 2 on its own rebuilds nothing (see the last frame), so this one rebuild comes from
    // the overrun itself, however many messages were lost.
    EXPECT_EQ(overlay_->TextRebuilds(), text + 2);
    // Position, mode and alpha messages rebuild nothing.
    Frame(
        "request overlay-text 2\nrequest overlay-text 3\nrequest overlay-text 6\nrequest "
        "overlay-text 9");
    EXPECT_EQ(overlay_->TextRebuilds(), text + 2);
}

TEST_F(OverlayLayerTest, ANewOutputSizeRebuildsBothAndTheSameSizeNothing) {
    const int text = overlay_->TextRebuilds(), picture = overlay_->PictureRebuilds();
    // Setting the box to the size it already has is no change, so nothing is rebuilt.
    overlay_->SetBoxSize(OverlayLayer::kInitialBox, OverlayLayer::kInitialBox);
    EXPECT_EQ(overlay_->TextRebuilds(), text);
    EXPECT_EQ(overlay_->PictureRebuilds(), picture);
    // The static resize reaches the existing graph's overlay, which takes the new box and rebuilds
    // each effect once.
    UnitGraph::OnOutputResize(640, 360);
    EXPECT_EQ(overlay_->BoxWidth(), 640);
    EXPECT_EQ(overlay_->BoxHeight(), 360);
    EXPECT_EQ(overlay_->TextRebuilds(), text + 1);
    EXPECT_EQ(overlay_->PictureRebuilds(), picture + 1);
}

TEST_F(OverlayLayerTest, HostTextsAreReadWithinTheirRecords) {
    // A face name longer than the host's field allows is cut to 31 bytes.
    Frame("set overlay-text 1553 narrow " + std::string(40, 'F') + "\nrequest overlay-text 1");
    // 40 bytes were written, but the field allows 31, so the name is cut there.
    EXPECT_EQ(overlay_->TextSource().Style().faceName, std::string(31, 'F'));

    // A text filling its record without an end: a line, and the text as far as the record goes.
    const std::string printed = Frame("set overlay-text 1561 fill 41\nrequest overlay-text 1");
    // The text has no end inside its record, so the layer prints a line and keeps as many units as
    // the record holds, twice kTextWords, each of them 'A'.
    EXPECT_NE(printed.find("no end inside its record"), std::string::npos) << printed;
    const std::u16string& text = overlay_->TextSource().Style().text;
    EXPECT_EQ(text.size(), wire::kTextWords * 2);
    EXPECT_EQ(text.find_first_not_of(u'A'), std::u16string::npos);

    // A path without its end: a line and the transparent picture.
    const std::string path = Frame("set overlay-picture 1812 fill 41\nrequest overlay-picture 5");
    EXPECT_NE(path.find("picture path has no end"), std::string::npos) << path;
    // The unterminated path gets the same 2 x 2 transparent picture as a missing file.
    EXPECT_FLOAT_EQ(overlay_->PictureEffect()->Scale(), 1.0f);
}

}  // namespace
