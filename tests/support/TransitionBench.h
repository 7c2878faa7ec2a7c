#pragma once
// A bench for transitions: two painted pictures that tell left from right, top from bottom and
// either side apart (left: red, a green top-left block, a white bottom strip; right: blue, a
// yellow top-right block, a cyan left strip), each the output of a source effect, and a deck
// store holding the cross-fader (key 31) and both up-faders (30 and 4126) the transition reads.
// Header-only: the effects tests link it with the effects library.
// Threads: the test's thread, with a GL context current (tvtest::GLTest).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/DeckDataStore.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectFader.h"
#include "hostlink/WireIds.h"
#include "platform/RenderTargetFBO.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace tvtest {

// A source whose output picture is a painted target.
struct PictureSource {
    RenderTargetFBO spare, picture;
    QFXEffect effect{1, u"Source", u"Picture", 0};

    explicit PictureSource(int edge) {
        spare.Create(edge, false);
        picture.Create(edge, false);
    }
    // Makes the painted picture the effect's output (visible, at this aspect).
    void Show(float aspect = 1.0f, bool visible = true) {
        TexturePair pair(&spare, &picture);
        effect.Render(&pair, 0, visible, aspect, 1, 1);
    }
};

class TransitionBench {
public:
    static constexpr int kEdge = 32;
    enum Side { kLeft, kRight };

    TransitionBench() : left(kEdge), right(kEdge) {
        PaintPicture(left.picture, [] { PaintSide(kLeft); });
        PaintPicture(right.picture, [] { PaintSide(kRight); });
        left.Show();
        right.Show();
        store.SetRecord(hostlink::wire::kKeyXFader, kDataValueDouble, 0, &position, 1);
        store.SetRecord(hostlink::wire::kKeyUpfader, kDataValueDouble, 0, &leftLevel, 1);
        store.SetRecord(hostlink::wire::kKeyUpfader, kDataValueDouble, kDataKeySecondaryPrefix,
                        &rightLevel, 1);
    }

    // The picture of one side in picture coordinates (inside PaintPicture).
    static void PaintSide(Side side) {
        if (side == kLeft) {
            FillPictureRect(0, 0, 1, 1, 1, 0, 0);
            FillPictureRect(0, 0.75f, 0.25f, 1, 0, 1, 0);
            FillPictureRect(0, 0, 1, 0.125f, 1, 1, 1);
        } else {
            FillPictureRect(0, 0, 1, 1, 0, 0, 1);
            FillPictureRect(0.75f, 0.75f, 1, 1, 1, 1, 0);
            FillPictureRect(0, 0, 0.125f, 1, 0, 1, 1);
        }
    }
    // The colour PaintSide gives at (x, y), 0-255 per channel.
    static std::array<int, 3> Colour(Side side, float x, float y) {
        if (side == kLeft) {
            if (y < 0.125f) return {255, 255, 255};
            if (x < 0.25f && y > 0.75f) return {0, 255, 0};
            return {255, 0, 0};
        }
        if (x < 0.125f) return {0, 255, 255};
        if (x > 0.75f && y > 0.75f) return {255, 255, 0};
        return {0, 0, 255};
    }
    // Points inside the features of both pictures, away from their edges.
    static std::vector<std::array<float, 2>> Probes() {
        return {{0.06f, 0.5f}, {0.1f, 0.9f}, {0.5f, 0.06f}, {0.5f, 0.5f},
                {0.9f, 0.9f},  {0.9f, 0.3f}, {0.3f, 0.9f},  {0.6f, 0.7f}};
    }

    // Hands the transition the store, square targets of kEdge and both sources.
    void Attach(QFXEffectFader& t) {
        t.SetDataSource(&store);
        t.SetOutputSize(kEdge, kEdge);
        t.SetLeftSource(&left.effect);
        t.SetRightSource(&right.effect);
    }

    // Renders the transition at this cross-fader position and reads its output.
    PicturePixels Draw(QFXEffect& t, double at, float aspect = 1.0f) {
        position = at;
        t.Render(nullptr, 0, true, aspect, 1, 1);
        RenderTargetFBO* out = t.GetRenderTargets() ? t.GetRenderTargets()->Second() : nullptr;
        if (!out) return PicturePixels({}, 0);
        return PicturePixels::Read(*out);
    }

    // The pane a live draw fills: the middle third, across, of a wider target.
    static constexpr float kPaneX0 = 1.0f / 3, kPaneX1 = 2.0f / 3;

    // Renders the transition at this position, then draws it live (as the output does when
    // framebuffers are refused) into the pane of `wide`, painted grey around it, and reads
    // `wide` back.
    PicturePixels DrawLive(QFXEffect& t, double at, RenderTargetFBO& wide) {
        position = at;
        t.Render(nullptr, 0, true, 1.0f, 1, 1);
        PaintPicture(wide, [&] {
            FillPictureRect(0, 0, 1, 1, 0.5f, 0.5f, 0.5f);
            glColor4f(1, 1, 1, 1);
            t.DrawIfVisible(kPaneX0, 0, kPaneX1, 1);
            glGetFloatv(GL_CURRENT_COLOR, colourAfterLive.data());
        });
        return PicturePixels::Read(wide);
    }

    // The pane shows that side's picture at every probe and the grey around it is untouched.
    static ::testing::AssertionResult ShowsInPane(const PicturePixels& px, Side side,
                                                  int tolerance = 8) {
        if (px.Empty()) return ::testing::AssertionFailure() << "no picture";
        for (const auto& p : Probes()) {
            const std::array<int, 3> c = Colour(side, p[0], p[1]);
            const float x = kPaneX0 + p[0] * (kPaneX1 - kPaneX0);
            ::testing::AssertionResult near =
                ColourNear(px.At(x, p[1]), c[0], c[1], c[2], tolerance);
            if (!near) return near << " at (" << p[0] << ", " << p[1] << ") of the pane";
            for (const float outside :
                 {kPaneX0 * p[0] * 0.9f, kPaneX1 + (1 - kPaneX1) * (0.1f + 0.9f * p[0])}) {
                near = ColourNear(px.At(outside, p[1]), 128, 128, 128, 2);
                if (!near) return near << " at (" << outside << ", " << p[1] << ") beside the pane";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Every probe of the picture shows that side's picture.
    static ::testing::AssertionResult Shows(const PicturePixels& px, Side side, int tolerance = 8) {
        if (px.Empty()) return ::testing::AssertionFailure() << "no picture";
        for (const auto& p : Probes()) {
            const std::array<int, 3> c = Colour(side, p[0], p[1]);
            ::testing::AssertionResult near =
                ColourNear(px.At(p[0], p[1]), c[0], c[1], c[2], tolerance);
            if (!near) return near << " at (" << p[0] << ", " << p[1] << ")";
        }
        return ::testing::AssertionSuccess();
    }

    // The painted picture of one side as read back from its target.
    PicturePixels PictureOf(Side side) {
        return PicturePixels::Read(side == kLeft ? left.picture : right.picture);
    }

    // Every pixel of `got` within tolerance of the pixel at the same picture point of `want`.
    static ::testing::AssertionResult SamePicture(const PicturePixels& got,
                                                  const PicturePixels& want, int tolerance = 2) {
        if (got.Empty() || want.Empty()) return ::testing::AssertionFailure() << "no picture";
        const int edge = got.Edge();
        for (int i = 0; i < edge; ++i) {
            for (int j = 0; j < edge; ++j) {
                const float x = (i + 0.5f) / edge, y = (j + 0.5f) / edge;
                const RGBA w = want.At(x, y);
                ::testing::AssertionResult near =
                    ColourNear(got.At(x, y), w[0], w[1], w[2], tolerance);
                if (!near) return near << " at (" << x << ", " << y << ")";
            }
        }
        return ::testing::AssertionSuccess();
    }

    PictureSource left, right;
    std::array<float, 4> colourAfterLive{};  // the current colour a live draw left behind
    double position = 0.0, leftLevel = 1.0, rightLevel = 1.0;
    DeckDataStore store;
};

// A GL test with a bench, on a driver that offers framebuffers whatever llvmpipe reports.
class BenchTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        caps_ = std::make_unique<CapsOverride>();
        caps_->videoMemoryMB = 256;  // llvmpipe may report none
        caps_->vendor = std::optional<std::string>("Mesa");
        bench_ = std::make_unique<TransitionBench>();
    }
    void TearDown() override {
        bench_.reset();
        caps_.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<CapsOverride> caps_;
    std::unique_ptr<TransitionBench> bench_;
};

}  // namespace tvtest
