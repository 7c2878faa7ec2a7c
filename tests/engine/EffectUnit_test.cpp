// The effect unit over a host block from hostsim and counted effects in the library: the
// requests, the resync at start, the host's values handed after the render, and the chain.
#include "engine/EffectUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "HostSimPeer.h"
#include "TestDeck.h"
#include "effects/EffectSlot.h"
#include "hostlink/Comms.h"
#include "support/CountedEffects.h"

namespace {

using tvtest::CountedEffect;

// Ids of the counted prototypes added in SetUp; kEmpty is what the slot holds after the detach
// request below, and HeldId reads 0 when the unit holds nothing.
constexpr EffectId kEmpty = 0x1100000;
constexpr EffectId kRotate = 0x1100001;
constexpr EffectId kZoom = 0x1100002;
constexpr int kFx = 1;  // the first unit after the output

class EffectUnitTest : public testing::Test {
protected:
    void SetUp() override {
        tvtest::ResetCounts();
        // The library gets its prototypes, and the host declares unit fx, before any unit is
        // built, so that a unit's start-up selection can find the id the host names.
        EffectLibrary* lib = EffectLibrary::GetInstance();
        lib->AddPrototype(new CountedEffect(kEmpty, 3));
        lib->AddPrototype(new CountedEffect(kRotate));
        lib->AddPrototype(new CountedEffect(kZoom));
        ASSERT_TRUE(host_.Started());
        ASSERT_TRUE(host_.Run("output\nunit fx effect out 1281\nfinish\n")) << host_.Log();
    }
    void TearDown() override {
        // Teardown runs in the reverse of the build order: the unit's inputs, then the unit, then
        // the library's prototypes, then the link state. This lets the next test start from fresh
        // counts.
        if (unit_) unit_->ReleaseInputs();
        unit_.reset();
        EffectLibrary::DestroyInstance();
        CommsResetForTest();
    }

    // The unit over a test deck, prepared (which resyncs) after the host ran `lines`.
    void Start(const std::string& lines) {
        // The host's lines run before the unit is built, so Prepare's resync already sees them;
        // the test without an input builds its unit by hand instead.
        ASSERT_TRUE(host_.Run(lines)) << host_.Log();
        unit_ = std::make_unique<EffectUnit>(3, kFx);
        ASSERT_TRUE(unit_->IsAttached());
        unit_->SetInput(new tvtest::TestDeck(&picture_));
        unit_->Prepare();
    }
    // The host's lines, then one frame.
    void Frame(const std::string& lines = "") {
        if (!lines.empty()) {
            ASSERT_TRUE(host_.Run(lines)) << host_.Log();
        }
        // The pre-increment gives each frame a later time: a test's first Frame updates at 1.0 and
        // its next at 2.0.
        unit_->Update(++t_);
    }
    // Null when the unit holds nothing or holds something that is not a CountedEffect.
    CountedEffect* Held() { return dynamic_cast<CountedEffect*>(unit_->GetOutputEffect()); }
    EffectId HeldId() { return unit_->GetOutputEffect() ? unit_->GetOutputEffect()->GetId() : 0; }

    tvtest::HostSimPeer host_;
    QFXEffect picture_{5, u"Picture", u"Test", 0};
    std::unique_ptr<EffectUnit> unit_;
    double t_ = 0;
};

TEST_F(EffectUnitTest, StartUpSelectsTheHostsEffectAndBypassState) {
    // 17825793 is kRotate's id in decimal. The second value of 1 leaves the held effect bypassed
    // right after Prepare, before any frame.
    Start("set fx 784 int 17825793\nset fx 785 int 1\n");  // 0x1100001
    EXPECT_EQ(HeldId(), kRotate);
    EXPECT_TRUE(unit_->GetOutputEffect()->IsBypassed());
}

struct RequestCase {
    const char* name;
    const char* lines;  // the host's lines before the frame
    EffectId held;
    bool bypassed;
};

class EffectUnitRequests : public EffectUnitTest,
                           public testing::WithParamInterface<RequestCase> {};

// The unit starts holding the rotate effect, not bypassed.
TEST_P(EffectUnitRequests, LeaveTheSlotAsTheHostAsked) {
    const RequestCase& c = GetParam();
    // Every case starts from kRotate, not bypassed, so a case that expects exactly that is one
    // where the request changed nothing.
    Start("set fx 784 int 17825793\nset fx 785 int 0\n");
    Frame(c.lines);
    EXPECT_EQ(HeldId(), c.held);
    ASSERT_NE(unit_->GetOutputEffect(), nullptr);
    EXPECT_EQ(unit_->GetOutputEffect()->IsBypassed(), c.bypassed);
}

// 17825794 is kZoom (0x1100002), and 4242 matches no prototype. Code 3 selects the host's id, code
// 1 applies the bypass value, code 2 empties the slot, and code 9 is unknown. An id of 0 or an
// unknown id keeps the held effect, and a bypass set before a select carries over to the new
// effect.
INSTANTIATE_TEST_SUITE_P(
    Codes, EffectUnitRequests,
    testing::Values(
        RequestCase{"SelectWithIdZeroKeepsTheEffect", "set fx 784 int 0\nrequest fx 3\n", kRotate,
                    false},
        RequestCase{"SelectAnotherEffect", "set fx 784 int 17825794\nrequest fx 3\n", kZoom, false},
        RequestCase{"SelectAnUnknownIdKeepsTheEffect", "set fx 784 int 4242\nrequest fx 3\n",
                    kRotate, false},
        RequestCase{"BypassThenSelectStaysBypassed",
                    "set fx 785 int 1\nrequest fx 1\nset fx 784 int 17825794\nrequest fx 3\n",
                    kZoom, true},
        RequestCase{"DetachEmptiesTheSlotAndTheFrameDrawsTheEmptyEffect", "request fx 2\n", kEmpty,
                    false},
        RequestCase{"UnknownCodeChangesNothing", "set fx 784 int 17825794\nrequest fx 9\n", kRotate,
                    false}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(EffectUnitTest, HostValuesAreHandedAfterTheRenderAndBrokenOnesAreNot) {
    // The host sets 800, 801, 804 and 816, which the checks read back as the value, parameters 0
    // and 3, and the BPM. Exact equality holds because each is handed on unchanged after the
    // single render.
    Start(
        "set fx 784 int 17825793\nset fx 800 double 0.75\nset fx 801 double 0.1\n"
        "set fx 804 double 0.4\nset fx 816 double 128\n");
    Frame();
    CountedEffect* e = Held();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->handed.renders, 1);
    EXPECT_EQ(e->handed.input, picture_.GetRenderTargets());
    EXPECT_EQ(e->handed.value, 0.75);
    EXPECT_EQ(e->handed.parameters[0], 0.1);
    EXPECT_EQ(e->handed.parameters[3], 0.4);
    EXPECT_EQ(e->handed.bpm, 128);

    // Non-finite numbers from the host are not handed on; the effect keeps the last ones.
    Frame("set fx 800 double nan\nset fx 801 double inf\nset fx 816 double -inf\n");
    // Each of nan, inf and -inf is dropped on its own, so the first frame's values stay; a finite
    // value on the next frame is handed on again.
    EXPECT_EQ(e->handed.value, 0.75);
    EXPECT_EQ(e->handed.parameters[0], 0.1);
    EXPECT_EQ(e->handed.bpm, 128);
    Frame("set fx 800 double 0.25\n");
    EXPECT_EQ(e->handed.value, 0.25);
}

TEST_F(EffectUnitTest, ChainedUnitsReachTheDecksStore) {
    ASSERT_TRUE(host_.Run("print ready")) << host_.Log();
    auto* deck = new tvtest::TestDeck(&picture_);
    auto lower = std::make_unique<EffectUnit>(3, kFx);
    lower->SetInput(deck);
    EffectUnit upper(3, kFx);
    // After the release, upper owns lower and, through it, the deck. GetDataStore reaches down the
    // chain to the deck's store, and one Prepare on upper prepares the deck exactly once.
    upper.SetInput(lower.release());
    EXPECT_EQ(upper.GetDataStore(), &deck->store);
    upper.Prepare();
    EXPECT_EQ(deck->prepares, 1);
    // Released by hand because upper lives on the stack and unit_ stays null, so TearDown skips
    // it.
    upper.ReleaseInputs();
}

TEST_F(EffectUnitTest, WithoutAnInputNothingIsDrawn) {
    ASSERT_TRUE(host_.Run("set fx 784 int 17825793\n")) << host_.Log();
    unit_ = std::make_unique<EffectUnit>(3, kFx);
    // Prepare still selects kRotate from the host's value, but with no input the frame draws
    // nothing: the effect is held with zero renders.
    unit_->Prepare();
    Frame();
    ASSERT_NE(Held(), nullptr);
    EXPECT_EQ(Held()->handed.renders, 0);
}

TEST_F(EffectUnitTest, TheUnitGivesItsEffectBack) {
    Start("set fx 784 int 17825793\n");
    // The three prototypes stay alive; the selected effect is one more live instance, and
    // destroying the unit brings the count back to three.
    const int prototypes = 3;
    EXPECT_EQ(tvtest::Counts().alive, prototypes + 1);
    unit_->ReleaseInputs();
    unit_.reset();
    EXPECT_EQ(tvtest::Counts().alive, prototypes);
}

}  // namespace
