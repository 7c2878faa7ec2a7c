/*
 * GL tests for the picture overlay effect. Each test builds a small RGBA or RGB pixel buffer,
 * hands it over with SetImageData, places and sizes it, and draws it over the fixture's input
 * picture with Frame. The result is then sampled at normalized points, with y growing upward. The
 * texture is uploaded during a frame, which clears UploadPending; from then on ImageAspect,
 * Texture and FitBox reflect the picture. Further tests cover malformed and non-finite input, the
 * scroll and pulse animations driven by UpdateClock and host records, the fitted box, and the
 * library's shared-instance bookkeeping.
 */
#include "effects/QFXEffectImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "EffectFrame.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "effects/EffectLibrary.h"
#include "hostlink/WireIds.h"
#include "platform/GLTextureObj.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Id for every image effect built here; the library test looks the effect up by it.
constexpr EffectId kTextImageId = 0x2000000;

// Returns w * h pixels of four bytes each, in row order and all the same colour. A zero or
// negative size gives an empty vector.
std::vector<std::uint8_t> Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
    return px;
}

class ImageEffect : public tvtest::EffectFrameTest {
protected:
    // A white 2 x 2 picture centred at (0.5, 0.5), 0.4 across: it covers 0.3-0.7 both ways.
    void PlaceWhiteSquare(QFXEffectImage& e) {
        const auto white = Solid(2, 2, 255, 255, 255, 255);
        // An ASSERT inside a void helper returns only from the helper, so a refused upload still
        // lets the calling test go on to render.
        ASSERT_TRUE(e.SetImageData(white.data(), 2, 2, 4, 1.0, 1.0));
        e.SetScale(0.4);
        e.SetPositionX(0.5);
        e.SetPositionY(0.5);
    }
};

TEST_F(ImageEffect, APictureCoversItsBoxAndLeavesTheInputAround) {
    QFXEffectImage e(kTextImageId, u"", u"");
    PlaceWhiteSquare(e);
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    // Points just inside the 0.3 to 0.7 box must be white and points just outside must show the
    // input, pinning the edges to within 0.03.
    for (auto [x, y] : {std::pair{0.5f, 0.5f}, std::pair{0.33f, 0.33f}, std::pair{0.67f, 0.67f},
                        std::pair{0.33f, 0.67f}})
        EXPECT_TRUE(tvtest::ColourNear(px.At(x, y), 255, 255, 255)) << x << "," << y;
    for (auto [x, y] : {std::pair{0.1f, 0.1f}, std::pair{0.27f, 0.5f}, std::pair{0.5f, 0.73f},
                        std::pair{0.9f, 0.9f}})
        EXPECT_TRUE(ShowsInput(px, x, y));
}

TEST_F(ImageEffect, AlphaBlendsAndColourTints) {
    QFXEffectImage e(kTextImageId, u"", u"");
    PlaceWhiteSquare(e);
    e.SetAlpha(0.5);
    tvtest::PicturePixels px = Frame(e);
    // picture_ is the fixture's input; half alpha should give the average of it and white in each
    // channel.
    const tvtest::RGBA in = picture_.At(0.35f, 0.35f);
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.35f, 0.35f), (in[0] + 255) / 2, (in[1] + 255) / 2,
                                   (in[2] + 255) / 2));

    e.SetAlpha(1.0);
    // Full alpha, so the white picture shows the tint itself instead of a mix with the input.
    e.SetColor(0xFF000000u);
    EXPECT_EQ(e.Red(), 0.0f);
    EXPECT_EQ(e.Green(), 0.0f);
    EXPECT_EQ(e.Blue(), 1.0f);
    px = Frame(e);
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 255));
    e.SetColor(0xFF0000FFu);  // the low byte never changes the colour
    EXPECT_EQ(e.Red(), 0.0f);
}

TEST_F(ImageEffect, ThreeBytePixelsOfAnOddWidthAreNotSkewed) {
    // Rows of 9 bytes: a driver alignment of 4 would shift the second row by a pixel.
    const std::vector<std::uint8_t> rgb = {
        255, 0, 0,   0,   255, 0,   255, 0, 0,     // top: red, green, red
        0,   0, 255, 255, 255, 255, 0,   0, 255};  // bottom: blue, white, blue
    QFXEffectImage e(kTextImageId, u"", u"");
    // Three bytes per pixel at 3 x 2, so the aspect is 3 / 2 = 1.5, as the check below confirms.
    ASSERT_TRUE(e.SetImageData(rgb.data(), 3, 2, 3, 1.0, 1.0));
    e.SetScale(0.5);  // 0.75 x 0.5 box, 0.125-0.875 by 0.25-0.75
    e.SetPositionX(0.5);
    e.SetPositionY(0.5);
    const tvtest::PicturePixels px = Frame(e);
    EXPECT_FLOAT_EQ(e.ImageAspect(), 1.5f);
    // Texel centres: columns at x 0.25, 0.5, 0.75; rows at y 0.625 (top) and 0.375 (bottom).
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.25f, 0.625f), 255, 0, 0, 6));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.625f), 0, 255, 0, 6));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.375f), 255, 255, 255, 6));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.375f), 0, 0, 255, 6));
}

TEST_F(ImageEffect, BypassedPassesTheInputButTakesThePicture) {
    QFXEffectImage e(kTextImageId, u"", u"");
    PlaceWhiteSquare(e);
    // Bypass stops the drawing, but the frame still uploads the queued picture: nothing is left
    // pending and the texture exists.
    e.SetBypassed(true);
    const tvtest::PicturePixels px = Frame(e);
    EXPECT_TRUE(ShowsInput(px, 0.5f, 0.5f));
    EXPECT_FALSE(e.UploadPending());
    ASSERT_NE(e.Texture(), nullptr);
    EXPECT_TRUE(e.Texture()->Exists());
}

TEST_F(ImageEffect, HostileValuesLeaveThePictureAsItWas) {
    QFXEffectImage e(kTextImageId, u"", u"");
    PlaceWhiteSquare(e);
    // Taken before the bad calls, so the later frame can be compared point by point.
    const tvtest::PicturePixels before = Frame(e);
    const auto red = Solid(4, 4, 255, 0, 0, 255);
    // Each call breaks one rule: null data, zero width, negative height, two bytes per pixel, a
    // width times height that overflows int, or out-of-range values in the last two arguments.
    // Every one returns false and queues nothing.
    EXPECT_FALSE(e.SetImageData(nullptr, 2, 2, 4, 1.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 0, 4, 4, 1.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 4, -1, 4, 1.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 4, 4, 2, 1.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 1 << 30, 1 << 30, 4, 1.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 4, 4, 4, 0.0, 1.0));
    EXPECT_FALSE(e.SetImageData(red.data(), 4, 4, 4, 1.0, kNaN));
    EXPECT_FALSE(e.SetImageData(red.data(), 4, 4, 4, 2.0, 1.0));
    EXPECT_FALSE(e.UploadPending());
    // Non-finite scale, positions, alpha and parameters are all ignored, so Size keeps 0.4 and the
    // frame matches the one before.
    e.SetScale(kNaN);
    e.SetPositionX(kInf);
    e.SetPositionY(-kInf);
    e.SetAlpha(kNaN);
    e.SetParameter(0, kNaN);
    e.SetParameter(1, kInf);
    EXPECT_FLOAT_EQ(e.Size(), 0.4f);
    const tvtest::PicturePixels after = Frame(e);
    for (float x : {0.1f, 0.35f, 0.5f, 0.65f, 0.9f})
        for (float y : {0.1f, 0.35f, 0.5f, 0.65f, 0.9f}) {
            const tvtest::RGBA c = before.At(x, y);
            EXPECT_TRUE(tvtest::ColourNear(after.At(x, y), c[0], c[1], c[2])) << x << "," << y;
        }
}

TEST_F(ImageEffect, ATallPowerOfTwoPictureKeepsItsAspectAndTheTextureGoesWithTheEffect) {
    // Kept outside the scope so it can be checked after the effect is destroyed.
    GLuint name = 0;
    {
        QFXEffectImage e(kTextImageId, u"", u"");
        const auto px = Solid(2, 4, 255, 255, 255, 255);
        // A picture 2 wide by 4 tall whose last argument is 0.5 reports an aspect of 1.0, not the
        // raw 2 / 4.
        ASSERT_TRUE(e.SetImageData(px.data(), 2, 4, 4, 1.0, 0.5));
        Frame(e);
        EXPECT_FLOAT_EQ(e.ImageAspect(), 1.0f);
        ASSERT_NE(e.Texture(), nullptr);
        name = e.Texture()->TextureName();
        EXPECT_TRUE(glIsTexture(name));
    }
    // The name no longer refers to a texture once the effect is gone, so destroying the effect
    // deletes its texture.
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(ImageEffect, ScrollWithoutSpeedStaysAndAModeChangeResetsTheOffset) {
    QFXEffectImage e(kTextImageId, u"", u"");
    PlaceWhiteSquare(e);
    e.SetAnimationMode(QFXEffectImage::kScrollX);
    // Parameter 0 is the speed, as Speed() and the pulse cases show. At 0, three frames half a
    // second apart leave the offset at 0 and the picture unchanged.
    e.SetParameter(0, 0.0);
    const tvtest::PicturePixels first = Frame(e, 0.0f);
    Frame(e, 0.5f);
    const tvtest::PicturePixels later = Frame(e, 1.0f);
    EXPECT_EQ(e.ScrollOffset(), 0.0f);
    for (float x : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
        const tvtest::RGBA c = first.At(x, 0.5f);
        EXPECT_TRUE(tvtest::ColourNear(later.At(x, 0.5f), c[0], c[1], c[2])) << x;
    }
    // Speed 1 and two frames 0.5 s apart move the offset, and switching to kScrollY sets it back
    // to 0.
    e.SetParameter(0, 1.0);
    Frame(e, 2.0f);
    Frame(e, 2.5f);
    EXPECT_NE(e.ScrollOffset(), 0.0f);
    e.SetAnimationMode(QFXEffectImage::kScrollY);
    EXPECT_EQ(e.ScrollOffset(), 0.0f);
}

TEST(ImageEffectState, StartsWhiteOpaqueAtFullSizeInTheCornerWithoutAnimation) {
    QFXEffectImage e(kTextImageId, u"", u"");
    EXPECT_EQ(e.GetType(), 0x42);
    EXPECT_EQ(e.GetDefaultValue(), 0.5);
    EXPECT_EQ(e.Size(), 1.0f);  // scale and base scale 1
    EXPECT_EQ(e.PositionX(), 0.0);
    EXPECT_EQ(e.PositionY(), 0.0);
    EXPECT_EQ(e.Alpha(), 1.0f);
    EXPECT_EQ(e.Red() + e.Green() + e.Blue(), 3.0f);
    EXPECT_EQ(e.Mode(), QFXEffectImage::kNone);
    EXPECT_EQ(e.Speed(), 0.0);
    EXPECT_FALSE(e.FitToTarget());
    EXPECT_EQ(e.Texture(), nullptr);
    // Parameter 1 multiplies the scale in Size: 0.25 x 2 = 0.5.
    e.SetParameter(1, 2.0);
    e.SetScale(0.25);
    EXPECT_FLOAT_EQ(e.Size(), 0.5f);
}

TEST(ImageEffectPulse, BeatAndLevelPulsesStayInTheirRanges) {
    // For each mode and speed, the lowest and highest pulse factors seen must fit the range. A
    // beat pulse stays at 1 at speed 0.5, dips to 0.5 at speed 0 and swells to 3 at speed 1. The
    // level pulse at 0.5 and no animation stay at 1.
    struct Case {
        int mode;
        double speed;
        float low, high;
    } cases[] = {
        {QFXEffectImage::kBeatPulse, 0.5, 1.0f, 1.0f},
        {QFXEffectImage::kBeatPulse, 0.0, 0.5f, 1.0f},
        {QFXEffectImage::kBeatPulse, 1.0, 1.0f, 3.0f},
        {QFXEffectImage::kLevelPulse, 0.5, 1.0f, 1.0f},
        {QFXEffectImage::kNone, 1.0, 1.0f, 1.0f},
    };
    double bpm = 128.0;
    float levels[3] = {0.8f, 0.1f, 0.1f};
    DeckDataStore store;
    // Both records point at these locals, so assigning bpm later changes what the effect reads.
    store.SetRecord(hostlink::wire::kKeySongPitchedBPM, kDataValueDouble, 0, &bpm, 1);
    store.SetRecord(hostlink::wire::kKeyOutputLMHBins, kDataValueFloatArray, 0, levels, 3);
    for (const Case& c : cases) {
        QFXEffectImage e(kTextImageId, u"", u"");
        e.SetDataSource(&store);
        e.SetAnimationMode(c.mode);
        e.SetParameter(0, c.speed);
        // Start values lie outside every expected range, so the first sample replaces both.
        float seen_low = 10.0f, seen_high = -10.0f;
        for (int i = 0; i < 200; ++i) {
            // 200 steps of 0.013 s span about 2.59 s, some 5.5 beats at 128 BPM (0.469 s per
            // beat), enough for a pulse to show its whole range.
            e.UpdateClock(static_cast<float>(i) * 0.013f);
            const float k = e.PulseFactor();
            seen_low = std::min(seen_low, k);
            seen_high = std::max(seen_high, k);
        }
        EXPECT_GE(seen_low, c.low - 1e-4f) << c.mode << " " << c.speed;
        EXPECT_LE(seen_high, c.high + 1e-4f) << c.mode << " " << c.speed;
        // Only a range wider than a single point must actually move, by more than 0.1.
        if (c.low != c.high) {
            EXPECT_GT(seen_high - seen_low, 0.1f) << "the pulse moves";
        }
    }
    // A broken BPM in the host's block falls back to a one-second period, never NaN.
    bpm = kNaN;
    QFXEffectImage e(kTextImageId, u"", u"");
    e.SetDataSource(&store);
    e.SetAnimationMode(QFXEffectImage::kBeatPulse);
    e.SetParameter(0, 1.0);
    e.UpdateClock(0.3f);
    EXPECT_TRUE(std::isfinite(e.PulseFactor()));
}

TEST_F(ImageEffect, TheFittedBoxFollowsTheAspectsAndNeverDividesByZero) {
    struct Case {
        float aspect, imageAspect;
        float left, right, bottom, top;
    } cases[] = {
        {1.0f, 2.0f, -0.5f, 0.5f, -0.25f, 0.25f},   // wide picture, square target
        {1.0f, 0.5f, -0.25f, 0.25f, -0.5f, 0.5f},   // tall picture
        {2.0f, 4.0f, -0.5f, 0.5f, -0.25f, 0.25f},   // wider than the target
        {2.0f, 1.0f, -0.25f, 0.25f, -0.5f, 0.5f},   // narrower than the target
        {0.0f, 2.0f, -0.5f, 0.5f, -0.25f, 0.25f},   // a zero aspect counts as square
        {-3.0f, 2.0f, -0.5f, 0.5f, -0.25f, 0.25f},  // so does a negative one
    };
    for (const Case& c : cases) {
        QFXEffectImage e(kTextImageId, u"", u"");
        // Widths of 8, 2, 16 and 4 over a height of 4 make the picture's aspect exactly
        // c.imageAspect.
        const int w = static_cast<int>(c.imageAspect * 4), h = 4;
        const auto px = Solid(w, h, 0, 0, 0, 0);
        ASSERT_TRUE(e.SetImageData(px.data(), w, h, 4, 1.0, 1.0));
        Frame(e);  // uploads: the image aspect is known from here on
        e.SetAspect(c.aspect);
        float l, r, b, t;
        e.FitBox(l, r, b, t);
        EXPECT_FLOAT_EQ(l, c.left) << c.aspect << " " << c.imageAspect;
        EXPECT_FLOAT_EQ(r, c.right) << c.aspect << " " << c.imageAspect;
        EXPECT_FLOAT_EQ(b, c.bottom) << c.aspect << " " << c.imageAspect;
        EXPECT_FLOAT_EQ(t, c.top) << c.aspect << " " << c.imageAspect;
    }
}

TEST_F(ImageEffect, FitToTargetCentresThePictureOnTheOrigin) {
    QFXEffectImage e(kTextImageId, u"", u"");
    const auto white = Solid(4, 2, 255, 255, 255, 255);
    ASSERT_TRUE(e.SetImageData(white.data(), 4, 2, 4, 1.0, 1.0));
    // With fit to target, the positions of 0.5 do not move the box: a 4 x 2 picture gives -0.5 to
    // 0.5 by -0.25 to 0.25 around the origin.
    e.SetFitToTarget(true);
    e.SetScale(1.0);
    e.SetPositionX(0.5);
    e.SetPositionY(0.5);
    const tvtest::PicturePixels px = Frame(e);
    float l, r, b, t;
    e.FitBox(l, r, b, t);
    EXPECT_FLOAT_EQ(l, -0.5f);
    EXPECT_FLOAT_EQ(r, 0.5f);
    EXPECT_FLOAT_EQ(b, -0.25f);
    EXPECT_FLOAT_EQ(t, 0.25f);
    // Moved to the middle: white across, input above and below the half-height band.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.05f, 0.5f), 255, 255, 255));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.95f, 0.5f), 255, 255, 255));
    // The band covers y 0.25 to 0.75 of the frame, so 0.15 and 0.85 fall outside it.
    EXPECT_TRUE(ShowsInput(px, 0.5f, 0.15f));
    EXPECT_TRUE(ShowsInput(px, 0.5f, 0.85f));
}

TEST_F(ImageEffect, TheLibraryHandsOutTheSharedInstanceAndKeepsIt) {
    QFXEffectImage e(kTextImageId, u"", u"");
    EffectLibrary* library = EffectLibrary::GetInstance();
    // The library is a process-wide singleton, so the instance must be removed before e is
    // destroyed at the end of the test.
    library->AddSharedInstance(&e);
    QFXEffect* found = library->FindById(kTextImageId);
    EXPECT_EQ(found, &e);
    // Release on a shared instance neither destroys it nor takes it off the list.
    library->Release(found);
    EXPECT_EQ(library->FindById(kTextImageId), &e);  // still alive and still listed
    library->RemoveSharedInstance(&e);
    EXPECT_EQ(library->FindById(kTextImageId), nullptr);
}

}  // namespace
