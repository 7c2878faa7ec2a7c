// The effect slot over counted doubles in the library: what a selection inherits, what an
// empty slot renders, the second source, and that every copy goes back to the library.
#include "effects/EffectSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "effects/DeckDataStore.h"
#include "platform/RenderTargetFBO.h"
#include "support/CountedEffects.h"

namespace {

using tvtest::CountedEffect;
using tvtest::CountedTwoSource;

// Ids that SetUp registers as prototypes, except kUnknown, which nothing registers, so selecting
// it must change nothing.
constexpr EffectId kEmpty = 0x1100000;
constexpr EffectId kRotate = 0x1100001;
constexpr EffectId kTwo = 0x1100100;
constexpr EffectId kUnknown = 0x7777;

// Answers null when the slot holds nothing or an effect of another type, which is why cases assert
// non-null before reading handed.
CountedEffect* Counted(EffectSlot& slot) { return dynamic_cast<CountedEffect*>(slot.GetEffect()); }
CountedTwoSource* Two(EffectSlot& slot) {
    return dynamic_cast<CountedTwoSource*>(slot.GetEffect());
}

// The library holds the empty effect, one coded effect and one two-source effect.
class EffectSlotTest : public testing::Test {
protected:
    // Counts are reset before any prototype is made, so prototypes_ records just the library's own
    // objects and Copies() counts only the clones that slots hold.
    void SetUp() override {
        tvtest::ResetCounts();
        EffectLibrary* lib = EffectLibrary::GetInstance();
        lib->AddPrototype(new CountedEffect(kEmpty, 3));
        lib->AddPrototype(new CountedEffect(kRotate));
        lib->AddPrototype(new CountedTwoSource(kTwo));
        prototypes_ = tvtest::Counts().alive;
        // Gives input_ the targets a_/b_ and aspect 1.5, which later cases expect the slot to hand
        // on unchanged.
        input_.Render(&inputPair_, 0, true, 1.5f, 1, 1);
    }
    // Each test builds its own library in SetUp and drops it here, so prototypes never carry over
    // into the next test.
    void TearDown() override { EffectLibrary::DestroyInstance(); }

public:  // the table's cases reach the fixture
    // Clones alive beyond the prototypes; 0 after a slot is destroyed means the slot gave back
    // every copy it took.
    int Copies() const { return tvtest::Counts().alive - prototypes_; }

    int prototypes_ = 0;
    // a_/b_ are input_'s targets and otherA_/otherB_ another input's; the shared-instance test
    // tells the two slots apart by which Second() target each reports.
    RenderTargetFBO a_, b_, otherA_, otherB_;
    TexturePair inputPair_{&a_, &b_};
    QFXEffect input_{9, u"Input", u"Test", 0};
    QFXEffect other_{10, u"Other deck", u"Test", 0};
    DeckDataStore store_;
};

// One named case; run gets the fixture and a fresh slot, and the loop checks Copies() once that
// slot is gone.
struct SlotCase {
    const char* name;
    std::function<void(EffectSlotTest&, EffectSlot&)> run;
};

TEST_F(EffectSlotTest, EdgeCases) {
    const SlotCase cases[] = {
        {"an empty slot renders the empty effect, one copy for every frame",
         [](EffectSlotTest& t, EffectSlot& slot) {
             // Nothing has been selected, so Render picks the empty effect itself; the second
             // Render must reuse that copy rather than clone again.
             slot.Render(1.0, &t.input_);
             CountedEffect* first = Counted(slot);
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(first->GetId(), kEmpty);
             slot.Render(2.0, &t.input_);
             EXPECT_EQ(Counted(slot), first);
             EXPECT_EQ(first->handed.renders, 2);
             // The effect receives input_'s own target pair pointer, the frame time as a float and
             // input_'s aspect of 1.5.
             EXPECT_EQ(first->handed.input, t.input_.GetRenderTargets());
             EXPECT_FLOAT_EQ(first->handed.time, 2.0f);
             EXPECT_FLOAT_EQ(first->handed.aspect, 1.5f);
             EXPECT_TRUE(first->handed.visible);
             EXPECT_EQ(t.Copies(), 1);
         }},
        {"a bypassed effect's successor is bypassed; after a detach it is not",
         [](EffectSlotTest&, EffectSlot& slot) {
             slot.SelectEffect(kRotate);
             // Bypass set on the held effect carries over to the next selection; Detach drops the
             // effect and the remembered bypass, so the selection after it starts unbypassed.
             slot.SetBypassed(true);
             slot.SelectEffect(kEmpty);
             EXPECT_TRUE(slot.GetEffect()->IsBypassed());
             slot.Detach();
             EXPECT_EQ(slot.GetEffect(), nullptr);
             slot.SelectEffect(kRotate);
             EXPECT_FALSE(slot.GetEffect()->IsBypassed());
         }},
        {"an unknown id keeps the effect running",
         [](EffectSlotTest& t, EffectSlot& slot) {
             slot.SelectEffect(kRotate);
             QFXEffect* held = slot.GetEffect();
             // No prototype has this id, so the rotate copy stays held and no other copy is made.
             slot.SelectEffect(kUnknown);
             EXPECT_EQ(slot.GetEffect(), held);
             EXPECT_EQ(t.Copies(), 1);
         }},
        {"size 0 x 0 is passed on unchanged",
         [](EffectSlotTest&, EffectSlot& slot) {
             slot.SelectEffect(kRotate);
             // A size set after selection is forwarded to the held copy, and 0 x 0 is not replaced
             // by some default.
             slot.SetOutputSize(0, 0);
             EXPECT_EQ(Counted(slot)->handed.width, 0);
             EXPECT_EQ(Counted(slot)->handed.height, 0);
         }},
        {"a selection gets the store and the size, truncated; the same id again is a fresh copy",
         [](EffectSlotTest& t, EffectSlot& slot) {
             // Store and size set while the slot is empty are remembered and handed to the copy
             // when it is selected.
             slot.SetDataSource(&t.store_);
             slot.SetOutputSize(320, 240);
             slot.SelectEffect(kRotate);
             CountedEffect* first = Counted(slot);
             EXPECT_EQ(first->handed.store, &t.store_);
             EXPECT_EQ(first->handed.width, 320);
             EXPECT_EQ(first->handed.height, 240);
             // Selecting the held id again still leaves exactly one copy alive, so the earlier one
             // was given back.
             slot.SelectEffect(kRotate);
             EXPECT_NE(Counted(slot), nullptr);
             EXPECT_EQ(t.Copies(), 1);
         }},
        {"a second source set before the selection reaches the two-source effect",
         [](EffectSlotTest& t, EffectSlot& slot) {
             // Set while empty, the second source is stored and passed to the two-source copy at
             // selection.
             slot.SetSecondSource(&t.other_);
             slot.SelectEffect(kTwo);
             ASSERT_NE(Two(slot), nullptr);
             EXPECT_EQ(Two(slot)->GetSecondSource().Second(),
                       t.other_.GetRenderTargets()->Second());
         }},
        {"a second source set after the selection reaches the held two-source effect",
         [](EffectSlotTest& t, EffectSlot& slot) {
             slot.SelectEffect(kTwo);
             // With no second source, the held effect sees no second target.
             EXPECT_EQ(Two(slot)->GetSecondSource().Second(), nullptr);
             TexturePair pair(&t.otherA_, &t.otherB_);
             // Rendering other_ once gives it the targets otherA_/otherB_; setting the source then
             // pushes them into the held effect at once, and null clears them again.
             t.other_.Render(&pair, 0, true, 1, 1, 1);
             slot.SetSecondSource(&t.other_);
             EXPECT_EQ(Two(slot)->GetSecondSource().First(), &t.otherA_);
             EXPECT_EQ(Two(slot)->GetSecondSource().Second(), &t.otherB_);
             slot.SetSecondSource(nullptr);
             EXPECT_EQ(Two(slot)->GetSecondSource().Second(), nullptr);
         }},
        {"without an input nothing is drawn, yet the empty effect is held",
         [](EffectSlotTest&, EffectSlot& slot) {
             // A null input skips the draw but still selects the empty effect, so a copy exists
             // with renders at 0.
             slot.Render(1.0, nullptr);
             ASSERT_NE(Counted(slot), nullptr);
             EXPECT_EQ(Counted(slot)->handed.renders, 0);
         }},
        {"the forwarders reach the held effect and do nothing while empty",
         [](EffectSlotTest&, EffectSlot& slot) {
             // Sent while the slot is empty, these are dropped: the later rotate copy is not
             // bypassed and parameter 2 stays NaN.
             slot.SetValue(0.25);
             slot.SetBPM(120);
             slot.SetParameter(2, 0.5);
             slot.SetBypassed(true);
             slot.SelectEffect(kRotate);
             EXPECT_FALSE(slot.GetEffect()->IsBypassed());
             slot.SetValue(0.75);
             slot.SetBPM(128);
             slot.SetParameter(3, 0.125);
             // Once an effect is held they are forwarded; 0.75 and 0.125 are exact in binary, so
             // exact comparison holds.
             EXPECT_EQ(Counted(slot)->handed.value, 0.75);
             EXPECT_EQ(Counted(slot)->handed.bpm, 128);
             EXPECT_EQ(Counted(slot)->handed.parameters[3], 0.125);
             EXPECT_TRUE(std::isnan(Counted(slot)->handed.parameters[2]));
         }},
    };
    // Each case gets its own slot in an inner scope, so the slot's destructor has run before
    // Copies() is checked.
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            EffectSlot slot;
            c.run(*this, slot);
        }
        EXPECT_EQ(Copies(), 0) << "every copy goes back to the library";
    }
}

// A slot being destroyed sets its held effect's size to 0 x 0 before giving it back, as the sizes
// recorded at deletion show.
TEST_F(EffectSlotTest, TheHeldEffectLearnsSizeZeroBeforeItIsGivenBack) {
    {
        EffectSlot slot;
        slot.SetOutputSize(64, 48);
        slot.SelectEffect(kRotate);
        EXPECT_EQ(Counted(slot)->handed.width, 64);
    }
    EXPECT_EQ(Copies(), 0);
    EXPECT_EQ(tvtest::Counts().widthAtDelete, 0);
    EXPECT_EQ(tvtest::Counts().heightAtDelete, 0);
}

}  // namespace

// One shared instance in two slots: each unit after them must read its own slot's output, not
// whichever slot rendered the instance last.
TEST_F(EffectSlotTest, TwoSlotsHoldingOneSharedInstanceKeepTheirOwnOutputs) {
    // The library hands out a shared instance as itself, with no clone, so both slots hold the
    // very same object.
    constexpr EffectId kShared = 0x2000000;
    QFXEffect shared(kShared, u"", u"", 0x42);  // the base renders by taking its input's pair
    EffectLibrary::GetInstance()->AddSharedInstance(&shared);
    QFXEffect otherInput{11, u"Other input", u"Test", 0};
    TexturePair otherPair{&otherA_, &otherB_};
    // otherInput carries otherA_/otherB_ and aspect 0.5, unlike input_'s b_ and 1.5, so each
    // slot's output can be told apart.
    otherInput.Render(&otherPair, 0, true, 0.5f, 0.5f, 0.5f);

    EffectSlot first, second;
    first.SelectEffect(kShared);
    second.SelectEffect(kShared);
    ASSERT_EQ(first.GetEffect(), &shared);
    ASSERT_EQ(second.GetEffect(), &shared);
    // The instance renders for first, then for second; GetOutputEffect must still report first's
    // own targets and aspect, not the last render's.
    first.Render(0.0, &input_);
    second.Render(0.0, &otherInput);

    ASSERT_NE(first.GetOutputEffect(), nullptr);
    EXPECT_EQ(first.GetOutputEffect()->GetRenderTargets()->Second(), &b_);
    EXPECT_EQ(first.GetOutputEffect()->GetAspect(), 1.5f);
    EXPECT_EQ(first.GetOutputEffect()->GetId(), kShared);
    EXPECT_EQ(second.GetOutputEffect()->GetRenderTargets()->Second(), &otherB_);
    EXPECT_EQ(second.GetOutputEffect()->GetAspect(), 0.5f);

    // Back on a prototype, the slot hands out the effect itself again.
    first.SelectEffect(kRotate);
    first.Render(0.0, &input_);
    EXPECT_EQ(first.GetOutputEffect(), first.GetEffect());
    // After Detach there is nothing to output, so GetOutputEffect answers null.
    second.Detach();
    EXPECT_EQ(second.GetOutputEffect(), nullptr);
    // shared lives on the stack, so it is taken out of the library before it goes out of scope.
    EffectLibrary::GetInstance()->RemoveSharedInstance(&shared);
}
