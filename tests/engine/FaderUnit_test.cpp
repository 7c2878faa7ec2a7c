// The fader unit over test decks and a host block from hostsim: the cross-binding of the two
// decks' stores, the second sources, the transition's selection, and faders nested in faders.
#include "engine/FaderUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "HostSimPeer.h"
#include "TestDeck.h"
#include "effects/FaderSlot.h"
#include "effects/QFXEffectFader.h"
#include "engine/EffectUnit.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/RenderTargetFBO.h"
#include "support/CountedEffects.h"

namespace {

using tvtest::CountedFader;
using tvtest::CountedTwoSource;
using tvtest::TestDeck;

// Two transition ids and a two-source effect id. Each host line below sets one of them in decimal,
// with its hex in a trailing comment.
constexpr EffectId kCrossfade = 0x1000000;
constexpr EffectId kGrid = 0x1000005;
constexpr EffectId kTwo = 0x1100100;

// Copies the record's bytes into a double. The result is -1 when the key is missing, and since
// every value checked is positive, a missing record can never pass.
double ValueAt(DeckDataStore& store, int32_t mapKey) {
    void* p = store.GetValueOfType(mapKey, kDataValueDouble, nullptr);
    double v = -1;
    if (p) std::memcpy(&v, p, sizeof v);
    return v;
}

class FaderUnitTest : public testing::Test {
protected:
    void SetUp() override {
        tvtest::ResetCounts();
        EffectLibrary* lib = EffectLibrary::GetInstance();
        lib->AddPrototype(new CountedFader(kCrossfade));
        lib->AddPrototype(new CountedFader(kGrid));
        lib->AddPrototype(new CountedTwoSource(kTwo));
        ASSERT_TRUE(host_.Started());
        // Rendering each picture into its own pair of targets gives the decks something to hand
        // on; the two-source test expects exactly bFirst_ and bSecond_ as deck B's picture.
        TexturePair a(&aFirst_, &aSecond_), b(&bFirst_, &bSecond_);
        pictureA_.Render(&a, 0, true, 1, 1, 1);
        pictureB_.Render(&b, 0, true, 1, 1, 1);
    }
    void TearDown() override {
        // Releases whichever units are still set; a test that has already reset its unit leaves
        // nothing to release here.
        for (auto* u : {&fader_, &outer_})
            if (*u) (*u)->ReleaseInputs();
        fader_.reset();
        outer_.reset();
        EffectLibrary::DestroyInstance();
        CommsResetForTest();
    }

    // A fader (unit 1) over deck stand-ins; the decks' own values sit in their stores.
    void Layout(const std::string& lines, bool withB = true) {
        // Every layout sets 1056, 1057 and 1058. The tests read them back as deck A's up-fader
        // (0.8), deck B's up-fader (0.6) and the cross-fader (0.3).
        ASSERT_TRUE(
            host_.Run("output\nunit fader fader out 1281\nfinish\n"
                      "set fader 1056 double 0.8\nset fader 1057 double 0.6\n"
                      "set fader 1058 double 0.3\n" +
                      lines))
            << host_.Log();
        fader_ = std::make_unique<FaderUnit>(3, 1);
        ASSERT_TRUE(fader_->IsAttached());
        deckA_ = new TestDeck(&pictureA_, 50);
        // Each deck's store holds its own BPM (A 120, B 90), which Prepare makes readable from the
        // other deck.
        deckA_->store.SetRecord(hostlink::wire::kKeySongPitchedBPM, kDataValueDouble, 0, &bpmA_, 1);
        fader_->SetInputA(deckA_);
        if (withB) {
            deckB_ = new TestDeck(&pictureB_, 51);
            deckB_->store.SetRecord(hostlink::wire::kKeySongPitchedBPM, kDataValueDouble, 0, &bpmB_,
                                    1);
            fader_->SetInputB(deckB_);
        }
    }
    CountedFader* Held(FaderUnit& f) { return dynamic_cast<CountedFader*>(f.GetOutputEffect()); }

    tvtest::HostSimPeer host_;
    RenderTargetFBO aFirst_, aSecond_, bFirst_, bSecond_;
    QFXEffect pictureA_{5, u"A", u"Test", 0}, pictureB_{6, u"B", u"Test", 0};
    double bpmA_ = 120, bpmB_ = 90;
    TestDeck* deckA_ = nullptr;
    TestDeck* deckB_ = nullptr;
    std::unique_ptr<FaderUnit> fader_, outer_;
};

TEST_F(FaderUnitTest, PrepareBindsEachDeckToTheOtherAndToTheMixer) {
    // 16777221 is kGrid, so this Prepare must both bind the stores and select that transition.
    Layout("set fader 1040 int 16777221\n");  // 0x1000005
    fader_->Prepare();
    DeckDataStore& a = deckA_->store;
    DeckDataStore& b = deckB_->store;
    struct Key {
        DeckDataStore* store;
        int32_t mapKey;
        double value;
    };
    // Keys above 4096 hold the other deck's records. 4126 is 4096 + 30, so A's 4126 reads B's
    // up-fader; at 4096 + 4, A reads B's 90 and B reads A's 120.
    const Key keys[] = {
        {&a, 30, 0.8},      {&b, 30, 0.6},        // own up-fader
        {&a, 4126, 0.6},    {&b, 4126, 0.8},      // the other deck's up-fader
        {&a, 31, 0.3},      {&b, 31, 0.3},        // the cross-fader
        {&a, 4096 + 4, 90}, {&b, 4096 + 4, 120},  // the other deck's values
    };
    for (const Key& k : keys) EXPECT_EQ(ValueAt(*k.store, k.mapKey), k.value) << k.mapKey;
    // Pointer equality shows the records are shared, not copied: both decks read one cross-fader,
    // and A's 4126 is the same storage as B's 30. There is no mirror at 4096 + 31, since each deck
    // already holds the cross-fader.
    EXPECT_EQ(a.GetValueOfType(31, kDataValueDouble, nullptr),
              b.GetValueOfType(31, kDataValueDouble, nullptr));
    EXPECT_EQ(a.GetValueOfType(4126, kDataValueDouble, nullptr),
              b.GetValueOfType(30, kDataValueDouble, nullptr));
    EXPECT_EQ(a.Find(4096 + 31), nullptr);
    EXPECT_EQ(b.Find(4096 + 31), nullptr);

    // Both decks prepared, each chain got the other deck's picture, the host's transition is held.
    EXPECT_EQ(deckA_->prepares, 1);
    EXPECT_EQ(deckB_->prepares, 1);
    EXPECT_EQ(deckA_->secondSource, &pictureB_);
    EXPECT_EQ(deckB_->secondSource, &pictureA_);
    ASSERT_NE(Held(*fader_), nullptr);
    EXPECT_EQ(Held(*fader_)->GetId(), kGrid);
    EXPECT_EQ(fader_->GetDataStore(), &a);

    // The transition reads the mixer's values live.
    ASSERT_TRUE(host_.Run("set fader 1058 double 0.9\n"));
    EXPECT_DOUBLE_EQ(Held(*fader_)->GetPosition(false), 0.9);
    EXPECT_DOUBLE_EQ(Held(*fader_)->GetLeftLevel(), 0.8);
    EXPECT_DOUBLE_EQ(Held(*fader_)->GetRightLevel(), 0.6);

    // One update updates each deck once and renders the transition once, with A's picture on the
    // left and B's on the right.
    fader_->Update(1.0);
    EXPECT_EQ(deckA_->updates, 1);
    EXPECT_EQ(deckB_->updates, 1);
    EXPECT_EQ(Held(*fader_)->handed.renders, 1);
    EXPECT_EQ(Held(*fader_)->renderedLeft, &pictureA_);
    EXPECT_EQ(Held(*fader_)->renderedRight, &pictureB_);
}

TEST_F(FaderUnitTest, WithoutInputBNothingIsBoundOrDrawnAndTheStoreIsAs) {
    // Without B, Prepare still prepares A but binds no fader records and no second source, and the
    // store stays deck A's own. Update then leaves deck A untouched and draws nothing, even though
    // kCrossfade is held.
    Layout("set fader 1040 int 16777216\n", false);  // 0x1000000
    fader_->Prepare();
    EXPECT_EQ(deckA_->prepares, 1);
    EXPECT_EQ(deckA_->store.Find(30), nullptr);
    EXPECT_EQ(deckA_->store.Find(31), nullptr);
    EXPECT_EQ(deckA_->store.Find(4126), nullptr);
    EXPECT_EQ(deckA_->secondSource, nullptr);
    EXPECT_EQ(fader_->GetDataStore(), &deckA_->store);
    EXPECT_EQ(fader_->Slot()->GetDataSource(), &deckA_->store);
    fader_->Update(1.0);
    EXPECT_EQ(deckA_->updates, 0);
    ASSERT_NE(Held(*fader_), nullptr);
    EXPECT_EQ(Held(*fader_)->handed.renders, 0);
}

TEST_F(FaderUnitTest, RequestOneSelectsTheHostsTransitionAndIdZeroKeepsIt) {
    // An id of 0 at start-up selects nothing, yet after the first update kCrossfade is held; a
    // later request 1 with the id still at 0 keeps that same instance.
    Layout("set fader 1040 int 0\n");
    fader_->Prepare();
    EXPECT_EQ(fader_->GetOutputEffect(), nullptr) << "id 0 selects nothing";
    fader_->Update(1.0);
    ASSERT_NE(Held(*fader_), nullptr);
    EXPECT_EQ(Held(*fader_)->GetId(), kCrossfade);
    CountedFader* first = Held(*fader_);
    ASSERT_TRUE(host_.Run("request fader 1\n"));
    fader_->Update(2.0);
    EXPECT_EQ(Held(*fader_), first);
    // Changing the id and requesting 1 swaps to kGrid within a single update, and the new
    // transition draws deck A on that same frame.
    ASSERT_TRUE(host_.Run("set fader 1040 int 16777221\nrequest fader 1\n"));
    fader_->Update(3.0);
    ASSERT_NE(Held(*fader_), nullptr);
    EXPECT_EQ(Held(*fader_)->GetId(), kGrid);
    EXPECT_EQ(Held(*fader_)->renderedLeft, &pictureA_) << "the new transition draws at once";
}

// A two-source effect chosen at start-up in deck A's chain: deck B's picture exists only after
// B prepared, which is after A's chain selected its effect.
TEST_F(FaderUnitTest, ATwoSourceEffectSelectedAtStartUpGetsTheOtherDecksPicture) {
    // Unit 2 is an effect unit feeding the fader's input 1025, holding kTwo (17826048). Deck A
    // feeds that unit, and deck B is the fader's input B.
    ASSERT_TRUE(
        host_.Run("output\nunit fader fader out 1281\nunit fx effect fader 1025\nfinish\n"
                  "set fx 784 int 17826048\n"))  // 0x1100100
        << host_.Log();
    fader_ = std::make_unique<FaderUnit>(3, 1);
    auto* fx = new EffectUnit(3, 2);
    deckA_ = new TestDeck(&pictureA_, 50);
    deckB_ = new TestDeck(&pictureB_, 51);
    fx->SetInput(deckA_);
    fader_->SetInputA(fx);
    fader_->SetInputB(deckB_);
    // One Prepare on the fader reaches the effect unit: its two-source effect gets deck B's
    // targets from SetUp's render, while its store stays deck A's.
    fader_->Prepare();
    auto* two = dynamic_cast<CountedTwoSource*>(fx->GetOutputEffect());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetSecondSource().First(), &bFirst_);
    EXPECT_EQ(two->GetSecondSource().Second(), &bSecond_);
    EXPECT_EQ(two->handed.store, &deckA_->store);
}

// A fader whose input A is another fader: each transition follows its own mixer's values,
// though both bind deck A's store.
TEST_F(FaderUnitTest, NestedFadersEachFollowTheirOwnCrossFader) {
    // The inner fader, unit 2, is the outer fader's input A, and each gets distinct values so
    // their readings can be told apart.
    ASSERT_TRUE(host_.Run(
        "output\nunit outer fader out 1281\nunit inner fader outer 1025\nfinish\n"
        "set outer 1056 double 0.9\nset outer 1057 double 0.7\nset outer 1058 double 0.2\n"
        "set inner 1056 double 0.4\nset inner 1057 double 0.5\nset inner 1058 double 0.6\n"))
        << host_.Log();
    outer_ = std::make_unique<FaderUnit>(3, 1);
    auto* inner = new FaderUnit(3, 2);
    deckA_ = new TestDeck(&pictureA_, 50);
    deckB_ = new TestDeck(&pictureB_, 51);
    QFXEffect pictureC{7, u"C", u"Test", 0};
    auto* deckC = new TestDeck(&pictureC, 52);
    inner->SetInputA(deckA_);
    inner->SetInputB(deckB_);
    outer_->SetInputA(inner);
    outer_->SetInputB(deckC);
    // The inner fader is prepared and updated only through the outer one, yet each transition
    // reads its own unit's values: outer 0.2, 0.9, 0.7 and inner 0.6, 0.4, 0.5.
    outer_->Prepare();
    outer_->Update(1.0);
    CountedFader* outerT = Held(*outer_);
    CountedFader* innerT = Held(*inner);
    ASSERT_NE(outerT, nullptr);
    ASSERT_NE(innerT, nullptr);
    EXPECT_DOUBLE_EQ(outerT->GetPosition(false), 0.2);
    EXPECT_DOUBLE_EQ(outerT->GetLeftLevel(), 0.9);
    EXPECT_DOUBLE_EQ(outerT->GetRightLevel(), 0.7);
    EXPECT_DOUBLE_EQ(innerT->GetPosition(false), 0.6);
    EXPECT_DOUBLE_EQ(innerT->GetLeftLevel(), 0.4);
    EXPECT_DOUBLE_EQ(innerT->GetRightLevel(), 0.5);
    // The outer transition's left source is the inner transition itself and its right is deck C's
    // picture, while the outer store reaches down to deck A.
    EXPECT_EQ(outerT->renderedLeft, innerT);
    EXPECT_EQ(outerT->renderedRight, &pictureC);
    EXPECT_EQ(outer_->GetDataStore(), &deckA_->store);
}

TEST_F(FaderUnitTest, TheUnitDeletesItsTransitionAndItsInputs) {
    Layout("set fader 1040 int 16777221\n");
    fader_->Prepare();
    // Three prototypes plus the held transition; the decks are not counted here. Once the inputs
    // are released and the unit destroyed, only the prototypes remain.
    EXPECT_EQ(tvtest::Counts().alive, 3 + 1);
    fader_->ReleaseInputs();
    EXPECT_EQ(fader_->GetInputA(), nullptr);
    EXPECT_EQ(fader_->GetInputB(), nullptr);
    fader_.reset();
    EXPECT_EQ(tvtest::Counts().alive, 3);
}

}  // namespace
