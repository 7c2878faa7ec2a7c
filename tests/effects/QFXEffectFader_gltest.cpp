/*
 * Drives a QFXEffectFader inside a GL test context. Its two sources are effects whose output
 * pictures are painted solid red and solid blue. A DeckDataStore holds records pointing at the
 * fixture's position and level doubles, so a test changes those doubles and then calls Draw. Draw
 * renders the fader and reads back its second target. The tests cover the colour weights, clamping
 * of bad positions, orientation, invisible and narrow sources, target sizing, and how targets
 * shared between transitions are owned and freed.
 */
#include "effects/QFXEffectFader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "effects/CrossfadeMath.h"
#include "effects/DeckDataStore.h"
#include "platform/RenderTargetFBO.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace {

// The edge length of every square target the fixture creates.
constexpr int kEdge = 16;

// A source whose output picture is a painted target.
struct PictureSource {
    RenderTargetFBO spare, picture;
    QFXEffect effect{1, u"Source", u"C", 0};

    void Show(float aspect = 1.0f) {
        TexturePair pair(&spare, &picture);
        // Rendering the source once gives its effect a visible output picture with the given
        // aspect, which the fader then takes as input.
        effect.Render(&pair, 0, true, aspect, 1, 1);
    }
};

class Crossfade : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->videoMemoryMB = 256;  // llvmpipe may report none
        // This caps override stays installed for the whole test, and
        // WithoutUsableFramebuffersNoTargetsAreMade lowers its memory later on.
        caps_->vendor = std::optional<std::string>("Mesa");
        for (PictureSource* s : {&left_, &right_}) {
            s->spare.Create(kEdge, false);
            s->picture.Create(kEdge, false);
        }
        tvtest::PaintSolid(left_.picture, 1, 0, 0);
        tvtest::PaintSolid(right_.picture, 0, 0, 1);
        left_.Show();
        right_.Show();
        // The records point at the fixture's doubles rather than copies, so assigning position_ or
        // a level before Draw changes what the fader reads on its next render.
        store_.SetRecord(31, 4, 0, &position_, 1);
        store_.SetRecord(30, 4, 0, &leftLevel_, 1);
        store_.SetRecord(30, 4, 4096, &rightLevel_, 1);
        fader_ = std::make_unique<QFXEffectFader>(0x1000000, u"Crossfade", u"Fades");
        fader_->SetDataSource(&store_);
        fader_->SetOutputSize(kEdge, kEdge);
        fader_->SetLeftSource(&left_.effect);
        fader_->SetRightSource(&right_.effect);
    }
    void TearDown() override {
        // The fader goes first, while the caps override and GL context still exist, because
        // destroying it frees its framebuffers.
        fader_.reset();
        caps_.reset();
        tvtest::GLTest::TearDown();
    }

    tvtest::PicturePixels Draw() {
        fader_->Render(nullptr, 0, true, 1.0f, 1, 1);
        RenderTargetFBO* out = fader_->GetRenderTargets()->Second();
        // With no target, an empty picture is returned so that the tests' ASSERT_FALSE(Empty)
        // fails cleanly instead of dereferencing null.
        if (!out) return tvtest::PicturePixels({}, 0);
        return tvtest::PicturePixels::Read(*out);
    }

    std::unique_ptr<tvtest::CapsOverride> caps_;
    PictureSource left_, right_;
    double position_ = 0.0, leftLevel_ = 1.0, rightLevel_ = 1.0;
    DeckDataStore store_;
    std::unique_ptr<QFXEffectFader> fader_;
};

TEST_F(Crossfade, ColoursFollowTheWeightFormula) {
    const double positions[] = {0.0, 0.25, 0.5, 1.0};
    const double levels[][2] = {{1, 1}, {1, 0}, {0.5, 1}, {0, 0}};
    ASSERT_NE(fader_->GetRenderTargets()->Second(), nullptr);
    for (double p : positions) {
        for (const auto& lv : levels) {
            SCOPED_TRACE(testing::Message()
                         << "position " << p << " levels " << lv[0] << "," << lv[1]);
            position_ = p;
            leftLevel_ = lv[0];
            rightLevel_ = lv[1];
            double wL = 0, wR = 0;
            // The expected weights come from the same CrossfadeMath function. Red measures the
            // left source and blue the right one, so a weight of 0.75 becomes lround(191.25) =
            // 191.
            CrossfadeMath::Weights(lv[0], lv[1], p, true, true, wL, wR);
            const tvtest::PicturePixels px = Draw();
            ASSERT_FALSE(px.Empty());
            const int r = static_cast<int>(std::lround(255 * wL));
            const int b = static_cast<int>(std::lround(255 * wR));
            for (float x : {0.1f, 0.5f, 0.9f})
                for (float y : {0.1f, 0.5f, 0.9f})
                    EXPECT_TRUE(tvtest::ColourNear(px.At(x, y), r, 0, b));
        }
    }
}

// Each case first draws at 0.25 so the fader has a good value to fall back on. A non-finite
// position keeps that 0.25 picture (191 red, 64 blue). Finite values outside the range clamp to 0
// (pure red) or 1 (pure blue).
TEST_F(Crossfade, BrokenCrossFaderShowsThePictureOfTheClampedValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double before, value;
        int r, b;
    };
    const Case cases[] = {
        {0.25, nan, 191, 64}, {0.25, inf, 191, 64}, {0.25, -inf, 191, 64},
        {0.25, -1.0, 255, 0}, {0.25, 2.0, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        position_ = c.before;
        Draw();
        position_ = c.value;
        const tvtest::PicturePixels px = Draw();
        ASSERT_FALSE(px.Empty());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), c.r, 0, c.b));
    }
}

TEST_F(Crossfade, PictureStaysTheRightWayRound) {
    // The left picture: red with a green top-left corner and a white bottom edge.
    tvtest::PaintPicture(left_.picture, [] {
        // FillPictureRect takes x0, y0, x1, y1 in picture units with y growing upward, followed by
        // r, g, b. That puts the green square at the top left and the white strip along the bottom
        // eighth.
        tvtest::FillPictureRect(0, 0, 1, 1, 1, 0, 0);
        tvtest::FillPictureRect(0, 0.75f, 0.25f, 1, 0, 1, 0);
        tvtest::FillPictureRect(0, 0, 1, 0.125f, 1, 1, 1);
    });
    position_ = 0.0;
    const tvtest::PicturePixels px = Draw();
    ASSERT_FALSE(px.Empty());
    // Sampling both corners and both edges catches any flip or quarter turn between the source
    // picture and the output.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.1f, 0.9f), 0, 255, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.9f, 0.9f), 255, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.1f, 0.3f), 255, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.03f), 255, 255, 255));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.97f), 255, 0, 0));
}

TEST_F(Crossfade, InvisibleSourceIsSkippedAndTheOtherKeepsItsLevel) {
    position_ = 0.5;
    TexturePair pair(&left_.spare, &left_.picture);
    // Rendering with the visible flag false marks the left source as hidden. At position 0.5 the
    // output is then full blue, so the right source is not dimmed by the position.
    left_.effect.Render(&pair, 0, false, 1, 1, 1);
    const tvtest::PicturePixels px = Draw();
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 255));
}

TEST_F(Crossfade, NarrowSourceIsFittedIntoTheMiddle) {
    position_ = 0.0;
    // Only the left source is shown again with a new aspect, so only its quad changes.
    left_.Show(0.5f);  // half as wide as high, in a square output: x from 0.25 to 0.75
    const tvtest::PicturePixels px = Draw();
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.1f, 0.5f), 0, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 255, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.9f, 0.5f), 0, 0, 0));
    EXPECT_FLOAT_EQ(fader_->LeftQuad().x0, 0.25f);
    EXPECT_FLOAT_EQ(fader_->RightQuad().x0, 0.0f);  // only the changed source is refitted
}

TEST_F(Crossfade, OutputSizeMakesAndDropsTheTargets) {
    TexturePair* pair = fader_->GetRenderTargets();
    ASSERT_NE(pair->First(), nullptr);
    ASSERT_NE(pair->Second(), nullptr);
    EXPECT_EQ(pair->Second()->Size(), kEdge);
    // With a 32 by 24 size, both targets become 32 square.
    fader_->SetOutputSize(32, 24);  // the width is the edge of both square targets
    EXPECT_EQ(pair->First()->Size(), 32);
    EXPECT_EQ(pair->Second()->Size(), 32);
    // A zero size deletes both targets and leaves the pair holding null.
    fader_->SetOutputSize(0, 0);
    EXPECT_EQ(pair->First(), nullptr);
    EXPECT_EQ(pair->Second(), nullptr);
}

TEST_F(Crossfade, WithoutUsableFramebuffersNoTargetsAreMade) {
    // Lowering the reported memory and calling Forget makes the caps be read again. The fader
    // built next therefore sees too little memory and creates no framebuffers.
    caps_->videoMemoryMB = 16;
    GLCaps::Forget();
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.SetOutputSize(64, 64);
    EXPECT_EQ(f.GetRenderTargets()->Second(), nullptr);
    // With no targets and a null pair, Render still stores the aspect it is given.
    f.Render(nullptr, 0, true, 1.5f, 1, 1);  // draws nothing, records the aspect
    EXPECT_FLOAT_EQ(f.GetAspect(), 1.5f);
}

// A newly selected transition takes the targets of the one it replaces; they live on after
// the old one is deleted, and are freed with their last holder.
TEST_F(Crossfade, TakenOverTargetsOutliveTheirMaker) {
    // The clone takes over the fader's pair, so both transitions hold the same framebuffers until
    // the fader is reset.
    QFXEffect* next = fader_->Clone();
    next->SetDataSource(&store_);
    next->SetRenderTargets(fader_->GetRenderTargets());
    RenderTargetFBO* second = next->GetRenderTargets()->Second();
    ASSERT_EQ(second, fader_->GetRenderTargets()->Second());
    fader_.reset();
    position_ = 1.0;
    // After the original is gone, rendering position 1.0 through the clone still writes pure blue
    // into the same target.
    next->Render(nullptr, 0, true, 1, 1, 1);
    const tvtest::PicturePixels px = tvtest::PicturePixels::Read(*second);
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 255));
    delete next;
}

}  // namespace

namespace {

// Name 0 is never a created framebuffer object, so it counts as absent without asking GL.
bool FramebufferExists(GLuint name) { return name != 0 && glIsFramebufferEXT(name) == GL_TRUE; }

// The targets a transition made are freed with the last transition holding them.
TEST_F(Crossfade, TargetsAreFreedWithTheirLastHolder) {
    const GLuint first = fader_->GetRenderTargets()->First()->Framebuffer();
    const GLuint second = fader_->GetRenderTargets()->Second()->Framebuffer();
    ASSERT_TRUE(FramebufferExists(first));
    ASSERT_TRUE(FramebufferExists(second));

    // The framebuffers outlive the fader's reset because the clone still holds them, and they are
    // freed only when the clone goes.
    std::unique_ptr<QFXEffect> next(fader_->Clone());
    next->SetRenderTargets(fader_->GetRenderTargets());
    fader_.reset();
    EXPECT_TRUE(FramebufferExists(first));
    EXPECT_TRUE(FramebufferExists(second));
    next.reset();
    EXPECT_FALSE(FramebufferExists(first));
    EXPECT_FALSE(FramebufferExists(second));
}

TEST_F(Crossfade, ReleasedTargetsAreFreedAtOnce) {
    const GLuint second = fader_->GetRenderTargets()->Second()->Framebuffer();
    ASSERT_TRUE(FramebufferExists(second));
    // Releasing frees the framebuffers at once rather than waiting for the fader to be destroyed.
    fader_->ReleaseRenderTargets();
    EXPECT_FALSE(FramebufferExists(second));
    EXPECT_EQ(fader_->GetRenderTargets()->Second(), nullptr);
}

}  // namespace

namespace {

// A consumer draws the transition live into a rectangle of its own view.
TEST_F(Crossfade, DrawQuadDrawsLiveIntoTheGivenRectangleAndRestoresState) {
    RenderTargetFBO canvas;
    canvas.Create(kEdge, false);
    position_ = 0.25;
    GLint blendSrc = 0, blendDst = 0;
    GLboolean blendOn = GL_TRUE;
    // A multiplying blend is set before the call. The blend state read back straight after
    // DrawQuad must still be the caller's, showing that DrawQuad restores whatever state it
    // changes.
    tvtest::PaintPicture(canvas, [&] {
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);        // the caller's state comes back afterwards
        fader_->DrawQuad(0.5f, 0.0f, 1.0f, 1.0f);  // the right half of the picture
        glGetIntegerv(GL_BLEND_SRC, &blendSrc);
        glGetIntegerv(GL_BLEND_DST, &blendDst);
        blendOn = glIsEnabled(GL_BLEND);
        glDisable(GL_BLEND);
    });
    EXPECT_EQ(blendSrc, GL_DST_COLOR);
    EXPECT_EQ(blendDst, GL_ZERO);
    EXPECT_EQ(blendOn, GL_TRUE);
    const tvtest::PicturePixels px = tvtest::PicturePixels::Read(canvas);
    ASSERT_FALSE(px.Empty());
    // Only the right half of the canvas receives the transition. Its colour matches the 0.25
    // position: 191 red and 64 blue.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.25f, 0.5f), 0, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.5f), 191, 0, 64));
}

}  // namespace
