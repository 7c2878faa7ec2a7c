// The fader slot over counted transitions in the library: the plain crossfade of an empty
// slot, a new selection taking over sources and targets, and what a selection inherits.
#include "effects/FaderSlot.h"

#include <gtest/gtest.h>

#include <functional>

#include "effects/DeckDataStore.h"
#include "platform/RenderTargetFBO.h"
#include "support/CountedEffects.h"

namespace {

using tvtest::CountedEffect;
using tvtest::CountedFader;

// Two transitions and one plain effect registered in SetUp; SelectFader must refuse the plain
// effect.
constexpr EffectId kCrossfade = 0x1000000;
constexpr EffectId kGrid = 0x1000005;
constexpr EffectId kRotate = 0x1100001;

// Null unless the slot holds a CountedFader.
CountedFader* Held(FaderSlot& slot) { return dynamic_cast<CountedFader*>(slot.GetFader()); }

class FaderSlotTest : public testing::Test {
protected:
    // Counts are reset first, so prototypes_ holds just the three prototypes and Copies() just the
    // slot's clones.
    void SetUp() override {
        tvtest::ResetCounts();
        EffectLibrary* lib = EffectLibrary::GetInstance();
        lib->AddPrototype(new CountedFader(kCrossfade));
        lib->AddPrototype(new CountedFader(kGrid));
        lib->AddPrototype(new CountedEffect(kRotate));
        prototypes_ = tvtest::Counts().alive;
    }
    void TearDown() override { EffectLibrary::DestroyInstance(); }

public:  // the table's cases reach the fixture
    int Copies() const { return tvtest::Counts().alive - prototypes_; }

    int prototypes_ = 0;
    QFXEffect left_{1, u"A", u"Test", 0}, right_{2, u"B", u"Test", 0};
    DeckDataStore storeA_, storeB_;
    RenderTargetFBO t1_, t2_;
};

// One named case; run gets the fixture and a fresh slot, checked for leftover copies after the
// slot is destroyed.
struct Case {
    const char* name;
    std::function<void(FaderSlotTest&, FaderSlot&)> run;
};

TEST_F(FaderSlotTest, EdgeCases) {
    const Case cases[] = {
        {"a first render selects the plain crossfade with 512 x 512 targets",
         [](FaderSlotTest& t, FaderSlot& slot) {
             // Render on an empty slot selects kCrossfade itself, gives it 512 x 512 targets, then
             // draws left_ and right_.
             slot.Render(1.0, &t.left_, &t.right_);
             ASSERT_NE(Held(slot), nullptr);
             EXPECT_EQ(Held(slot)->GetId(), kCrossfade);
             EXPECT_EQ(Held(slot)->handed.width, 512);
             EXPECT_EQ(Held(slot)->handed.height, 512);
             EXPECT_EQ(Held(slot)->handed.renders, 1);
             EXPECT_EQ(Held(slot)->renderedLeft, &t.left_);
             EXPECT_EQ(Held(slot)->renderedRight, &t.right_);
         }},
        {"a new selection draws from its predecessor's sources into its targets",
         [](FaderSlotTest& t, FaderSlot& slot) {
             slot.Render(1.0, &t.left_, &t.right_);
             TexturePair targets(&t.t1_, &t.t2_);
             // Targets set on the held fader pass to the successor along with its sources, so the
             // successor sets no size of its own and sizeCalls stays 0.
             Held(slot)->SetRenderTargets(&targets);
             slot.SelectFader(kGrid);
             CountedFader* next = Held(slot);
             ASSERT_NE(next, nullptr);
             EXPECT_EQ(next->GetId(), kGrid);
             EXPECT_EQ(next->GetLeftSource(), &t.left_);
             EXPECT_EQ(next->GetRightSource(), &t.right_);
             EXPECT_EQ(next->GetRenderTargets()->Second(), &t.t2_);
             EXPECT_EQ(next->handed.sizeCalls, 0) << "no targets of its own";
             EXPECT_EQ(t.Copies(), 1) << "the predecessor is deleted";
         }},
        {"an effect id is no transition: its copy is given back",
         [](FaderSlotTest& t, FaderSlot& slot) {
             slot.SelectFader(kCrossfade);
             CountedFader* held = Held(slot);
             // kRotate has a prototype but is no transition; its copy is given back and the
             // crossfade stays held with one copy alive.
             slot.SelectFader(kRotate);
             EXPECT_EQ(Held(slot), held);
             EXPECT_EQ(t.Copies(), 1);
         }},
        {"an unknown id and id 0 change nothing",
         [](FaderSlotTest& t, FaderSlot& slot) {
             slot.SelectFader(kGrid);
             CountedFader* held = Held(slot);
             // Neither id has a prototype; 0 in particular does not clear the held fader.
             slot.SelectFader(0x4242);
             slot.SelectFader(0);
             EXPECT_EQ(Held(slot), held);
             EXPECT_EQ(t.Copies(), 1);
         }},
        {"the output aspect set before any selection reaches the first transition before it "
         "renders",
         [](FaderSlotTest& t, FaderSlot& slot) {
             // The aspect is stored while empty and applied to the first transition before its
             // first render, so aspectsSet's first entry and the rendered aspect are both 1.777.
             slot.SetOutputAspect(1.777);
             slot.Render(0.0, &t.left_, &t.right_);
             ASSERT_FALSE(Held(slot)->aspectsSet.empty());
             EXPECT_FLOAT_EQ(Held(slot)->aspectsSet.front(), 1.777f);
             EXPECT_FLOAT_EQ(Held(slot)->handed.aspect, 1.777f);
         }},
        {"a store set after a selection waits for the next one",
         [](FaderSlotTest& t, FaderSlot& slot) {
             slot.SetDataSource(&t.storeA_);
             slot.SelectFader(kCrossfade);
             EXPECT_EQ(Held(slot)->handed.store, &t.storeA_);
             // A store set while a fader is held is only remembered: GetDataSource reports it at
             // once, but the held fader keeps storeA_ until the next selection.
             slot.SetDataSource(&t.storeB_);
             EXPECT_EQ(Held(slot)->handed.store, &t.storeA_);
             EXPECT_EQ(slot.GetDataSource(), &t.storeB_);
             slot.SelectFader(kGrid);
             EXPECT_EQ(Held(slot)->handed.store, &t.storeB_);
         }},
        {"a missing input draws nothing",
         [](FaderSlotTest& t, FaderSlot& slot) {
             // Either input null skips the draw, though the first call still selects the
             // crossfade.
             slot.Render(0.0, &t.left_, nullptr);
             slot.Render(0.0, nullptr, &t.right_);
             ASSERT_NE(Held(slot), nullptr);
             EXPECT_EQ(Held(slot)->handed.renders, 0);
         }},
        {"a later size reaches the held transition",
         [](FaderSlotTest&, FaderSlot& slot) {
             slot.SelectFader(kCrossfade);
             // Unlike the store, a size reaches the held fader at once.
             slot.SetOutputSize(640, 360);
             EXPECT_EQ(Held(slot)->handed.width, 640);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case gets its own slot in an inner scope, so the held transition has gone with
            // it before Copies() is checked.
            FaderSlot slot;
            c.run(*this, slot);
        }
        EXPECT_EQ(Copies(), 0) << "the held transition goes with the slot";
    }
}

}  // namespace
