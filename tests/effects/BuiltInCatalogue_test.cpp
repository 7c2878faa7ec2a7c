// The built-in catalogue: entries in table order with their localized names and types, and
// what is left out without framebuffers. Rows of classes not built yet are absent, so the
// checks ask for order and for the entries every engine has, not for a fixed list.
#include "effects/BuiltInCatalogue.h"
#include "CatalogueOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/EffectLibrary.h"
#include "effects/QFXEffectFader.h"
#include "platform/DataFolders.h"
#include "platform/Localization.h"
#include "support/CapsOverride.h"
#include "support/PngFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::vector<EffectId>& kEffectOrder = tvtest::kBuiltInEffectOrder;
const std::vector<EffectId>& kFaderOrder = tvtest::kBuiltInFaderOrder;

// The ids appear in the table's order (a subsequence of it).
bool InTableOrder(const std::vector<EffectId>& ids, const std::vector<EffectId>& table) {
    auto at = table.begin();
    for (EffectId id : ids) {
        at = std::find(at, table.end(), id);
        if (at == table.end()) return false;
        ++at;
    }
    return true;
}

bool Has(const std::vector<EffectId>& ids, EffectId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <class T>
std::vector<EffectId> Ids(const std::vector<std::unique_ptr<T>>& list) {
    std::vector<EffectId> ids;
    for (const auto& e : list) ids.push_back(e->GetId());
    return ids;
}

class BuiltInCatalogue : public testing::Test {
protected:
    // A driver with a context and framebuffer objects (or without them).
    void Driver(bool framebuffers) {
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->context = true;
        caps_->videoMemoryMB = 256;
        caps_->vendor = std::optional<std::string>("Mesa");
        caps_->Set(GLExtension::FramebufferObject, framebuffers);
        caps_->Set(GLExtension::Multitexture, true);
        for (QFXEffect* e : CreateBuiltInEffects(flags_)) effects_.emplace_back(e);
        for (QFXEffectFader* f : CreateBuiltInFaders(flags_)) faders_.emplace_back(f);
    }
    void TearDown() override {
        effects_.clear();
        faders_.clear();
        EffectLibrary::DestroyInstance();
        caps_.reset();
    }

    std::unique_ptr<tvtest::CapsOverride> caps_;
    EffectLoadFlags flags_;
    std::vector<std::unique_ptr<QFXEffect>> effects_;
    std::vector<std::unique_ptr<QFXEffectFader>> faders_;
};

TEST_F(BuiltInCatalogue, WithFramebuffersTheBuiltClassesComeInTableOrderWithLocalizedNames) {
    Driver(true);
    const std::vector<EffectId> effects = Ids(effects_), faders = Ids(faders_);
    EXPECT_TRUE(InTableOrder(effects, kEffectOrder));
    EXPECT_TRUE(InTableOrder(faders, kFaderOrder));
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.front(), 0x1100000u);
    for (EffectId id : {0x1100001u, 0x1100002u, 0x1100003u, 0x1100004u})
        EXPECT_TRUE(Has(effects, id)) << id;
    ASSERT_FALSE(faders.empty());
    EXPECT_EQ(faders.front(), 0x1000000u);
    EXPECT_FALSE(flags_.effectsUnsupported);
    EXPECT_FALSE(flags_.fadersUnsupported);

    struct Row {
        EffectId id;
        std::u16string name, cls;
        int type;
    };
    const Row rows[] = {{0x1100000, u"None", u"None", 0x3},
                        {0x1100001, u"Rotate", u"Motion", 0x12},
                        {0x1000000, u"Crossfade", u"Fade", 0x200}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        QFXEffect* e = nullptr;
        for (const auto& x : effects_)
            if (x->GetId() == r.id) e = x.get();
        for (const auto& x : faders_)
            if (x->GetId() == r.id) e = x.get();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetName(), r.name);
        EXPECT_EQ(e->GetClass(), r.cls);
        EXPECT_EQ(e->GetType(), r.type);
    }
}

TEST_F(BuiltInCatalogue, WithoutFramebuffersOnlyTheEmptyEffectAndNoWaves) {
    Driver(false);
    EXPECT_EQ(Ids(effects_), std::vector<EffectId>{0x1100000});
    EXPECT_TRUE(flags_.effectsUnsupported);
    const std::vector<EffectId> faders = Ids(faders_);
    EXPECT_TRUE(Has(faders, 0x1000000));
    EXPECT_FALSE(Has(faders, 0x100000d));
    EXPECT_FALSE(Has(faders, 0x100000e));
    EXPECT_TRUE(flags_.fadersUnsupported);
}

// Without GLSL the gradient effect cannot build its program: it is left out, and the other
// coded effects stay, the spectrum line after the rigid body.
TEST_F(BuiltInCatalogue, AnUnsupportedGradientEffectIsLeftOutAndTheOthersStay) {
    Driver(true);
    ASSERT_FALSE(GLCaps::GLSLUsable());  // no context here: the driver offers no GLSL
    const std::vector<EffectId> effects = Ids(effects_);
    EXPECT_FALSE(Has(effects, 0x1100005));
    const std::vector<EffectId> tail(effects.end() - 3, effects.end());
    EXPECT_EQ(tail, (std::vector<EffectId>{0x1100006, 0x1100008, 0x1100007}));
    for (const auto& e : effects_) {
        if (e->GetId() == 0x1100007) {
            EXPECT_EQ(e->GetClass(), u"Audio");
        }
    }
}

// The library holds the built-in entries after its load: an empty slot finds 0x1100000 and an
// empty transition slot 0x1000000.
TEST_F(BuiltInCatalogue, LibraryLoadHoldsTheEmptyEffectAndThePlainCrossfade) {
    caps_ = std::make_unique<tvtest::CapsOverride>();
    caps_->context = false;
    EffectLibrary* lib = EffectLibrary::GetInstance();
    lib->LoadAll();
    for (EffectId id : {EffectIds::kEmptyEffect, EffectIds::kCrossfade}) {
        QFXEffect* e = lib->FindById(id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->GetId(), id);
        lib->Release(e);
    }
}

// A table of texts that lacks the rotate effect's name: the entry is still made, with an empty
// display name, and keeps its class.
TEST_F(BuiltInCatalogue, AKeyMissingFromTheTextsGivesAnEmptyNameAndKeepsTheEntry) {
    std::ifstream shipped(DataFolders::LocalizationFolder() + "en.xml");
    ASSERT_TRUE(shipped) << DataFolders::LocalizationFolder();
    std::stringstream text;
    text << shipped.rdbuf();
    std::string table = text.str();
    const size_t at = table.find("<RotateEffectString>");
    ASSERT_NE(at, std::string::npos);
    table.erase(at, table.find('\n', at) - at);

    tvtest::TempFolder root;
    std::filesystem::create_directories(root.Path() + "/data/localization");
    std::ofstream(root.Path() + "/data/localization/en.xml") << table;
    DataFolders::SetRoot(root.Path());
    setenv("LC_ALL", "C", 1);
    Localization::Load();
    Driver(true);
    DataFolders::SetRootFromExecutable();
    Localization::Load();

    QFXEffect* rotate = nullptr;
    for (const auto& e : effects_)
        if (e->GetId() == 0x1100001) rotate = e.get();
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->GetName(), u"");
    EXPECT_EQ(rotate->GetClass(), u"Motion");
    for (const auto& e : effects_)
        if (e->GetId() != 0x1100001) {
            EXPECT_FALSE(e->GetName().empty()) << std::hex << e->GetId();
        }
}

}  // namespace
