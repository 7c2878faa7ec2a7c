/*
 * Tests the effect library singleton and the process-wide effect id claims. Each fixture test gets
 * the library with GetInstance, and TearDown destroys it so entries never carry into the next
 * test. CountedEffect's static counter shows which effects the library deletes. RecordingPublisher
 * writes into a PublishLog owned by the test, so the log can still be read after the library
 * deletes the publisher. The ClaimEffectId tests share one claim set, so they call
 * ForgetEffectIdClaims to start or end with a clear range.
 */
#include "effects/EffectLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effects/EffectPublish.h"
#include "effects/QFXEffect.h"

namespace {

// An effect that counts its live instances, so deletions can be seen.
class CountedEffect : public QFXEffect {
public:
    // The type defaults to 3; the LoadAll test passes 0x200 for its crossfade entry.
    CountedEffect(EffectId id, const std::u16string& name, int type = 3)
        : QFXEffect(id, name, u"Class", type) {
        // Every construction, including Clone's, raises alive and every destruction lowers it, so
        // the count after a Release shows whether the library deleted the effect.
        ++alive;
    }
    ~CountedEffect() override { --alive; }
    QFXEffect* Clone() override {
        // The clone gets the source's current value through SetValue, so its target equals that
        // value; the first test eases the prototype to 0.7 first so clones report 0.7.
        auto* copy = new CountedEffect(GetId(), GetName(), GetType());
        copy->SetValue(GetCurrentValue());
        return copy;
    }
    // The absolute counts hold only because each test's heap effects are deleted by the library
    // and its stack effects end with the test.
    static int alive;
};
int CountedEffect::alive = 0;

struct PublishLog {
    std::vector<std::pair<EffectId, bool>> published;  // id, display name given
    std::vector<std::string> flags;
    bool destroyed = false;
};

class RecordingPublisher : public EffectPublish {
public:
    explicit RecordingPublisher(PublishLog& log) : log_(log) {}
    // Setting this flag in the destructor lets a test check that DestroyInstance deleted the
    // publisher it was given.
    ~RecordingPublisher() override { log_.destroyed = true; }
    void Publish(QFXEffect* e, const char16_t* name) override {
        // Only whether a display name came is kept; every catalogue entry checked below is
        // published without one.
        log_.published.emplace_back(e->GetId(), name != nullptr);
    }
    void SetEffectsUnsupported(bool f) override {
        log_.flags.push_back(f ? "effects:1" : "effects:0");
    }
    void SetFadersUnsupported(bool f) override {
        log_.flags.push_back(f ? "faders:1" : "faders:0");
    }

private:
    PublishLog& log_;
};

class EffectLibraryTest : public ::testing::Test {
protected:
    // The library is a singleton, so destroying it here keeps one test's prototypes out of the
    // next.
    void TearDown() override { EffectLibrary::DestroyInstance(); }
};

TEST_F(EffectLibraryTest, PrototypeLookupsGiveDistinctClonesThatReleaseDeletes) {
    EffectLibrary* lib = EffectLibrary::GetInstance();
    auto* proto = new CountedEffect(0x1100003, u"Zoom");
    proto->SetValue(0.7);
    proto->Render(nullptr, 0, true, 1, 1, 1);  // eases the current value to 0.7 (jump >= 0.2)
    lib->AddPrototype(proto);
    ASSERT_EQ(CountedEffect::alive, 1);

    QFXEffect* a = lib->FindById(0x1100003);
    QFXEffect* b = lib->FindById(0x1100003);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, proto);
    EXPECT_EQ(CountedEffect::alive, 3);
    EXPECT_EQ(a->GetId(), 0x1100003u);
    EXPECT_EQ(a->GetName(), u"Zoom");
    EXPECT_DOUBLE_EQ(a->GetValueTarget(), 0.7);

    lib->Release(a);
    lib->Release(b);
    // Releasing null changes nothing, and the count falls from 3 to 1 because both clones are
    // deleted while the prototype stays.
    lib->Release(nullptr);
    EXPECT_EQ(CountedEffect::alive, 1);
    // An id that nothing carries gives null rather than a new effect.
    EXPECT_EQ(lib->FindById(0x4242), nullptr);
}

TEST_F(EffectLibraryTest, SharedInstanceIsHandedOutItselfAndOutlivesTheLibrary) {
    // The overlay lives on the stack, so the library must never delete it.
    CountedEffect overlay(0x2000000, u"Text");
    {
        EffectLibrary* lib = EffectLibrary::GetInstance();
        lib->AddSharedInstance(&overlay);
        EXPECT_EQ(lib->FindById(0x2000000), &overlay);
        EXPECT_EQ(lib->FindById(0x2000000), &overlay);
        lib->Release(&overlay);  // a shared instance stays alive and listed
        EXPECT_EQ(CountedEffect::alive, 1);
        EXPECT_EQ(lib->FindById(0x2000000), &overlay);
    }
    EffectLibrary::DestroyInstance();
    // Destroying the library leaves the shared instance alive, and a new instance starts without
    // it or any prototypes.
    EXPECT_EQ(CountedEffect::alive, 1);
    EffectLibrary* fresh = EffectLibrary::GetInstance();
    EXPECT_EQ(fresh->FindById(0x2000000), nullptr);
    EXPECT_TRUE(fresh->Prototypes().empty());
}

TEST_F(EffectLibraryTest, FirstMatchInListOrderWinsAndPrototypesComeBeforeSharedInstances) {
    EffectLibrary* lib = EffectLibrary::GetInstance();
    CountedEffect shared(7, u"Shared");
    lib->AddSharedInstance(&shared);
    // Both prototypes are added after the shared instance, yet lookup returns the first prototype,
    // so prototypes are searched before shared instances.
    lib->AddPrototype(new CountedEffect(7, u"First"));
    lib->AddPrototype(new CountedEffect(7, u"Second"));
    QFXEffect* e = lib->FindById(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetName(), u"First");
    EXPECT_NE(e, &shared);
    lib->Release(e);
}

TEST_F(EffectLibraryTest, LoadAllPublishesEveryPrototypeInOrderThenTheFlags) {
    PublishLog log;
    EffectLibrary* lib = EffectLibrary::GetInstance();
    lib->SetPublisher(new RecordingPublisher(log));
    lib->AddPrototype(new CountedEffect(0x1100000, u"Empty"));
    lib->AddPrototype(new CountedEffect(12, u"Desc"));
    lib->AddPrototype(new CountedEffect(0x1000000, u"Crossfade", 0x200));
    lib->LoadAll();
    // The entries added before come first, then the built-in catalogue: without a GL context
    // (no framebuffers) its effects shrink to the empty effect, its transitions lose the waves.
    const std::vector<std::pair<EffectId, bool>> expected = {{0x1100000, false},
                                                             {12, false},
                                                             {0x1000000, false},
                                                             {0x1100000, false},
                                                             {0x1000000, false}};
    // The catalogue may publish more than these five entries, so only the first five are compared.
    ASSERT_GE(log.published.size(), expected.size());
    const std::vector<std::pair<EffectId, bool>> first(log.published.begin(),
                                                       log.published.begin() + 5);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(log.flags, (std::vector<std::string>{"effects:1", "faders:1"}));

    // The library is destroyed here rather than in TearDown so the publisher's deletion and a
    // count of 0 can be checked in this test.
    EffectLibrary::DestroyInstance();
    EXPECT_TRUE(log.destroyed);
    EXPECT_EQ(CountedEffect::alive, 0);
}

TEST_F(EffectLibraryTest, LoadAllWithoutPublisherKeepsTheCatalogue) {
    EffectLibrary* lib = EffectLibrary::GetInstance();
    lib->AddPrototype(new CountedEffect(3, u"A"));
    lib->LoadAll();
    ASSERT_GE(lib->Prototypes().size(), 1u);
    // LoadAll keeps the entries added before it at the front of the prototype list.
    EXPECT_EQ(lib->Prototypes().front()->GetId(), 3u);
    QFXEffect* e = lib->FindById(3);
    EXPECT_NE(e, nullptr);
    lib->Release(e);
}

TEST(ClaimEffectId, WantedIdFirstThenFreshIdsInRange) {
    ForgetEffectIdClaims();  // other tests of this process claim ids too
    const EffectId wantedIds[] = {500, 0x1100001, 40000};
    for (EffectId wanted : wantedIds) {
        SCOPED_TRACE(wanted);
        EXPECT_EQ(ClaimEffectId(wanted), wanted);  // any size, even a built-in id
        const EffectId again = ClaimEffectId(wanted);
        EXPECT_NE(again, wanted);
        EXPECT_GE(again, 1u);
        // A fresh id lies between 1 and 32767 even when the wanted id was outside that range.
        EXPECT_LE(again, 32767u);
    }
    std::set<EffectId> seen;
    for (int i = 0; i < 200; ++i) {
        const EffectId id = ClaimEffectId(0);
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 32767u);
        // All 200 fresh ids must differ, so a claimed id is never handed out again.
        EXPECT_TRUE(seen.insert(id).second) << "id handed out twice: " << id;
    }
    // A fresh id is claimed too: asking for it again gives another one.
    const EffectId fresh = *seen.begin();
    EXPECT_NE(ClaimEffectId(fresh), fresh);
}

TEST(ClaimEffectId, LeavesTheProcessWideRandAlone) {
    // Reseeding gives the same three values both times, so any rand call inside ClaimEffectId
    // would shift the sequence and fail the check below.
    std::srand(1234);
    const int expected[3] = {std::rand(), std::rand(), std::rand()};
    std::srand(1234);
    for (int i = 0; i < 50; ++i) ClaimEffectId(0);
    for (int e : expected) EXPECT_EQ(std::rand(), e);
}

TEST(ClaimEffectId, EndsEvenWhenEveryIdOfTheRangeIsTaken) {
    // Once all of 1 to 32767 are claimed, later claims must still return, with distinct ids above
    // the range.
    for (EffectId id = 1; id <= 32767; ++id) ClaimEffectId(id);
    const EffectId a = ClaimEffectId(0);
    const EffectId b = ClaimEffectId(5);
    EXPECT_GT(a, 32767u);
    EXPECT_GT(b, 32767u);
    EXPECT_NE(a, b);
    ForgetEffectIdClaims();  // a full range would leave later tests of this process no fresh ids
}

}  // namespace
