// Every transition of the built-in catalogue shows the left picture unchanged with the
// cross-fader at 0 and the right picture at 1, also after travelling (latches keep a side).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "effects/BuiltInCatalogue.h"
#include "effects/QFXEffectFader.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/TransitionBench.h"

namespace {

using TransitionEnds = tvtest::BenchTest;

TEST_F(TransitionEnds, EveryCatalogueTransitionShowsLeftAtZeroAndRightAtOne)
{
    EffectLoadFlags flags;
    std::vector<std::unique_ptr<QFXEffectFader>> faders;
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) faders.emplace_back(f);
    ASSERT_FALSE(faders.empty());
    EXPECT_FALSE(flags.fadersUnsupported);
    using Side = tvtest::TransitionBench::Side;
    const struct {
        double position;
        Side side;
    } travel[] = {{0.0, Side::kLeft}, {1.0, Side::kRight}, {0.0, Side::kLeft}, {1.0, Side::kRight}};
    for (const auto& f : faders) {
        SCOPED_TRACE(testing::Message() << "transition 0x" << std::hex << f->GetId());
        bench_->Attach(*f);
        for (const auto& step : travel) {
            SCOPED_TRACE(step.position);
            EXPECT_TRUE(tvtest::TransitionBench::Shows(bench_->Draw(*f, step.position), step.side));
        }
    }
}

}  // namespace

namespace {

// The transitions that move, turn or cut the pictures: at either end every pixel is the
// picture of that end, through their own target, also after travelling across and back.
TEST_F(TransitionEnds, MovingTransitionsArePixelExactAtTheEnds)
{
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
