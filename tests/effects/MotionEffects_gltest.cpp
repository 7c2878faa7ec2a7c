// The rotate, zoom, tile and zoom-tile effects on pixels: what each value makes of a painted
// picture, the bypass, and the input's wrap mode left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "effects/QFXEffectRot.h"
#include "effects/QFXEffectTile.h"
#include "effects/QFXEffectZoom.h"
#include "effects/QFXEffectZoomTile.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/TransitionBench.h"

namespace {

constexpr int kEdge = 48;

// Quadrants: top left red, top right green, bottom left blue, bottom right white.
void PaintQuadrants() {
    tvtest::FillPictureRect(0, 0.5f, 0.5f, 1, 1, 0, 0);
    tvtest::FillPictureRect(0.5f, 0.5f, 1, 1, 0, 1, 0);
    tvtest::FillPictureRect(0, 0, 0.5f, 0.5f, 0, 0, 1);
    tvtest::FillPictureRect(0.5f, 0, 1, 0.5f, 1, 1, 1);
}

enum Colour { kRed, kGreen, kBlue, kWhite, kBlack };
const int kRGB[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};

// The quadrant colour of the unchanged picture at (x, y).
Colour Quadrant(float x, float y) {
    if (y >= 0.5f) return x < 0.5f ? kRed : kGreen;
    return x < 0.5f ? kBlue : kWhite;
}

class MotionEffects : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->videoMemoryMB = 256;
        caps_->vendor = std::optional<std::string>("Mesa");
        source_ = std::make_unique<tvtest::PictureSource>(kEdge);
        Paint(PaintQuadrants);
    }
    void TearDown() override {
        source_.reset();
        caps_.reset();
        tvtest::GLTest::TearDown();
    }

    void Paint(void (*draw)()) { tvtest::PaintPicture(source_->picture, draw); }

    // Renders the effect over the painted picture until its eased value has settled on v.
    tvtest::PicturePixels Run(QFXEffect& e, double v) {
        e.SetValue(v);
        for (int i = 0; i < 150; ++i) {
            TexturePair input(&source_->spare, &source_->picture);
            e.Render(&input, 0, true, 1, 1, 1);
        }
        RenderTargetFBO* out = e.GetRenderTargets()->Second();
        if (!out) return tvtest::PicturePixels({}, 0);
        return tvtest::PicturePixels::Read(*out);
    }

    static testing::AssertionResult Is(const tvtest::PicturePixels& px, float x, float y,
                                       Colour c) {
        if (px.Empty()) return testing::AssertionFailure() << "no picture";
        return tvtest::ColourNear(px.At(x, y), kRGB[c][0], kRGB[c][1], kRGB[c][2], 24)
               << " at (" << x << ", " << y << ")";
    }

    // Every sample point shows the quadrant picture unchanged.
    static void ExpectUnchanged(const tvtest::PicturePixels& px) {
        for (float x : {0.1f, 0.4f, 0.6f, 0.9f})
            for (float y : {0.1f, 0.4f, 0.6f, 0.9f}) EXPECT_TRUE(Is(px, x, y, Quadrant(x, y)));
    }

    std::unique_ptr<tvtest::CapsOverride> caps_;
    std::unique_ptr<tvtest::PictureSource> source_;
};

TEST_F(MotionEffects, RotateNearTheMiddleIsAnExactCopy) {
    for (double v : {0.495, 0.5, 0.505}) {
        SCOPED_TRACE(v);
        QFXEffectRot rot(0x1100001, u"Rotate", u"Motion");
        ExpectUnchanged(Run(rot, v));
    }
}

TEST_F(MotionEffects, RotateAtAQuarterTurnsTheQuadrantsCounterClockwise) {
    QFXEffectRot rot(0x1100001, u"Rotate", u"Motion");
    const tvtest::PicturePixels px = Run(rot, 0.25);
    // The top right quadrant moves to the top left, and so on round.
    EXPECT_TRUE(Is(px, 0.25f, 0.75f, kGreen));
    EXPECT_TRUE(Is(px, 0.75f, 0.75f, kWhite));
    EXPECT_TRUE(Is(px, 0.75f, 0.25f, kBlue));
    EXPECT_TRUE(Is(px, 0.25f, 0.25f, kRed));
}

TEST_F(MotionEffects, RotateASmallAngleUncoversTheCornersInTheClearColour) {
    QFXEffectRot rot(0x1100001, u"Rotate", u"Motion");
    EXPECT_FLOAT_EQ(QFXEffectRot::Angle(0.48), 7.2f);
    const tvtest::PicturePixels px = Run(rot, 0.48);
    EXPECT_TRUE(Is(px, 0.01f, 0.01f, kBlack));
    EXPECT_TRUE(Is(px, 0.99f, 0.99f, kBlack));
    EXPECT_TRUE(Is(px, 0.25f, 0.25f, kBlue));
}

// A centred green square on red shows how far a picture is enlarged about its centre.
void PaintCentredSquare() {
    tvtest::FillPictureRect(0, 0, 1, 1, 1, 0, 0);
    tvtest::FillPictureRect(0.3f, 0.3f, 0.7f, 0.7f, 0, 1, 0);
}

TEST_F(MotionEffects, ZoomEnlargesAboutTheCentre) {
    {
        QFXEffectZoom zoom(0x1100002, u"Zoom", u"Motion");
        ExpectUnchanged(Run(zoom, 0.0));
    }
    Paint(PaintCentredSquare);
    QFXEffectZoom zoom(0x1100002, u"Zoom", u"Motion");
    const tvtest::PicturePixels px = Run(zoom, 0.2);  // factor 2: the square spans 0.1-0.9
    for (float at : {0.05f, 0.95f}) {
        EXPECT_TRUE(Is(px, at, 0.5f, kRed));
        EXPECT_TRUE(Is(px, 0.5f, at, kRed));
    }
    for (float at : {0.15f, 0.85f}) {
        EXPECT_TRUE(Is(px, at, 0.5f, kGreen));
        EXPECT_TRUE(Is(px, 0.5f, at, kGreen));
    }
}

// With n copies across each axis, the copy at (i, j) of quadrant q sits at a known place.
void ExpectTiles(const tvtest::PicturePixels& px, float n) {
    const auto Is = [&](const tvtest::PicturePixels& p, float x, float y, Colour c) {
        return tvtest::ColourNear(p.At(x, y), kRGB[c][0], kRGB[c][1], kRGB[c][2], 24)
               << " at (" << x << ", " << y << ")";
    };
    const float cell = 1.0f / n;
    const float first =
        0.5f - cell / 2 - cell * static_cast<int>((n - 1) / 2);  // whole copies only
    for (float cx = first; cx + cell <= 1.0001f; cx += cell)
        for (float cy = first; cy + cell <= 1.0001f; cy += cell)
            for (float qx : {0.25f, 0.75f})
                for (float qy : {0.25f, 0.75f})
                    EXPECT_TRUE(Is(px, cx + qx * cell, cy + qy * cell, Quadrant(qx, qy)));
}

TEST_F(MotionEffects, TileShowsThreeByThreeCopiesWithTheMiddleInPlace) {
    QFXEffectTile tile(0x1100003, u"Tile", u"Motion");
    ExpectUnchanged(Run(tile, 0.0));
    const tvtest::PicturePixels px = Run(tile, 0.1);
    ExpectTiles(px, 3.0f);
    // The middle copy is the picture at a third of its size, centred.
    EXPECT_TRUE(Is(px, 0.5f - 1.0f / 12, 0.5f + 1.0f / 12, kRed));
    EXPECT_TRUE(Is(px, 0.5f + 1.0f / 12, 0.5f - 1.0f / 12, kWhite));
}

TEST_F(MotionEffects, ZoomTileTilesBelowTheMiddleAndEnlargesAbove) {
    {
        QFXEffectZoomTile zt(0x1100004, u"Zoom tile", u"Motion");
        ExpectUnchanged(Run(zt, 0.5));
    }
    {
        QFXEffectZoomTile zt(0x1100004, u"Zoom tile", u"Motion");
        const tvtest::PicturePixels px =
            Run(zt, 0.25);  // six across: one centred, halves at the borders
        ExpectTiles(px, 6.0f);
        EXPECT_TRUE(Is(px, 1.0f / 24, 0.5f + 1.0f / 24,
                       kGreen));  // the right half of a copy at the left border
    }
    Paint(PaintCentredSquare);
    QFXEffectZoomTile zt(0x1100004, u"Zoom tile", u"Motion");
    const tvtest::PicturePixels px =
        Run(zt, 0.75);  // enlarged 1 / 0.6: the square spans 0.167-0.833
    EXPECT_TRUE(Is(px, 0.12f, 0.5f, kRed));
    EXPECT_TRUE(Is(px, 0.22f, 0.5f, kGreen));
    EXPECT_TRUE(Is(px, 0.5f, 0.88f, kRed));
    EXPECT_TRUE(Is(px, 0.5f, 0.78f, kGreen));
}

// A later pass that samples the input outside 0-1 must find the wrap mode it had.
TEST_F(MotionEffects, TilingPutsTheInputsWrapModeBack) {
    const GLuint texture = source_->picture.ReadTextureName();
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    QFXEffectTile tile(0x1100003, u"Tile", u"Motion");
    QFXEffectZoomTile zt(0x1100004, u"Zoom tile", u"Motion");
    for (QFXEffect* e : {static_cast<QFXEffect*>(&tile), static_cast<QFXEffect*>(&zt)}) {
        SCOPED_TRACE(e->GetId());
        ASSERT_FALSE(Run(*e, 0.2).Empty());
        GLint s = 0, t = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(t, GL_CLAMP_TO_EDGE);
    }
}

TEST_F(MotionEffects, BypassedEffectsPassTheInputThroughAndKeepTheClock) {
    QFXEffectRot rot(0x1100001, u"Rotate", u"Motion");
    QFXEffectZoom zoom(0x1100002, u"Zoom", u"Motion");
    QFXEffectTile tile(0x1100003, u"Tile", u"Motion");
    QFXEffectZoomTile zt(0x1100004, u"Zoom tile", u"Motion");
    for (QFXEffect* e : {static_cast<QFXEffect*>(&rot), static_cast<QFXEffect*>(&zoom),
                         static_cast<QFXEffect*>(&tile), static_cast<QFXEffect*>(&zt)}) {
        SCOPED_TRACE(e->GetId());
        e->SetBypassed(true);
        TexturePair input(&source_->spare, &source_->picture);
        e->SetValue(0.9);
        e->Render(&input, 7.0f, true, 1, 1, 1);
        EXPECT_EQ(e->GetRenderTargets()->Second(), &source_->picture);
        EXPECT_EQ(e->GetRenderTargets()->First(), &source_->spare);
        EXPECT_EQ(e->GetTime(), 0.0f);
        e->SetBypassed(false);
        e->Render(&input, 8.0f, true, 1, 1, 1);
        EXPECT_EQ(e->GetRenderTargets()->Second(), &source_->spare);
        EXPECT_EQ(e->GetTime(), 0.0f);
    }
}

TEST_F(MotionEffects, ClonesAreOfTheSameClassWithTheCurrentValue) {
    QFXEffectZoom zoom(0x1100002, u"Zoom", u"Motion");
    Run(zoom, 0.2);
    std::unique_ptr<QFXEffect> copy(zoom.Clone());
    ASSERT_NE(dynamic_cast<QFXEffectZoom*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetId(), 0x1100002u);
    EXPECT_EQ(copy->GetType(), 0x12);
    EXPECT_NEAR(copy->GetValueTarget(), zoom.GetCurrentValue(), 1e-9);
}

}  // namespace
