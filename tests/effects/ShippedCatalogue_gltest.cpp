// The effects and transitions that ship in data/effects and data/faders, loaded from a copy of
// the built data tree with the real driver.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "effects/DescriptionLoader.h"
#include "effects/EffectLibrary.h"
#include "effects/EffectLoadFlags.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXEffectTwoSource.h"
#include "platform/DataFolders.h"
#include "platform/RenderTargetFBO.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"
#include "support/PngFixture.h"
#include "support/TransitionBench.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so rewrites that differ only in line endings or encoding still
// show up.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ids of a description file's entries (not of their fallbacks).
std::vector<EffectId> EntryIds(const std::string& path) {
    // Walks the root's direct child elements in file order and reads each ID attribute as an
    // unsigned number. An unreadable file or one without a root gives an empty list.
    std::vector<EffectId> ids;
    TiXmlDocument doc(path.c_str());
    if (!doc.LoadFile() || !doc.RootElement()) return ids;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e;
         e = e->NextSiblingElement())
        ids.push_back(static_cast<EffectId>(std::stoul(e->Attribute("ID"))));
    return ids;
}

std::string Name(QFXEffect& e) {
    const std::u16string name = e.GetName();
    return std::string(name.begin(), name.end());  // the shipped names are ASCII
}

// Each test works on a fresh copy of the built data tree in a temporary folder, so anything a load
// writes lands in the copy. The effects and faders loaded by a test are owned here.
class Shipped : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        ForgetEffectIdClaims();  // claims are process-wide: the shipped ids must all be free
        const fs::path built = DataFolders::DataFolder();
        fs::copy(built, fs::path(tree_.Path()) / "data", fs::copy_options::recursive);
        // From here on, the data folder paths resolve into the copy, and the three file paths
        // below are built from them.
        DataFolders::SetRoot(tree_.Path());
        effectsFile_ = DataFolders::EffectsFolder() + "effects.xml";
        audioFile_ = DataFolders::EffectsFolder() + "audioeffects.xml";
        fadersFile_ = DataFolders::TransitionsFolder() + "faders.xml";
    }
    void TearDown() override {
        // The loaded effects are freed first, then the root is pointed back at the executable's
        // tree, then the id claims are forgotten.
        effects_.clear();
        faders_.clear();
        DataFolders::SetRootFromExecutable();
        ForgetEffectIdClaims();
        tvtest::GLTest::TearDown();
    }

    // Loads all three files; what they printed.
    std::string LoadAll() {
        tvtest::StdoutCapture out;
        for (const std::string& file : {effectsFile_, audioFile_})
            for (QFXEffect* e : LoadEffectFile(flags_, file)) effects_.emplace_back(e);
        for (QFXEffectFader* f : LoadFaderFile(flags_, fadersFile_)) faders_.emplace_back(f);
        // Everything the loaders printed is returned; the tests expect it to be empty.
        return out.Take();
    }

    // Every shipped entry, the fallbacks weak drivers get included.
    void LoadEveryEntry() {
        // The first load uses the real driver's limits, and every name it yields is recorded.
        LoadAll();
        std::set<std::u16string> names;
        for (const auto* list : {&effects_, &faders_})
            for (const auto& e : *list) names.insert(e->GetName());
        // With these limits forced, the second load yields the fallback entries. Each entry whose
        // name was already loaded is deleted, so only the fallbacks are added.
        CachedShaderProgramLimits() = {1, 8, 8};
        tvtest::StdoutCapture quiet;  // the second load gives the entries fresh ids
        const auto keep = [&names](std::vector<std::unique_ptr<QFXEffect>>& list, QFXEffect* e) {
            if (names.count(e->GetName()))
                delete e;
            else
                list.emplace_back(e);
        };
        for (const std::string& file : {effectsFile_, audioFile_})
            for (QFXEffect* e : LoadEffectFile(flags_, file)) keep(effects_, e);
        for (QFXEffectFader* f : LoadFaderFile(flags_, fadersFile_)) keep(faders_, f);
        // Whatever the second load printed is discarded.
        quiet.Take();
    }

    tvtest::TempFolder tree_;
    std::string effectsFile_, audioFile_, fadersFile_;
    EffectLoadFlags flags_;
    std::vector<std::unique_ptr<QFXEffect>> effects_;
    std::vector<std::unique_ptr<QFXEffect>> faders_;
};

TEST_F(Shipped, EveryEntryLoadsWithoutALineAndNoFileIsRewritten) {
    const std::string before[3] = {ReadAll(effectsFile_), ReadAll(audioFile_),
                                   ReadAll(fadersFile_)};
    // Nothing is printed and neither unsupported flag is raised, because the real driver runs
    // every entry.
    EXPECT_EQ(LoadAll(), "");
    EXPECT_FALSE(flags_.effectsUnsupported);
    EXPECT_FALSE(flags_.fadersUnsupported);
    // Each file must still match byte for byte what it held before loading.
    EXPECT_EQ(ReadAll(effectsFile_), before[0]);
    EXPECT_EQ(ReadAll(audioFile_), before[1]);
    EXPECT_EQ(ReadAll(fadersFile_), before[2]);

    std::vector<EffectId> expected = EntryIds(effectsFile_);
    for (EffectId id : EntryIds(audioFile_)) expected.push_back(id);
    std::vector<EffectId> loaded;
    for (const auto& e : effects_) loaded.push_back(e->GetId());
    // Ids must match the file entries one for one and in order: all of effects.xml first, then
    // audioeffects.xml.
    EXPECT_EQ(loaded, expected);
    loaded.clear();
    for (const auto& f : faders_) loaded.push_back(f->GetId());
    EXPECT_EQ(loaded, EntryIds(fadersFile_));

    // Fixed ids, clear of the fresh ones (1-32767), the built-in and the overlay's.
    std::set<EffectId> seen;
    for (const auto* list : {&effects_, &faders_}) {
        for (const auto& e : *list) {
            SCOPED_TRACE(e->GetId());
            EXPECT_GT(e->GetId(), 32767u);
            EXPECT_LT(e->GetId(), 0x1000000u);
            EXPECT_TRUE(seen.insert(e->GetId()).second) << "ids are unique";
        }
    }
}

TEST_F(Shipped, WeakDriversGetTheFallbacks) {
    // With the weak limits, the Lite and Square fallbacks appear in place of their full entries.
    // The effects flag is raised, but nothing is printed.
    CachedShaderProgramLimits() = {1, 8, 8};
    EXPECT_EQ(LoadAll(), "");
    std::set<std::u16string> names;
    for (const auto* list : {&effects_, &faders_})
        for (const auto& e : *list) names.insert(e->GetName());
    EXPECT_TRUE(names.count(u"Edge Glow Lite"));
    EXPECT_TRUE(names.count(u"Square Iris"));
    EXPECT_FALSE(names.count(u"Edge Glow"));
    EXPECT_FALSE(names.count(u"Iris"));
    EXPECT_TRUE(flags_.effectsUnsupported);
}

// A moving picture: colour bands and a white bar that steps right every frame.
void PaintMoving(RenderTargetFBO& target, int frame) {
    tvtest::PaintPicture(target, [frame] {
        tvtest::FillPictureRect(0, 0, 1, 1, 0.2f, 0.3f, 0.7f);
        tvtest::FillPictureRect(0, 0, 0.5f, 0.5f, 0.9f, 0.5f, 0.1f);
        tvtest::FillPictureRect(0.5f, 0.5f, 1, 1, 0.1f, 0.8f, 0.3f);
        // The bar moves 0.07 to the right each frame and wraps every ten frames. Frame 3 covers x
        // 0.31 to 0.41, and frame 10 is back at 0.1.
        const float x = 0.1f + 0.07f * (frame % 10);
        tvtest::FillPictureRect(x, 0.1f, x + 0.1f, 0.9f, 1, 1, 1);
    });
}

// The largest channel difference between two pictures.
int Difference(const tvtest::PicturePixels& a, const tvtest::PicturePixels& b) {
    int most = 0;
    // Compares the centres of a 16x16 grid, with colour channels only and alpha ignored.
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const float x = (i + 0.5f) / 16, y = (j + 0.5f) / 16;
            const tvtest::RGBA p = a.At(x, y), q = b.At(x, y);
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(p[c] - q[c]));
        }
    return most;
}

TEST_F(Shipped, EveryEffectChangesItsInputAtSomeValue) {
    LoadEveryEntry();
    ASSERT_FALSE(effects_.empty());
    constexpr int kEdge = 64;
    RenderTargetFBO spare, input, otherSpare, other;
    for (RenderTargetFBO* t : {&spare, &input, &otherSpare, &other}) t->Create(kEdge, false);
    tvtest::PaintSolid(other, 0.9f, 0.9f, 0.2f);
    TexturePair otherPair(&otherSpare, &other);
    DeckDataStore store;
    // Three float bins under record 22 give audio-driven effects some data to read.
    float bins[3] = {0.8f, 0.4f, 0.2f};
    store.SetRecord(22, kDataValueFloatArray, 0, bins, 3);

    for (const auto& prototype : effects_) {
        SCOPED_TRACE(Name(*prototype));
        std::unique_ptr<QFXEffect> e(prototype->Clone());
        // Two-source effects get the yellow other chain as their second picture.
        if (auto* two = dynamic_cast<QFXEffectTwoSource*>(e.get()))
            two->SetSecondSource(&otherPair);
        e->SetDataSource(&store);
        e->SetOutputSize(kEdge, kEdge);
        e->SetBPM(120.0);
        e->SetBypassed(false);
        int most = 0;
        bool drewSomething = false;
        int frame = 0;
        // Eight frames at value 0.5 and eight at 1.0, sixteen in all, with times 0.15 apart and a
        // new bar position on each frame.
        for (double value : {0.5, 1.0}) {
            e->SetValue(value);
            for (int n = 0; n < 8; ++n, ++frame) {
                PaintMoving(input, frame);
                TexturePair pair(&spare, &input);
                e->Render(&pair, 0.15f * frame, true, 1.0f, 1, 1);
                RenderTargetFBO* out = e->GetRenderTargets()->Second();
                ASSERT_NE(out, nullptr);
                // A frame whose output is the input target itself was passed through, and is not
                // compared.
                if (out == &input) continue;  // passed through
                const tvtest::PicturePixels got = tvtest::PicturePixels::Read(*out);
                const tvtest::PicturePixels in = tvtest::PicturePixels::Read(input);
                ASSERT_FALSE(got.Empty());
                most = std::max(most, Difference(got, in));
                // Samples are scanned only until the first one that is not black is found.
                for (int i = 0; i < 16 * 16 && !drewSomething; ++i) {
                    const tvtest::RGBA p = got.At((i % 16 + 0.5f) / 16, (i / 16 + 0.5f) / 16);
                    drewSomething = p[0] + p[1] + p[2] > 0;
                }
            }
        }
        // Across all compared frames, some channel must differ from the input by more than 24
        // levels somewhere on the grid.
        EXPECT_GT(most, 24) << "the output never differs from the input";
        EXPECT_TRUE(drewSomething) << "nothing but black";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

class ShippedTransitions : public Shipped {
protected:
    void SetUp() override {
        Shipped::SetUp();
        // The bench is made after the base setup and destroyed before the base teardown, so it
        // exists only while the base fixture's state does.
        bench_ = std::make_unique<tvtest::TransitionBench>();
    }
    void TearDown() override {
        bench_.reset();
        Shipped::TearDown();
    }
    std::unique_ptr<QFXEffect> Attached(const std::unique_ptr<QFXEffect>& prototype) {
        std::unique_ptr<QFXEffect> t(prototype->Clone());
        // The static cast relies on faders_ holding only what LoadFaderFile returned.
        bench_->Attach(*static_cast<QFXEffectFader*>(t.get()));
        return t;
    }
    std::unique_ptr<tvtest::TransitionBench> bench_;
};

using Side = tvtest::TransitionBench::Side;

TEST_F(ShippedTransitions, EachShowsTheLeftPictureAtItsEndAndTheRightAtTheOther) {
    LoadEveryEntry();
    ASSERT_FALSE(faders_.empty());
    for (const auto& prototype : faders_) {
        SCOPED_TRACE(Name(*prototype));
        std::unique_ptr<QFXEffect> t = Attached(prototype);
        struct End {
            double at;
            Side side;
        };
        // Positions 0 and 0.003 must show the left picture, and 1 and 0.997 the right one, each
        // within a tolerance of 1.
        for (const End& end : {End{0.0, Side::kLeft}, End{0.003, Side::kLeft},
                               End{1.0, Side::kRight}, End{0.997, Side::kRight}}) {
            SCOPED_TRACE(end.at);
            EXPECT_TRUE(tvtest::TransitionBench::Shows(bench_->Draw(*t, end.at), end.side, 1));
        }
        // Somewhere between it shows neither picture whole.
        const tvtest::PicturePixels middle = bench_->Draw(*t, 0.5);
        // The check fails only when the middle frame matches both pictures within 8 at once.
        EXPECT_FALSE(tvtest::TransitionBench::Shows(middle, Side::kLeft, 8) &&
                     tvtest::TransitionBench::Shows(middle, Side::kRight, 8));
    }
}

TEST_F(ShippedTransitions, EachIsBlackWithBothUpFadersDown) {
    LoadEveryEntry();
    for (const auto& prototype : faders_) {
        SCOPED_TRACE(Name(*prototype));
        std::unique_ptr<QFXEffect> t = Attached(prototype);
        // With both levels at zero, every probe must be black at each of the five positions.
        bench_->leftLevel = bench_->rightLevel = 0.0;
        for (double at : {0.0, 0.3, 0.5, 0.8, 1.0}) {
            SCOPED_TRACE(at);
            const tvtest::PicturePixels px = bench_->Draw(*t, at);
            ASSERT_FALSE(px.Empty());
            for (const auto& p : tvtest::TransitionBench::Probes())
                EXPECT_TRUE(tvtest::ColourNear(px.At(p[0], p[1]), 0, 0, 0, 1));
        }
        // The bench is shared across prototypes, so the levels are restored before the next one.
        bench_->leftLevel = bench_->rightLevel = 1.0;
    }
}

TEST_F(ShippedTransitions, ANarrowPictureHasBlackBesideIt) {
    LoadEveryEntry();
    for (const auto& prototype : faders_) {
        SCOPED_TRACE(Name(*prototype));
        std::unique_ptr<QFXEffect> t = Attached(prototype);
        // Both pictures are shown at half width. The centre must stay lit, while the four probes
        // outside 0.25 to 0.75 must be black.
        bench_->left.Show(0.5f);
        bench_->right.Show(0.5f);
        for (double at : {0.0, 1.0}) {
            SCOPED_TRACE(at);
            const tvtest::PicturePixels px = bench_->Draw(*t, at);
            ASSERT_FALSE(px.Empty());
            // A half-wide picture fills x 0.25-0.75 of the square output.
            for (float x : {0.05f, 0.2f, 0.8f, 0.95f})
                EXPECT_TRUE(tvtest::ColourNear(px.At(x, 0.5f), 0, 0, 0, 1)) << "x " << x;
            EXPECT_FALSE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 0, 8));
        }
        // Full width is restored for the next prototype.
        bench_->left.Show();
        bench_->right.Show();
    }
}

}  // namespace
