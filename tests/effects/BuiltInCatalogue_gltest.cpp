// The whole built-in catalogue on a real driver: every coded effect and transition in the
// catalogue's order with its localized name, the reduced catalogue without framebuffers, and
// what the library publishes (its load order and both unsupported flags).
#include "CatalogueOrder.h"
#include "effects/BuiltInCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "effects/EffectLibrary.h"
#include "effects/EffectPublish.h"
#include "effects/QFXEffectFader.h"
#include "platform/GLCaps.h"
#include "platform/Localization.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"

namespace {

const std::vector<EffectId>& kEffects = tvtest::kBuiltInEffectOrder;
const std::vector<EffectId>& kFaders = tvtest::kBuiltInFaderOrder;
const std::vector<EffectId> kWaves = {0x100000d, 0x100000e};

// What a host would be told.
class RecordingPublish : public EffectPublish {
public:
    void Publish(QFXEffect* effect, const char16_t*) override { ids.push_back(effect->GetId()); }
    void SetEffectsUnsupported(bool unsupported) override { effectsUnsupported = unsupported; }
    void SetFadersUnsupported(bool unsupported) override { fadersUnsupported = unsupported; }

    std::vector<EffectId> ids;
    bool effectsUnsupported = false;
    bool fadersUnsupported = false;
};

// Claimed ids are process-wide: a load of the shipped files that finds their ids claimed gives
// the entries fresh ones and rewrites the files (here the build's own data tree), so every load
// starts without claims.
class WholeCatalogue : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        ForgetEffectIdClaims();
    }
    void TearDown() override {
        effects_.clear();
        faders_.clear();
        EffectLibrary::DestroyInstance();
        ForgetEffectIdClaims();
        tvtest::GLTest::TearDown();
    }
    void Make() {
        for (QFXEffect* e : CreateBuiltInEffects(flags_)) effects_.emplace_back(e);
        for (QFXEffectFader* f : CreateBuiltInFaders(flags_)) faders_.emplace_back(f);
    }
    template <class T>
    static std::vector<EffectId> Ids(const std::vector<std::unique_ptr<T>>& list) {
        std::vector<EffectId> ids;
        for (const auto& e : list) ids.push_back(e->GetId());
        return ids;
    }

    EffectLoadFlags flags_;
    std::vector<std::unique_ptr<QFXEffect>> effects_;
    std::vector<std::unique_ptr<QFXEffectFader>> faders_;
};

TEST_F(WholeCatalogue, WithFramebuffersEveryEntryInOrderWithItsLocalizedTexts) {
    ASSERT_TRUE(GLCaps::CanUseFramebuffers());
    Make();
    EXPECT_EQ(Ids(effects_), kEffects);
    EXPECT_EQ(Ids(faders_), kFaders);
    EXPECT_FALSE(flags_.effectsUnsupported);
    EXPECT_FALSE(flags_.fadersUnsupported);

    // Every entry shows the host a name and a class from the table of texts.
    for (const auto& e : effects_) {
        EXPECT_FALSE(e->GetName().empty()) << std::hex << e->GetId();
        EXPECT_FALSE(e->GetClass().empty()) << std::hex << e->GetId();
    }
    for (const auto& f : faders_) {
        EXPECT_FALSE(f->GetName().empty()) << std::hex << f->GetId();
        EXPECT_FALSE(f->GetClass().empty()) << std::hex << f->GetId();
        EXPECT_EQ(f->GetType() & EffectTypeFlags::kTransition, EffectTypeFlags::kTransition)
            << std::hex << f->GetId();
    }
    // A few rows by key, among them the ones that share a class key.
    struct Row {
        EffectId id;
        const char16_t* nameKey;
        const char16_t* classKey;
    } rows[] = {
        {0x1100005, u"Texture1DEffectString", u"Texture1DEffectClass"},
        {0x1100007, u"spectrumLineEffectString", u"spectrumEffectClass"},
        {0x1100008, u"rigidBodyEffectString", u"rigidBodyEffectClass"},
        {0x1000003, u"latchFader50PercentString", u"latchFaderClass"},
        {0x1000019, u"spinBothFaderString", u"spinFaderClass"},
        {0x100000e, u"waveVertFaderString", u"waveFaderClass"},
    };
    for (const Row& r : rows) {
        QFXEffect* found = nullptr;
        for (const auto& e : effects_)
            if (e->GetId() == r.id) found = e.get();
        for (const auto& f : faders_)
            if (f->GetId() == r.id) found = f.get();
        ASSERT_NE(found, nullptr) << std::hex << r.id;
        EXPECT_EQ(found->GetName(), Localization::GetString(r.nameKey)) << std::hex << r.id;
        EXPECT_EQ(found->GetClass(), Localization::GetString(r.classKey)) << std::hex << r.id;
    }
}

TEST_F(WholeCatalogue, WithoutFramebuffersTheEmptyEffectAndTheTransitionsButTheWaves) {
    tvtest::CapsOverride caps;
    caps.Set(GLExtension::FramebufferObject, false);
    ASSERT_FALSE(GLCaps::CanUseFramebuffers());
    Make();
    EXPECT_EQ(Ids(effects_), std::vector<EffectId>{0x1100000});
    std::vector<EffectId> withoutWaves;
    for (EffectId id : kFaders)
        if (std::find(kWaves.begin(), kWaves.end(), id) == kWaves.end()) withoutWaves.push_back(id);
    EXPECT_EQ(Ids(faders_), withoutWaves);
    EXPECT_TRUE(flags_.effectsUnsupported);
    EXPECT_TRUE(flags_.fadersUnsupported);
}

// The host sees the catalogue in the library's load order: built-in effects first, built-in
// transitions after the description-file effects; both flags reach it.
TEST_F(WholeCatalogue, TheLibraryPublishesInItsLoadOrderAndSendsTheFlags) {
    for (bool framebuffers : {true, false}) {
        SCOPED_TRACE(framebuffers ? "with framebuffers" : "without framebuffers");
        tvtest::CapsOverride caps;
        caps.Set(GLExtension::FramebufferObject, framebuffers);
        auto* publish = new RecordingPublish;
        ForgetEffectIdClaims();  // the first pass claimed the shipped ids
        EffectLibrary* library = EffectLibrary::GetInstance();
        library->SetPublisher(publish);
        library->LoadAll();
        std::vector<EffectId> loaded;
        for (const auto& e : library->Prototypes()) loaded.push_back(e->GetId());
        EXPECT_EQ(publish->ids, loaded);
        ASSERT_GE(loaded.size(), 1u);
        EXPECT_EQ(loaded.front(), 0x1100000u);
        if (framebuffers) {
            EXPECT_TRUE(std::equal(kEffects.begin(), kEffects.end(), loaded.begin()));
            const auto crossfade = std::find(loaded.begin(), loaded.end(), kFaders.front());
            ASSERT_NE(crossfade, loaded.end());
            // The built-in transitions in one run from the crossfade on.
            EXPECT_EQ(std::search(loaded.begin(), loaded.end(), kFaders.begin(), kFaders.end()),
                      crossfade);
        }
        EXPECT_EQ(publish->effectsUnsupported, !framebuffers);
        EXPECT_EQ(publish->fadersUnsupported, !framebuffers);
        EffectLibrary::DestroyInstance();
    }
}

}  // namespace
