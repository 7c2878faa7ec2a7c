// Description files built into effects and transitions with a real driver, in a temporary data
// tree.
#include "effects/DescriptionLoader.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DescriptionSources.h"
#include "effects/EffectLibrary.h"
#include "effects/EffectLoadFlags.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXEffectTwoSource.h"
#include "effects/QFXShaderEffectAudio.h"
#include "effects/QFXShaderEffectAudioTwoPass.h"
#include "effects/QFXShaderEffectTwoPass.h"
#include "platform/DataFolders.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PngFixture.h"

namespace {

// Writes the text byte for byte, creating or truncating the file; the temporary stream flushes and
// closes at the end of the statement.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using tvtest::kCopy;
using tvtest::kVertex;
// Broken on its fourth line.
const char* const kBroken =
    "#version 120\nuniform sampler2D texture;\nvoid main() {\n  gl_FragColor = "
    "nonsense(texture);\n}\n";
// A transition program that samples both pictures; the fader loader keeps it as the fader's
// program.
const char* const kFade =
    "#version 120\nuniform sampler2D tex_left;\nuniform sampler2D tex_right;\nuniform float "
    "ratio;\n"
    "void main() { gl_FragColor = mix(texture2D(tex_left, gl_TexCoord[0].st),"
    " texture2D(tex_right, gl_TexCoord[1].st), ratio); }\n";
// Samples only tex_left, so the fader loader keeps the fader but drops its program and names
// tex_right as missing.
const char* const kLeftOnly =
    "#version 120\nuniform sampler2D tex_left;\n"
    "void main() { gl_FragColor = texture2D(tex_left, gl_TexCoord[0].st); }\n";

// Builds one effect entry with the given id, name and fragment file, class Test and the shared
// v.vert. Extra goes before the end tag for type, texture or requirement elements.
std::string Effect(const std::string& id, const std::string& name, const std::string& fragment,
                   const std::string& extra = "") {
    return "<effect ID=\"" + id + "\"><name>" + name + "</name><class>Test</class><fragmentFile>" +
           fragment + "</fragmentFile><vertexFile>v.vert</vertexFile>" + extra + "</effect>";
}

// Loads descriptions with a real GL driver from a temporary data tree. Each test owns the effects
// and faders it loaded, and TearDown deletes them.
class Loader : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        // Points every data folder at the temporary tree before the folders are made, so the
        // loader reads only what these tests write.
        DataFolders::SetRoot(tree_.Path());
        for (const char* d : {"/data", "/data/effects", "/data/effects/textures", "/data/faders"})
            ::mkdir((tree_.Path() + d).c_str(), 0755);
        // Both folders get the same shaders, because each description file resolves file names
        // against its own folder.
        for (const std::string& folder :
             {DataFolders::EffectsFolder(), DataFolders::TransitionsFolder()}) {
            WriteAll(folder + "v.vert", kVertex);
            WriteAll(folder + "copy.frag", kCopy);
            WriteAll(folder + "broken.frag", kBroken);
            WriteAll(folder + "fade.frag", kFade);
            WriteAll(folder + "leftonly.frag", kLeftOnly);
        }
        // A 4 by 4 RGB picture that loads. row.png below is 4 by 1, which the loader refuses as
        // one pixel high, and notapng.png holds plain text.
        const std::vector<uint8_t> pixels(4 * 4 * 3, 200);
        tvtest::WritePng(DataFolders::TexturesFolder() + "grey.png", 4, 4, 8, PNG_COLOR_TYPE_RGB,
                         pixels);
        WriteAll(DataFolders::TexturesFolder() + "notapng.png", "text");
        tvtest::WritePng(DataFolders::TexturesFolder() + "row.png", 4, 1, 8, PNG_COLOR_TYPE_RGB,
                         std::vector<uint8_t>(4 * 3, 90));
    }
    void TearDown() override {
        for (QFXEffect* e : effects_) delete e;
        for (QFXEffectFader* f : faders_) delete f;
        // Restores the executable's data root so later tests in the process do not read the
        // removed temporary tree.
        DataFolders::SetRootFromExecutable();
        tvtest::GLTest::TearDown();
    }

    // Wraps the body in a root element, loads it while capturing standard output, and returns that
    // text for the test to search.
    std::string LoadEffects(const std::string& body) {
        const std::string path = DataFolders::EffectsFolder() + "effects.xml";
        WriteAll(path, "<effects>" + body + "</effects>");
        tvtest::StdoutCapture out;
        effects_ = LoadEffectFile(flags_, path);
        return out.Take();
    }

    std::string LoadFaders(const std::string& body) {
        const std::string path = DataFolders::TransitionsFolder() + "faders.xml";
        WriteAll(path, "<faders>" + body + "</faders>");
        tvtest::StdoutCapture out;
        faders_ = LoadFaderFile(flags_, path);
        return out.Take();
    }

    std::vector<EffectId> Ids() const {
        std::vector<EffectId> ids;
        for (QFXEffect* e : effects_) ids.push_back(e->GetId());
        return ids;
    }

    tvtest::TempFolder tree_;
    EffectLoadFlags flags_;
    std::vector<QFXEffect*> effects_;
    std::vector<QFXEffectFader*> faders_;
};

// The middle entry does not compile. The test looks for the driver's 0:4 after the quoted name, so
// the log belongs to that entry, and effectsUnsupported records that something was dropped.
TEST_F(Loader, AShaderBrokenOnLine4IsNamedWithItsFileAndTheRestLoads) {
    const std::string printed =
        LoadEffects(Effect("40400", "Good", "copy.frag") + Effect("40401", "Bad", "broken.frag") +
                    Effect("40402", "AlsoGood", "copy.frag"));
    EXPECT_EQ(Ids(), (std::vector<EffectId>{40400, 40402}));
    const size_t named = printed.find("\"Bad\"");
    ASSERT_NE(named, std::string::npos) << printed;
    EXPECT_NE(printed.find(DataFolders::EffectsFolder() + "broken.frag"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("0:4", named), std::string::npos) << "the driver's log follows:\n"
                                                             << printed;
    EXPECT_TRUE(flags_.effectsUnsupported);
}

// A parse error drops the whole file, not just the broken tag. Row 7 comes from the first line,
// the entry's line, four empty lines, then the bad tag.
TEST_F(Loader, MalformedXmlGivesItsRowAndNothingFromThatFile) {
    const std::string path = DataFolders::EffectsFolder() + "effects.xml";
    WriteAll(path, "<effects>\n" + Effect("40410", "A", "copy.frag") +
                       "\n\n\n\n\n<effect <name>\n</effects>\n");
    tvtest::StdoutCapture out;
    effects_ = LoadEffectFile(flags_, path);
    const std::string printed = out.Take();
    EXPECT_TRUE(effects_.empty());
    EXPECT_NE(printed.find(path + ", row 7"), std::string::npos) << printed;
}

// Type words choose the class. TWO_SOURCE wins over TWO_PASS and AUDIO_LINKED, TWO_PASS with
// AUDIO_LINKED gives the audio two-pass class, and no words give the plain shader effect.
TEST_F(Loader, EachTypeBuildsItsClass) {
    const std::string firstPass =
        "<firstpass><vertexFile>v.vert</vertexFile><fragmentFile>copy.frag</fragmentFile></"
        "firstpass>";
    LoadEffects(
        Effect("40420", "Plain", "copy.frag") +
        Effect("40421", "TwoSource", "copy.frag",
               "<effectType>TWO_SOURCE TWO_PASS AUDIO_LINKED</effectType>" + firstPass) +
        Effect("40422", "AudioTwoPass", "copy.frag",
               "<effectType>TWO_PASS AUDIO_LINKED</effectType>" + firstPass) +
        Effect("40423", "TwoPass", "copy.frag", "<effectType>TWO_PASS</effectType>" + firstPass) +
        Effect("40424", "Audio", "copy.frag", "<effectType>AUDIO_LINKED</effectType>") +
        Effect("40425", "NoFirstPass", "copy.frag", "<effectType>TWO_PASS</effectType>"));
    // 40425 asks for two passes without a firstpass element and is left out.
    ASSERT_EQ(Ids(), (std::vector<EffectId>{40420, 40421, 40422, 40423, 40424}));
    EXPECT_EQ(typeid(*effects_[0]), typeid(QFXShaderEffect));
    EXPECT_EQ(typeid(*effects_[1]), typeid(QFXEffectTwoSource));
    // Every word's bit is kept, on top of the 0x4 and 0x2 that ReadType also gives empty text.
    EXPECT_EQ(effects_[1]->GetType(), 0x4 | 0x2 | 0x8 | 0x80 | 0x100);
    EXPECT_EQ(typeid(*effects_[2]), typeid(QFXShaderEffectAudioTwoPass));
    EXPECT_EQ(typeid(*effects_[3]), typeid(QFXShaderEffectTwoPass));
    EXPECT_EQ(typeid(*effects_[4]), typeid(QFXShaderEffectAudio));
    EXPECT_NE(static_cast<QFXShaderEffectTwoPass*>(effects_[3])->GetFirstPassProgram(), nullptr);
    EXPECT_TRUE(flags_.effectsUnsupported) << "the two-pass entry without a first pass";
}

// A texture lookup count of 2147483647 is above what the driver reports, so the heavy entry is
// replaced by its fallback with the fallback's own id, name and class. The light entry asks little
// and is kept.
TEST_F(Loader, RequirementsAboveTheDriverGiveTheFallback) {
    const std::string fallback =
        "<fallbackEffect ID=\"40431\"><name>Lite</name><class>Weak</class>"
        "<fragmentFile>copy.frag</fragmentFile><vertexFile>v.vert</vertexFile></fallbackEffect>";
    LoadEffects(Effect("40430", "Heavy", "copy.frag",
                       "<requirements><textureLookups>2147483647</textureLookups>" + fallback +
                           "</requirements>") +
                Effect("40432", "Light", "copy.frag",
                       "<requirements><textureLookups>1</textureLookups><vertexInstructions>8"
                       "</vertexInstructions><fragmentInstructions>8</fragmentInstructions>"
                       "</requirements>"));
    ASSERT_EQ(effects_.size(), 2u);
    EXPECT_EQ(effects_[0]->GetId(), 40431u);
    EXPECT_EQ(effects_[0]->GetName(), u"Lite");
    EXPECT_EQ(effects_[0]->GetClass(), u"Weak");
    EXPECT_EQ(effects_[1]->GetName(), u"Light");
}

TEST_F(Loader, WithoutGlslNothingFromFilesLoads) {
    // Makes the capabilities report no GLSL for this test's scope; both loaders then return
    // nothing and set their unsupported flags.
    tvtest::CapsOverride caps;
    caps.Set(GLExtension::ShadingLanguage100, false);
    const std::string printed = LoadEffects(Effect("40440", "A", "copy.frag"));
    EXPECT_TRUE(effects_.empty());
    EXPECT_NE(printed.find("No GLSL"), std::string::npos) << printed;
    LoadFaders(Effect("40441", "F", "fade.frag"));
    EXPECT_TRUE(faders_.empty());
    EXPECT_TRUE(flags_.effectsUnsupported);
    EXPECT_TRUE(flags_.fadersUnsupported);
}

// A texture that fails to load does not drop its effect, so all four load. Only the first has a
// texture name above 0, and each of the others gets a printed line with its reason.
TEST_F(Loader, AnEffectWhoseTextureDoesNotLoadIsKeptWithoutIt) {
    const std::string printed = LoadEffects(
        Effect("40450", "Textured", "copy.frag", "<textureFile>grey.png</textureFile>") +
        Effect("40451", "Broken", "copy.frag", "<textureFile>notapng.png</textureFile>") +
        Effect("40452", "Missing", "copy.frag", "<textureFile>nowhere.png</textureFile>") +
        Effect("40453", "OneRow", "copy.frag", "<textureFile>row.png</textureFile>"));
    EXPECT_EQ(Ids(), (std::vector<EffectId>{40450, 40451, 40452, 40453}));
    EXPECT_GT(static_cast<QFXShaderEffect*>(effects_[0])->GetExternalTexture(), 0);
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"\"Broken\"", "does not start as a PNG file does"},
                   {"\"Missing\"", "does not exist"},
                   {"\"OneRow\"", "is one pixel high"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LE(static_cast<QFXShaderEffect*>(effects_[i + 1])->GetExternalTexture(), 0);
        const size_t at = printed.find(refused[i].name);
        ASSERT_NE(at, std::string::npos) << printed;
        // Takes the output line that starts at the quoted name, so the reason and the outcome are
        // checked on the same line.
        const std::string line = printed.substr(at, printed.find('\n', at) - at);
        EXPECT_NE(line.find(refused[i].reason), std::string::npos) << line;
        EXPECT_NE(line.find("the effect is drawn without it"), std::string::npos) << line;
    }
    // Drawing without a texture still counts as supported.
    EXPECT_FALSE(flags_.effectsUnsupported);
}

// A clone shares the prototype's GL texture. Deleting the prototype leaves it alive, and only
// dropping the last holder deletes it.
TEST_F(Loader, AnExternalTextureLivesWhileAnyHolderDoes) {
    LoadEffects(Effect("40460", "Textured", "copy.frag", "<textureFile>grey.png</textureFile>"));
    ASSERT_EQ(effects_.size(), 1u);
    auto* prototype = static_cast<QFXShaderEffect*>(effects_[0]);
    const GLuint texture = static_cast<GLuint>(prototype->GetExternalTexture());
    ASSERT_TRUE(glIsTexture(texture));
    std::unique_ptr<QFXEffect> clone(prototype->Clone());
    EXPECT_EQ(static_cast<QFXShaderEffect*>(clone.get())->GetExternalTexture(),
              static_cast<int>(texture));
    delete prototype;
    // Cleared so TearDown does not delete the prototype a second time.
    effects_.clear();
    EXPECT_TRUE(glIsTexture(texture));
    clone.reset();
    EXPECT_FALSE(glIsTexture(texture));
}

// The first fader has the transition type 0x200 and its program. The one-sided fader is kept
// without one, and that does not count as unsupported.
TEST_F(Loader, ATransitionProgramWithoutBothPicturesIsKeptWithoutIt) {
    const std::string printed = LoadFaders(Effect("40470", "Fade", "fade.frag") +
                                           Effect("40471", "OneSided", "leftonly.frag"));
    ASSERT_EQ(faders_.size(), 2u);
    EXPECT_EQ(faders_[0]->GetId(), 40470u);
    EXPECT_EQ(faders_[0]->GetType(), 0x200);
    EXPECT_TRUE(static_cast<QFXEffectFaderShader*>(faders_[0])->HasProgram());
    EXPECT_EQ(faders_[1]->GetId(), 40471u);
    EXPECT_FALSE(static_cast<QFXEffectFaderShader*>(faders_[1])->HasProgram());
    EXPECT_NE(printed.find("\"OneSided\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("tex_right\"; it is drawn without its program"), std::string::npos)
        << printed;
    EXPECT_FALSE(flags_.fadersUnsupported) << "the transition is there";
    // Deleted here because the next LoadFaders call overwrites faders_, and TearDown would never
    // see these.
    for (QFXEffectFader* f : faders_) delete f;
    // A shader that does not compile leaves no fader at all, and fadersUnsupported is set.
    LoadFaders(Effect("40472", "Broken", "broken.frag"));
    EXPECT_TRUE(faders_.empty());
    EXPECT_TRUE(flags_.fadersUnsupported);
}

// LoadAll reads effects.xml, audioeffects.xml and faders.xml. The audio file's entry comes right
// after the effects file's, both before the built-in crossfade. The file's fader comes after the
// crossfade, last of all.
TEST_F(Loader, TheLibraryListsFileEntriesAfterTheBuiltInOnesOfTheirKind) {
    WriteAll(DataFolders::EffectsFolder() + "effects.xml",
             "<e>" + Effect("40480", "E", "copy.frag") + "</e>");
    WriteAll(DataFolders::EffectsFolder() + "audioeffects.xml",
             "<e>" + Effect("40481", "A", "copy.frag", "<effectType>AUDIO_LINKED</effectType>") +
                 "</e>");
    WriteAll(DataFolders::TransitionsFolder() + "faders.xml",
             "<f>" + Effect("40482", "F", "fade.frag") + "</f>");
    EffectLibrary* library = EffectLibrary::GetInstance();
    library->LoadAll();
    std::vector<EffectId> ids;
    for (const auto& e : library->Prototypes()) ids.push_back(e->GetId());
    // Index of an id in the list, or the list's size when it is absent; the ASSERT_LT lines check
    // presence before the comparisons use these indices.
    const auto at = [&ids](EffectId id) {
        return std::find(ids.begin(), ids.end(), id) - ids.begin();
    };
    ASSERT_LT(at(40480), static_cast<long>(ids.size()));
    EXPECT_EQ(at(40481), at(40480) + 1);
    ASSERT_LT(at(40482), static_cast<long>(ids.size()));
    EXPECT_LT(at(40481), at(EffectIds::kCrossfade));
    EXPECT_GT(at(40482), at(EffectIds::kCrossfade));
    EXPECT_EQ(ids.back(), 40482u);
    // The singleton is destroyed before TearDown resets the data root.
    EffectLibrary::DestroyInstance();
}

// Failures stay local. The malformed effects.xml loses its entries and the broken shader loses
// only its own entry, while the good audio and fader entries still load.
TEST_F(Loader, ABrokenFileOrShaderLeavesTheRestOfTheCatalogueLoading) {
    WriteAll(
        DataFolders::EffectsFolder() + "effects.xml",
        "<e>\n" + Effect("40490", "E", "copy.frag") + "\n\n\n\n\n<effect ID=\"1\" <name>\n</e>\n");
    WriteAll(
        DataFolders::EffectsFolder() + "audioeffects.xml",
        "<e>" + Effect("40491", "Bad", "broken.frag") + Effect("40492", "A", "copy.frag") + "</e>");
    WriteAll(DataFolders::TransitionsFolder() + "faders.xml",
             "<f>" + Effect("40493", "F", "fade.frag") + "</f>");
    EffectLibrary* library = EffectLibrary::GetInstance();
    tvtest::StdoutCapture out;
    library->LoadAll();
    const std::string printed = out.Take();
    std::vector<EffectId> ids;
    for (const auto& e : library->Prototypes()) ids.push_back(e->GetId());
    for (EffectId id : {40490u, 40491u})
        EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    for (EffectId id : {40492u, 40493u})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_NE(printed.find(DataFolders::EffectsFolder() + "effects.xml, row 7"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find(DataFolders::EffectsFolder() + "broken.frag"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("0:4"), std::string::npos) << printed;
    EffectLibrary::DestroyInstance();
}

}  // namespace
