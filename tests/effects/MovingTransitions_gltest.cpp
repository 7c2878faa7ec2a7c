// The coded transitions that move the pictures in depth or cut them, drawn through their own
// target on the transition bench and probed where their geometry puts each picture.
#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "effects/QFXEffectFaderBox.h"
#include "effects/QFXEffectFaderBoxBoth.h"
#include "effects/QFXEffectFaderSlide.h"
#include "effects/QFXEffectFaderSpin.h"
#include "effects/QFXEffectFaderSwap.h"
#include "effects/QFXEffectFaderWave.h"
#include "effects/QFXEffectFaderWipe.h"
#include "platform/RenderTargetFBO.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"
#include "support/TransitionBench.h"

namespace {

using Bench = tvtest::TransitionBench;
using tvtest::ColourNear;
using tvtest::PicturePixels;

class MovingTransitions : public tvtest::BenchTest {
protected:
    // Draws `t` at each position in turn and answers the last picture.
    PicturePixels Travel(QFXEffectFader& t, std::initializer_list<double> positions) {
        PicturePixels px({}, 0);
        for (double p : positions) px = bench_->Draw(t, p);
        return px;
    }
    // The picture of `side` at picture point (x, y), each channel scaled by `level`.
    static testing::AssertionResult Shows(const PicturePixels& px, Bench::Side side, float x,
                                          float y, float level = 1.0f, int tolerance = 8) {
        const auto c = Bench::Colour(side, x, y);
        return ColourNear(px.At(x, y), static_cast<int>(c[0] * level + 0.5f),
                          static_cast<int>(c[1] * level + 0.5f),
                          static_cast<int>(c[2] * level + 0.5f), tolerance)
               << " at (" << x << ", " << y << ")";
    }
};

// Half-way round, the cube shows both faces at 45 degrees, split where the faces meet: down
// the middle of the picture for the turn about the y axis, across it for the turn about x.
TEST_F(MovingTransitions, BoxShowsBothFacesHalfWayRound) {
    const struct {
        int orientation;
        float leftX, leftY, rightX, rightY;
    } cases[] = {{1, 0.3f, 0.5f, 0.7f, 0.5f}, {0, 0.5f, 0.3f, 0.5f, 0.7f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        QFXEffectFaderBox box(0x1000006, u"Box", u"Box", c.orientation);
        bench_->Attach(box);
        const PicturePixels px = bench_->Draw(box, 0.5);
        const auto red = px.At(c.leftX, c.leftY), blue = px.At(c.rightX, c.rightY);
        EXPECT_GT(red[0], 100) << "left face";
        EXPECT_LT(red[2], 40) << "left face";
        EXPECT_GT(blue[2], 100) << "right face";
        EXPECT_LT(blue[0], 40) << "right face";
    }
}

TEST_F(MovingTransitions, UnknownBoxOrientationDrawsNothing) {
    QFXEffectFaderBox box(0x1000006, u"Box", u"Box", 7);
    bench_->Attach(box);
    const PicturePixels px = bench_->Draw(box, 0.3);
    EXPECT_TRUE(ColourNear(px.At(0.5f, 0.5f), 0, 0, 0));
}

// Box both and spin both keep the axis they started with when the cross-fader turns back
// before 0.99, and take the other axis once it has passed it.
TEST_F(MovingTransitions, TwoAxisTransitionsPickTheAxisByTheTravel) {
    QFXEffectFaderBox aboutY(1, u"", u"", 1), aboutX(2, u"", u"", 0);
    QFXEffectFaderSpin spinY(3, u"", u"", 1), spinX(4, u"", u"", 0);
    bench_->Attach(aboutY);
    const PicturePixels boxY = bench_->Draw(aboutY, 0.4);
    bench_->Attach(aboutX);
    const PicturePixels boxX = bench_->Draw(aboutX, 0.4);
    bench_->Attach(spinY);
    const PicturePixels cardY = bench_->Draw(spinY, 0.4);
    bench_->Attach(spinX);
    const PicturePixels cardX = bench_->Draw(spinX, 0.4);
    ASSERT_FALSE(Bench::SamePicture(boxX, boxY, 8)) << "the two axes must look different";
    ASSERT_FALSE(Bench::SamePicture(cardX, cardY, 8));

    const struct {
        double turnAt;
        bool otherAxis;
    } cases[] = {{0.98, false}, {0.995, true}, {1.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turnAt);
        QFXEffectFaderBoxBoth box(0x1000008, u"", u"");
        bench_->Attach(box);
        EXPECT_TRUE(Bench::SamePicture(Travel(box, {0.0, 0.5, c.turnAt, 0.4}),
                                       c.otherAxis ? boxX : boxY, 2));
        EXPECT_EQ(box.GetTurnDirection(), !c.otherAxis);
        QFXEffectFaderSpin spin(0x1000019, u"", u"", 2);
        bench_->Attach(spin);
        EXPECT_TRUE(Bench::SamePicture(Travel(spin, {0.0, 0.5, c.turnAt, 0.4}),
                                       c.otherAxis ? cardX : cardY, 2));
        // Back at the left end the first axis returns.
        EXPECT_TRUE(Bench::SamePicture(Travel(spin, {0.005, 0.4}), cardY, 2));
    }
}

TEST_F(MovingTransitions, CloneStartsWithTheFirstAxisAgain) {
    QFXEffectFaderSpin spin(0x1000019, u"Spin", u"Spin", 2);
    spin.UpdateTurnDirection(1.0);
    ASSERT_FALSE(spin.GetTurnDirection());
    std::unique_ptr<QFXEffect> copy(spin.Clone());
    auto* cloned = dynamic_cast<QFXEffectFaderSpin*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_TRUE(cloned->GetTurnDirection());
    EXPECT_EQ(cloned->GetMode(), 2);
    EXPECT_EQ(cloned->GetName(), u"Spin");
}

// At 0.25 the left card is in front at full level; the right card, dimmed to half, shows past
// its right-hand edge.
TEST_F(MovingTransitions, SwapDrawsTheDimmedRightCardBehindTheLeft) {
    QFXEffectFaderSwap swap(0x1000016, u"Swap", u"Swap", 1);
    bench_->Attach(swap);
    const PicturePixels px = bench_->Draw(swap, 0.25);
    EXPECT_TRUE(Shows(px, Bench::kLeft, 0.3f, 0.5f));
    const auto behind = px.At(0.85f, 0.5f);
    EXPECT_TRUE(ColourNear(behind, 0, 0, 128, 12)) << "right card at half its level";
}

TEST_F(MovingTransitions, SwapSkipsAnInvisibleCardAndItsMirror) {
    QFXEffectFaderSwap swap(0x1000016, u"Swap", u"Swap", 1);
    bench_->Attach(swap);
    bench_->left.Show(1.0f, false);
    const PicturePixels px = bench_->Draw(swap, 0.25);
    EXPECT_TRUE(ColourNear(px.At(0.3f, 0.5f), 0, 0, 0)) << "no left card";
    EXPECT_TRUE(ColourNear(px.At(0.3f, 0.05f), 0, 0, 0)) << "no mirror image";
    EXPECT_TRUE(ColourNear(px.At(0.85f, 0.5f), 0, 0, 128, 12)) << "the right card still";
}

TEST_F(MovingTransitions, SlideMovesBothQuads) {
    const struct {
        int orientation;
        QFXEffectFader::Quad left, right;
    } cases[] = {{1, {0.25f, 1.25f, 0.0f, 1.0f}, {-0.75f, 0.25f, 0.0f, 1.0f}},
                 {0, {0.0f, 1.0f, -0.25f, 0.75f}, {0.0f, 1.0f, 0.75f, 1.75f}}};
    for (const auto& c : cases) {
        QFXEffectFader::Quad left{0, 1, 0, 1}, right{0, 1, 0, 1};
        QFXEffectFaderSlide::MoveQuads(c.orientation, 0.25, left, right);
        EXPECT_FLOAT_EQ(left.x0, c.left.x0);
        EXPECT_FLOAT_EQ(left.x1, c.left.x1);
        EXPECT_FLOAT_EQ(left.y0, c.left.y0);
        EXPECT_FLOAT_EQ(left.y1, c.left.y1);
        EXPECT_FLOAT_EQ(right.x0, c.right.x0);
        EXPECT_FLOAT_EQ(right.x1, c.right.x1);
        EXPECT_FLOAT_EQ(right.y0, c.right.y0);
        EXPECT_FLOAT_EQ(right.y1, c.right.y1);
    }
}

// At 0.25 the right picture has come a quarter of the way in: from the picture's left-hand
// side (orientation 1) or its top (orientation 0), showing its far quarter.
TEST_F(MovingTransitions, SlidePicturesMeetAtTheBoundary) {
    const struct {
        int orientation;
        // A point in the right picture's quarter, where it shows, and one in the left's rest.
        float rx, ry, rightAtX, rightAtY;
        float lx, ly, leftAtX, leftAtY;
    } cases[] = {
        {1, 0.1f, 0.5f, 0.85f, 0.5f, 0.6f, 0.5f, 0.35f, 0.5f},
        {0, 0.5f, 0.9f, 0.5f, 0.15f, 0.5f, 0.4f, 0.5f, 0.65f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        QFXEffectFaderSlide slide(0x1000009, u"", u"", c.orientation);
        bench_->Attach(slide);
        const PicturePixels px = bench_->Draw(slide, 0.25);
        const auto wantR = Bench::Colour(Bench::kRight, c.rightAtX, c.rightAtY);
        EXPECT_TRUE(ColourNear(px.At(c.rx, c.ry), wantR[0], wantR[1], wantR[2], 8)) << "right";
        const auto wantL = Bench::Colour(Bench::kLeft, c.leftAtX, c.leftAtY);
        EXPECT_TRUE(ColourNear(px.At(c.lx, c.ly), wantL[0], wantL[1], wantL[2], 8)) << "left";
    }
}

TEST_F(MovingTransitions, SlideDrawsAMissingPictureBlack) {
    QFXEffectFaderSlide slide(0x1000009, u"", u"", 1);
    bench_->Attach(slide);
    slide.SetRightSource(nullptr);
    const PicturePixels px = bench_->Draw(slide, 0.5);
    EXPECT_TRUE(ColourNear(px.At(0.25f, 0.5f), 0, 0, 0)) << "black where the right one would be";
    EXPECT_TRUE(ColourNear(px.At(0.75f, 0.5f), 255, 0, 0)) << "the left picture's left half";
}

// In a 512 x 512 target at 0.3 the band is the scissor box (0, 358, 512, 154) for orientation
// 1 and (358, 0, 154, 512) for orientation 0, in the target's own rows and columns: the left
// picture (red there) up to pixel 357, the right one (blue) from 358 on.
TEST_F(MovingTransitions, WipeBandIsItsScissorBoxOfTheTarget) {
    constexpr int kEdge = 512;
    for (int orientation : {1, 0}) {
        SCOPED_TRACE(orientation);
        QFXEffectFaderWipe wipe(0x100000b, u"", u"", orientation);
        bench_->Attach(wipe);
        wipe.SetOutputSize(kEdge, kEdge);
        // Row (orientation 1) or column (orientation 0) i of the target, away from the
        // pictures' features.
        auto at = [&](const PicturePixels& px, int i) {
            const float v = (i + 0.5f) / kEdge;
            return orientation == 1 ? px.At(1.0f - v, 0.5f) : px.At(0.5f, v);
        };
        const PicturePixels px = bench_->Draw(wipe, 0.3);
        ASSERT_EQ(px.Edge(), kEdge);
        EXPECT_TRUE(ColourNear(at(px, 357), 255, 0, 0, 8));
        EXPECT_TRUE(ColourNear(at(px, 358), 0, 0, 255, 8));
        // No band at 0, all band at 1.
        for (int i : {100, 300}) {
            EXPECT_TRUE(ColourNear(at(bench_->Draw(wipe, 0.0), i), 255, 0, 0, 8)) << i;
            EXPECT_TRUE(ColourNear(at(bench_->Draw(wipe, 1.0), i), 0, 0, 255, 8)) << i;
        }
    }
}

TEST_F(MovingTransitions, WipeWithoutAVisibleRightPictureKeepsTheLeftWhole) {
    QFXEffectFaderWipe wipe(0x100000b, u"", u"", 1);
    bench_->Attach(wipe);
    bench_->right.Show(1.0f, false);
    EXPECT_TRUE(Bench::SamePicture(bench_->Draw(wipe, 0.6), bench_->PictureOf(Bench::kLeft)));
}

TEST_F(MovingTransitions, WaveTileAnglesAndOrder) {
    EXPECT_FLOAT_EQ(QFXEffectFaderWave::TileAngle(0.0, 28), 220.5f);
    EXPECT_FLOAT_EQ(QFXEffectFaderWave::TileAngle(0.0, 34), 4.5f);
    EXPECT_LT(QFXEffectFaderWave::TileAngle(0.0, 35), 0.0f);
    EXPECT_FLOAT_EQ(QFXEffectFaderWave::TileAngle(0.5, 12), 166.5f);
    EXPECT_FLOAT_EQ(QFXEffectFaderWave::TileAngle(0.5, 16), 22.5f);
    EXPECT_GE(QFXEffectFaderWave::TileAngle(0.5, 11), 180.0f);
    EXPECT_LE(QFXEffectFaderWave::TileAngle(0.5, 17), 0.0f);
    const int order[] = {5, 0, 4, 1, 3, 2};
    for (int u = 0; u < 6; ++u) EXPECT_EQ(QFXEffectFaderWave::DrawOrder(u), order[u]);
}

// Half-way the tiles numbered up to 11 still show the left picture and those from 17 the
// right, each its own part of it; from 0.975 every tile shows the right picture.
TEST_F(MovingTransitions, WaveTilesTurnInTheirOrder) {
    for (int orientation : {0, 1}) {
        SCOPED_TRACE(orientation);
        QFXEffectFaderWave wave(0x100000e, u"", u"", orientation);
        bench_->Attach(wave);
        const PicturePixels px = bench_->Draw(wave, 0.5);
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 5; ++c) {
                const int t = c + 6 * r;
                if (t > 11 && t < 17) continue;
                const float x = orientation == 0 ? 0.9f - 0.2f * c : 0.9f - 0.2f * r;
                const float y = orientation == 0 ? 0.1f + 0.2f * r : 0.1f + 0.2f * c;
                SCOPED_TRACE(testing::Message() << "tile " << t);
                EXPECT_TRUE(Shows(px, t <= 11 ? Bench::kLeft : Bench::kRight, x, y));
            }
        }
        const PicturePixels right = bench_->PictureOf(Bench::kRight);
        EXPECT_TRUE(Bench::SamePicture(bench_->Draw(wave, 0.975), right));
        bench_->rightLevel = 0.5;
        EXPECT_TRUE(Shows(bench_->Draw(wave, 0.99), Bench::kRight, 0.5f, 0.5f, 0.5f));
        bench_->rightLevel = 1.0;
    }
}

}  // namespace

namespace {

// Drawn live into the middle third of a wider target (as an output pane is), in the effect
// pass's view, the other thirds painted grey first. A consumer may draw the rectangle mirrored
// (x0 > x1): the transition must then still show the faces that look at the viewer.
class MovingTransitionsLive : public tvtest::BenchTest {
protected:
    static constexpr float kX0 = 1.0f / 3, kX1 = 2.0f / 3;

    void SetUp() override {
        tvtest::BenchTest::SetUp();
        wide_.Create(3 * Bench::kEdge, false);
    }
    PicturePixels DrawLive(QFXEffectFader& t, double at, bool mirrored) {
        bench_->position = at;
        t.Render(nullptr, 0, true, 1.0f, 1, 1);
        tvtest::PaintPicture(wide_, [&] {
            tvtest::FillPictureRect(0, 0, 1, 1, 0.5f, 0.5f, 0.5f);
            glColor4f(1, 1, 1, 1);
            if (mirrored)
                t.DrawQuad(kX1, 0, kX0, 1);
            else
                t.DrawQuad(kX0, 0, kX1, 1);
        });
        return PicturePixels::Read(wide_);
    }
    // Point (u, v) of the pane, as the picture the viewer sees.
    static tvtest::RGBA InPane(const PicturePixels& px, float u, float v) {
        return px.At(kX0 + u * (kX1 - kX0), v);
    }
    static testing::AssertionResult PaneShows(const PicturePixels& px, Bench::Side side,
                                              bool mirrored) {
        for (const auto& p : Bench::Probes()) {
            const auto c = Bench::Colour(side, mirrored ? 1.0f - p[0] : p[0], p[1]);
            auto near = ColourNear(InPane(px, p[0], p[1]), c[0], c[1], c[2], 8);
            if (!near) return near << " at (" << p[0] << ", " << p[1] << ") of the pane";
        }
        return BesideUntouched(px);
    }
    static testing::AssertionResult BesideUntouched(const PicturePixels& px) {
        for (float x : {0.05f, 0.3f, 0.7f, 0.95f}) {
            for (float y : {0.1f, 0.5f, 0.9f}) {
                auto near = ColourNear(px.At(x, y), 128, 128, 128, 2);
                if (!near) return near << " at (" << x << ", " << y << ") beside the pane";
            }
        }
        return testing::AssertionSuccess();
    }

    RenderTargetFBO wide_;
};

// Drawn live, the card and the cube still hide the faces turned away from the viewer, however
// the view is wound: at 0 the left picture alone, at 1 the right one.
TEST_F(MovingTransitionsLive, TurnedAwayFacesStayHiddenInEitherWinding) {
    std::unique_ptr<QFXEffectFader> turning[] = {
        std::make_unique<QFXEffectFaderSpin>(0x1000017, u"", u"", 0),
        std::make_unique<QFXEffectFaderSpin>(0x1000018, u"", u"", 1),
        std::make_unique<QFXEffectFaderSpin>(0x1000019, u"", u"", 2),
        std::make_unique<QFXEffectFaderBox>(0x1000006, u"", u"", 1),
        std::make_unique<QFXEffectFaderBox>(0x1000007, u"", u"", 0),
        std::make_unique<QFXEffectFaderBoxBoth>(0x1000008, u"", u"")};
    for (auto& t : turning) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << t->GetId());
        bench_->Attach(*t);
        for (bool mirrored : {false, true}) {
            SCOPED_TRACE(mirrored ? "mirrored" : "upright");
            EXPECT_TRUE(PaneShows(DrawLive(*t, 0.0, mirrored), Bench::kLeft, mirrored));
            EXPECT_TRUE(PaneShows(DrawLive(*t, 1.0, mirrored), Bench::kRight, mirrored));
            EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        }
    }
}

// The output's own view of a pane (a perspective camera behind the plane, looking through it
// with y downwards, the pane drawn from y = 1 to 0): every moving transition drawn live shows
// the left picture upright at 0 and the right one at 1, and the panes beside it stay grey.
TEST_F(MovingTransitionsLive, OutputPaneShowsEachEndUpright) {
    const int width = wide_.Size();
    std::unique_ptr<QFXEffectFader> moving[] = {
        std::make_unique<QFXEffectFaderSpin>(0x1000017, u"", u"", 0),
        std::make_unique<QFXEffectFaderSpin>(0x1000018, u"", u"", 1),
        std::make_unique<QFXEffectFaderBox>(0x1000006, u"", u"", 1),
        std::make_unique<QFXEffectFaderBox>(0x1000007, u"", u"", 0),
        std::make_unique<QFXEffectFaderSwap>(0x1000016, u"", u"", 1),
        std::make_unique<QFXEffectFaderSlide>(0x1000009, u"", u"", 1),
        std::make_unique<QFXEffectFaderSlide>(0x100000a, u"", u"", 0),
        std::make_unique<QFXEffectFaderWipe>(0x100000b, u"", u"", 1),
        std::make_unique<QFXEffectFaderWipe>(0x100000c, u"", u"", 0)};
    for (auto& t : moving) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << t->GetId());
        bench_->Attach(*t);
        for (const auto& [at, side] :
             {std::pair{0.0, Bench::kLeft}, std::pair{1.0, Bench::kRight}}) {
            SCOPED_TRACE(at);
            bench_->position = at;
            t->Render(nullptr, 0, true, 1.0f, 1, 1);
            std::vector<uint8_t> rgba(static_cast<size_t>(width) * width * 4);
            ASSERT_TRUE(wide_.Begin());
            glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 1);
            glMatrixMode(GL_PROJECTION);
            gluPerspective(90.0, 1.0, 0.1, 100.0);
            gluLookAt(0.5, 0.5, -0.5, 0.5, 0.5, 0.0, 0.0, -1.0, 0.0);
            glMatrixMode(GL_MODELVIEW);
            glColor4f(1, 1, 1, 1);
            t->DrawIfVisible(kX0, 1, kX1, 0);
            wide_.End();
            ASSERT_TRUE(wide_.ReadPixels(rgba.data(), rgba.size()));
            // Window pixel (column, row from the bottom) shows picture point (u, v) of the pane.
            auto at_ = [&](float x, float y) {
                const int column = std::min(width - 1, static_cast<int>(x * width));
                const int row = std::min(width - 1, static_cast<int>(y * width));
                const uint8_t* p = &rgba[(static_cast<size_t>(row) * width + column) * 4];
                return tvtest::RGBA{p[0], p[1], p[2], p[3]};
            };
            for (const auto& p : Bench::Probes()) {
                const auto c = Bench::Colour(side, p[0], p[1]);
                EXPECT_TRUE(ColourNear(at_(kX0 + p[0] * (kX1 - kX0), p[1]), c[0], c[1], c[2], 8))
                    << " at (" << p[0] << ", " << p[1] << ") of the pane";
            }
            for (float x : {0.05f, 0.3f, 0.7f, 0.95f})
                EXPECT_TRUE(ColourNear(at_(x, 0.5f), 128, 128, 128, 2))
                    << " beside the pane at " << x;
        }
    }
}

// Drawn live at 0.3, the wipe's band is cut from the pane, not from the whole view: the panes
// beside it keep what they showed.
TEST_F(MovingTransitionsLive, WipeBandStaysInsideThePane) {
    for (int orientation : {1, 0}) {
        SCOPED_TRACE(orientation);
        QFXEffectFaderWipe wipe(0x100000b, u"", u"", orientation);
        bench_->Attach(wipe);
        const PicturePixels px = DrawLive(wipe, 0.3, false);
        EXPECT_TRUE(BesideUntouched(px));
        // In the band the right picture, beyond it the left one.
        const float inU = orientation == 1 ? 0.2f : 0.5f, inV = orientation == 1 ? 0.5f : 0.8f;
        const float outU = orientation == 1 ? 0.4f : 0.5f, outV = orientation == 1 ? 0.5f : 0.6f;
        EXPECT_TRUE(ColourNear(InPane(px, inU, inV), 0, 0, 255, 8));
        EXPECT_TRUE(ColourNear(InPane(px, outU, outV), 255, 0, 0, 8));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    }
}

}  // namespace
