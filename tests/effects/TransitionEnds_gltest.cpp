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
