// The effect and fader units on pixels, with the built-in catalogue loaded and a host block
// from hostsim: the mix of two painted decks at the cross-fader's ends and middle, and an
// effect unit's select, bypass and detach.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "HostSimPeer.h"
#include "TestDeck.h"
#include "effects/CrossfadeMath.h"
#include "effects/EffectLibrary.h"
#include "engine/EffectUnit.h"
#include "engine/FaderUnit.h"
#include "hostlink/Comms.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/TransitionBench.h"

namespace {

using Bench = tvtest::TransitionBench;

class MixUnits : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->videoMemoryMB = 256;
        caps_->vendor = std::optional<std::string>("Mesa");
        // Claims are process-wide: a load that found the shipped ids claimed by an earlier test
        // would give them fresh ones and rewrite the build's data tree.
        ForgetEffectIdClaims();
        EffectLibrary::GetInstance()->LoadAll();
        bench_ = std::make_unique<Bench>();
        ASSERT_TRUE(host_.Started());
    }
    void TearDown() override {
        EffectLibrary::DestroyInstance();
        ForgetEffectIdClaims();
        bench_.reset();
        caps_.reset();
        CommsResetForTest();
        tvtest::GLTest::TearDown();
    }

    static tvtest::PicturePixels Output(BaseUnit& unit) {
        QFXEffect* e = unit.GetOutputEffect();
        RenderTargetFBO* out =
            e && e->GetRenderTargets() ? e->GetRenderTargets()->Second() : nullptr;
        if (!out) return tvtest::PicturePixels({}, 0);
        return tvtest::PicturePixels::Read(*out);
    }

    std::unique_ptr<tvtest::CapsOverride> caps_;
    std::unique_ptr<Bench> bench_;
    tvtest::HostSimPeer host_;
};

TEST_F(MixUnits, FaderShowsDeckAThenTheBlendThenDeckB) {
    ASSERT_TRUE(
        host_.Run("output\nunit fader fader out 1281\nfinish\nset fader 1056 double 1\n"
                  "set fader 1057 double 1\nset fader 1040 int 16777216\n"))
        << host_.Log();
    auto fader = std::make_unique<FaderUnit>(3, 1);
    fader->SetInputA(new tvtest::TestDeck(&bench_->left.effect, 50));
    fader->SetInputB(new tvtest::TestDeck(&bench_->right.effect, 51));
    fader->SetOutputSize(Bench::kEdge, Bench::kEdge);
    fader->Prepare();
    double t = 0;
    for (double p : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(host_.Run("set fader 1058 double " + std::to_string(p) + "\n"));
        fader->Update(++t);
        const tvtest::PicturePixels px = Output(*fader);
        ASSERT_FALSE(px.Empty());
        double wL = 0, wR = 0;
        CrossfadeMath::Weights(1, 1, p, true, true, wL, wR);
        for (const auto& at : Bench::Probes()) {
            const std::array<int, 3> l = Bench::Colour(Bench::kLeft, at[0], at[1]);
            const std::array<int, 3> r = Bench::Colour(Bench::kRight, at[0], at[1]);
            int want[3];
            for (int c = 0; c < 3; ++c)
                want[c] = std::min(255, static_cast<int>(std::lround(wL * l[c] + wR * r[c])));
            EXPECT_TRUE(tvtest::ColourNear(px.At(at[0], at[1]), want[0], want[1], want[2], 4))
                << " at (" << at[0] << ", " << at[1] << ")";
        }
    }

    // The transition's targets go with the unit.
    const GLuint target = fader->GetOutputEffect()->GetRenderTargets()->Second()->Framebuffer();
    ASSERT_TRUE(glIsFramebufferEXT(target));
    fader->ReleaseInputs();
    fader.reset();
    EXPECT_FALSE(glIsFramebufferEXT(target));
}

// The deck's picture turned half a turn: what was at (1 - x, 1 - y).
::testing::AssertionResult ShowsTurned(const tvtest::PicturePixels& px) {
    for (const auto& at : Bench::Probes()) {
        const std::array<int, 3> c = Bench::Colour(Bench::kLeft, 1 - at[0], 1 - at[1]);
        ::testing::AssertionResult near =
            tvtest::ColourNear(px.At(at[0], at[1]), c[0], c[1], c[2], 8);
        if (!near) return near << " at (" << at[0] << ", " << at[1] << ")";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(MixUnits, EffectUnitSelectsBypassesAndDetachesOnPixels) {
    // Rotate at value 0: half a turn.
    ASSERT_TRUE(
        host_.Run("output\nunit fx effect out 1281\nfinish\nset fx 784 int 17825793\n"
                  "set fx 800 double 0\n"))
        << host_.Log();
    EffectUnit unit(3, 1);
    unit.SetInput(new tvtest::TestDeck(&bench_->left.effect, 50));
    unit.Prepare();
    double t = 0;
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) unit.Update(++t);
    };
    frames(3);  // the value reaches the effect after the first frame
    EXPECT_TRUE(ShowsTurned(Output(unit)));

    ASSERT_TRUE(host_.Run("set fx 785 int 1\nrequest fx 1\n"));
    frames(1);
    EXPECT_TRUE(Bench::Shows(Output(unit), Bench::kLeft)) << "bypassed";

    ASSERT_TRUE(host_.Run("set fx 785 int 0\nrequest fx 1\n"));
    frames(3);
    EXPECT_TRUE(ShowsTurned(Output(unit)));

    ASSERT_TRUE(host_.Run("request fx 2\n"));
    frames(1);
    ASSERT_NE(unit.GetOutputEffect(), nullptr);
    EXPECT_EQ(unit.GetOutputEffect()->GetId(), 0x1100000u);
    EXPECT_TRUE(Bench::Shows(Output(unit), Bench::kLeft)) << "detached: the empty effect";

    ASSERT_TRUE(host_.Run("request fx 3\n"));
    frames(3);
    EXPECT_TRUE(ShowsTurned(Output(unit)));
    unit.ReleaseInputs();
}

}  // namespace
