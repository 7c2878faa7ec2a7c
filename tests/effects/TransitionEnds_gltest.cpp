// Every transition of the built-in catalogue shows the left picture unchanged with the
// cross-fader at 0 and the right picture at 1, also after travelling (latches keep a side).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "effects/BuiltInCatalogue.h"
#include "effects/QFXEffectFader.h"
#include "platform/GLCaps.h"
#include "platform/RenderTargetFBO.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/TransitionBench.h"

namespace {

using TransitionEnds = tvtest::BenchTest;

using Side = tvtest::TransitionBench::Side;
const struct {
    double position;
    Side side;
} kTravel[] = {{0.0, Side::kLeft}, {1.0, Side::kRight}, {0.0, Side::kLeft}, {1.0, Side::kRight}};

TEST_F(TransitionEnds, EveryCatalogueTransitionShowsLeftAtZeroAndRightAtOne) {
    EffectLoadFlags flags;
    std::vector<std::unique_ptr<QFXEffectFader>> faders;
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) faders.emplace_back(f);
    ASSERT_FALSE(faders.empty());
    EXPECT_FALSE(flags.fadersUnsupported);
    for (const auto& f : faders) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << f->GetId());
        bench_->Attach(*f);
        for (const auto& step : kTravel) {
            SCOPED_TRACE(step.position);
            EXPECT_TRUE(
                tvtest::TransitionBench::Shows(bench_->Draw(*f, step.position), step.side, 2));
        }
    }
}

// The driver refuses framebuffers (a vendor the engine does not trust with them): every
// transition it still offers has no target and is drawn live where its consumer draws it.
class TransitionEndsLive : public tvtest::BenchTest {
protected:
    void SetUp() override {
        tvtest::BenchTest::SetUp();  // the bench's pictures are made first
        caps_.reset();
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->vendor = std::optional<std::string>("Intel");
        wide_.Create(3 * tvtest::TransitionBench::kEdge, false);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);  // the engine's standing function
    }
    RenderTargetFBO wide_;
};

TEST_F(TransitionEndsLive, EveryOfferedTransitionShowsLeftAtZeroAndRightAtOneInItsPane) {
    ASSERT_FALSE(GLCaps::CanUseFramebuffers());
    EffectLoadFlags flags;
    std::vector<std::unique_ptr<QFXEffectFader>> faders;
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) faders.emplace_back(f);
    ASSERT_FALSE(faders.empty());
    EXPECT_TRUE(flags.fadersUnsupported);
    for (const auto& prototype : faders) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << prototype->GetId());
        std::unique_ptr<QFXEffect> f(prototype->Clone());
        auto* t = static_cast<QFXEffectFader*>(f.get());
        bench_->Attach(*t);
        ASSERT_EQ(t->GetRenderTargets()->Second(), nullptr);
        for (const auto& step : kTravel) {
            SCOPED_TRACE(step.position);
            EXPECT_TRUE(tvtest::TransitionBench::ShowsInPane(
                bench_->DrawLive(*t, step.position, wide_), step.side, 2));
            // What the consumer draws next is not dimmed by the last weight.
            EXPECT_EQ(bench_->colourAfterLive, (std::array<float, 4>{1, 1, 1, 1}));
        }
        // Nor does it leave another blend function or a clip plane behind.
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC, &src);
        glGetIntegerv(GL_BLEND_DST, &dst);
        EXPECT_EQ(src, GL_SRC_ALPHA);
        EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
        for (int k = 0; k < 6; ++k) EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0 + k)) << "plane " << k;
    }
}

}  // namespace

namespace {

// The transitions that move, turn or cut the pictures: at either end every pixel is the
// picture of that end, through their own target, also after travelling across and back.
TEST_F(TransitionEnds, MovingTransitionsArePixelExactAtTheEnds) {
    const EffectId moving[] = {0x1000006, 0x1000007, 0x1000008, 0x1000009, 0x100000a,
                               0x100000b, 0x100000c, 0x1000016, 0x1000017, 0x1000018,
                               0x1000019, 0x100000d, 0x100000e};
    EffectLoadFlags flags;
    std::vector<std::unique_ptr<QFXEffectFader>> faders;
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) faders.emplace_back(f);
    using Bench = tvtest::TransitionBench;
    const tvtest::PicturePixels pictures[] = {bench_->PictureOf(Bench::kLeft),
                                              bench_->PictureOf(Bench::kRight)};
    const double travel[] = {0.0, 1.0, 0.0, 0.5, 1.0};
    for (EffectId id : moving) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << id);
        QFXEffectFader* found = nullptr;
        for (const auto& f : faders)
            if (f->GetId() == id) found = f.get();
        ASSERT_NE(found, nullptr);
        std::unique_ptr<QFXEffect> t(found->Clone());
        auto* fader = static_cast<QFXEffectFader*>(t.get());
        bench_->Attach(*fader);
        for (double at : travel) {
            SCOPED_TRACE(at);
            const tvtest::PicturePixels px = bench_->Draw(*fader, at);
            if (at == 0.0 || at == 1.0) {
                EXPECT_TRUE(Bench::SamePicture(px, pictures[at == 0.0 ? 0 : 1]));
            }
        }
    }
}

}  // namespace
