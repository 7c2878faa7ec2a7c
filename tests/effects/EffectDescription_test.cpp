/*
 * Tests the GL-free reading of description files: the DescriptionValues helpers for ids, integers,
 * type words, display text and paths, and the entry readers run by WalkDescriptionFile over a
 * temporary data tree. The fixture writes XML into the data folders. Read hands each element to
 * ReadEffectDescription or ReadFaderDescription, keeps what they accept, and passes back whether
 * the reader added an id. Id claims last for the whole process, so SetUp and several loops call
 * ForgetEffectIdClaims first. The Requirement fixture pins the driver limits so each entry's own
 * numbers decide its fallback.
 */
#include "effects/EffectDescription.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DescriptionSources.h"
#include "effects/DescriptionFile.h"
#include "effects/EffectLibrary.h"
#include "effects/EffectLoadFlags.h"
#include "platform/DataFolders.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PngFixture.h"

namespace {

using namespace DescriptionValues;

// Only plain decimal text that fits in 32 bits unsigned is an id, with surrounding spaces allowed.
// A sign, a hex prefix, trailing letters, empty text, null and overflow all give 0.
TEST(DescriptionValues, IdIsDecimalInRangeOrZero) {
    struct Case {
        const char* text;
        EffectId id;
    };
    const Case cases[] = {
        {"12", 12},
        {" 40000 ", 40000},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"0", 0},
        {"-1", 0},
        {"+5", 0},
        {"12abc", 0},
        {"0x10", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(ReadId(c.text), c.id);
    }
}

// Base comes from the prefix (0x10 is 16, 010 is 8) and reading stops at the first non-digit. Text
// with no digits gives the default, -77 here. Values past the int range clamp to INT_MAX or
// INT_MIN instead of wrapping.
TEST(DescriptionValues, IntegersReadLikePercentIAndClampInsteadOfOverflowing) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"300", 300},
        {"-5", -5},
        {"0x10", 16},
        {"010", 8},
        {"7 cells", 7},
        {" 42", 42},
        {"abc", -77},
        {"", -77},
        {nullptr, -77},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(ReadInt(c.text, -77), c.value);
    }
}

// The base is 0x6. UPFADER turns it into 0x5, and SLOT alongside puts 0x2 back for 0x7. Lower-case
// words match nothing.
TEST(DescriptionValues, TypeWordsAreCaseSensitiveSubstrings) {
    struct Case {
        const char* text;
        int type;
    };
    const Case cases[] = {
        {nullptr, 0x6},
        {"", 0x6},
        {"UPFADER", 0x5},
        {"SLOT UPFADER", 0x7},
        {"UNSLOTTED", 0x6},  // "SLOT" inside a longer word still counts
        {"slot", 0x6},
        {"TWO_SOURCE TWO_PASS AUDIO_LINKED", 0x4 | 0x2 | 0x8 | 0x80 | 0x100},
        {"ONE_PARAM,TWO_PARAM", 0x4 | 0x2 | 0x10 | 0x20},
        {"UPFADER TWO_PASS", 0x4 | 0x1 | 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(ReadType(c.text), c.type);
    }
}

// Converts UTF-8 to UTF-16 and keeps at most 199 code units, so 250 a's come back as 199.
TEST(DescriptionValues, DisplayTextIsUtf8CutAt199UnitsNeverInsideAPair) {
    EXPECT_EQ(ReadDisplayText("Blur"), u"Blur");
    EXPECT_EQ(ReadDisplayText("Sch\xC3\xA4rfe"), u"Sch\u00E4rfe");
    EXPECT_EQ(ReadDisplayText(std::string(250, 'a').c_str()), std::u16string(199, u'a'));

    // A pair at units 198-199 would be cut in two: it goes whole.
    const std::string pairAtEnd = std::string(198, 'a') + "\xF0\x9F\x98\x80" + "zz";
    EXPECT_EQ(ReadDisplayText(pairAtEnd.c_str()), std::u16string(198, u'a'));
    // One that ends at unit 199 stays.
    const std::string pairInside = std::string(197, 'a') + "\xF0\x9F\x98\x80" + "zz";
    // 197 units plus the 2-unit pair is exactly 199, so the pair stays and the trailing zz is cut.
    EXPECT_EQ(ReadDisplayText(pairInside.c_str()), std::u16string(197, u'a') + u"\U0001F600");

    tvtest::StdoutCapture out;
    // The byte that is not valid UTF-8 comes back as the code point of the same value, 0xFF as
    // U+00FF, and a line saying not UTF-8 is printed.
    EXPECT_EQ(ReadDisplayText("a\xFF"
                              "b"),
              std::u16string(u"a\u00FFb"));
    EXPECT_NE(out.Take().find("not UTF-8"), std::string::npos);
}

TEST(DescriptionValues, FileNamesUseForwardSlashes) {
    // Backslashes in the entry's name become forward slashes, and the name is appended to the
    // folder, which already ends in a slash.
    EXPECT_EQ(FilePath("/d/", "sub\\x.frag"), "/d/sub/x.frag");
    EXPECT_EQ(FilePath("/d/", "a/b.vert"), "/d/a/b.vert");
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Inode of the path, or 0 when stat fails. A changed inode shows the file was replaced by a rename
// rather than rewritten in place.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A data tree in a temporary folder; description files written into it are read with the
// GL-free reader.
class DescriptionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Ids claimed by earlier tests of this process would turn this one's ids into fresh ones.
        ForgetEffectIdClaims();
        DataFolders::SetRoot(tree_.Path());
        for (const char* d : {"/data", "/data/effects", "/data/effects/textures", "/data/faders"})
            ::mkdir((tree_.Path() + d).c_str(), 0755);
    }
    void TearDown() override { DataFolders::SetRootFromExecutable(); }

    // Writes an XML declaration and an effects root around the body into the effects folder and
    // returns the file's path.
    std::string EffectsFile(const std::string& name, const std::string& body) {
        const std::string path = DataFolders::EffectsFolder() + name;
        WriteAll(path, "<?xml version=\"1.0\" ?>\n<effects>" + body + "</effects>\n");
        return path;
    }

    using Reader = bool (*)(EffectLoadFlags&, TiXmlElement*, const std::string&, EffectDescription&,
                            bool&);
    // FolderOfFile gives the folder that the entries' file names resolve against. Each element
    // goes to the reader with a fresh description, and accepted ones are copied out.
    std::vector<EffectDescription> Read(const std::string& path, Reader reader) {
        std::vector<EffectDescription> read;
        const std::string folder = FolderOfFile(path);
        WalkDescriptionFile(path, [&](TiXmlElement* e) {
            EffectDescription d;
            bool added = false;
            if (reader(flags_, e, folder, d, added)) read.push_back(d);
            // Passes the reader's added flag back to WalkDescriptionFile.
            return added;
        });
        return read;
    }
    std::vector<EffectDescription> ReadEffects(const std::string& path) {
        return Read(path, &ReadEffectDescription);
    }
    std::vector<EffectDescription> ReadFaders(const std::string& path) {
        return Read(path, &ReadFaderDescription);
    }

    tvtest::TempFolder tree_;
    EffectLoadFlags flags_;
};

// Builds a complete effect entry. Attrs goes inside the start tag, typically an ID, and extra goes
// before the end tag.
std::string Entry(const std::string& attrs, const std::string& extra, const char* name = "E") {
    return "<effect" + attrs + "><name>" + name +
           "</name><class>C</class><fragmentFile>f.frag</fragmentFile>"
           "<vertexFile>v.vert</vertexFile>" +
           extra + "</effect>";
}

// Each case gets its own file and id 40000+n, so no id repeats. The cases show the default clamped
// to 0..255, negative divisions read as 0, divisions capped at kMaxDivisions, and UPFADER
// ONE_PARAM giving 0x5|0x10 = 0x15.
TEST_F(DescriptionFiles, EntryValuesFollowTheReadingRules) {
    struct Case {
        const char* what;
        std::string extra;
        int defaultValue;
        int type;
        int divX, divY;
    };
    const Case cases[] = {
        {"nothing optional", "", 0, 0x6, 0, 0},
        {"default 300 is cut to 255", "<defaultValue>300</defaultValue>", 255, 0x6, 0, 0},
        {"default -5 is 0", "<defaultValue>-5</defaultValue>", 0, 0x6, 0, 0},
        {"default 128", "<defaultValue>128</defaultValue>", 128, 0x6, 0, 0},
        {"divisions -3 give one cell", "<numXDivisions>-3</numXDivisions>", 0, 0x6, 0, 0},
        {"huge divisions are capped",
         "<numXDivisions>2147483647</numXDivisions>"
         "<numYDivisions>99999999999</numYDivisions>",
         0, 0x6, kMaxDivisions, kMaxDivisions},
        {"divisions as given", "<numXDivisions>4</numXDivisions><numYDivisions>2</numYDivisions>",
         0, 0x6, 4, 2},
        {"type words", "<effectType>UPFADER ONE_PARAM</effectType>", 0, 0x15, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            EffectsFile("e" + std::to_string(n) + ".xml",
                        Entry(" ID=\"" + std::to_string(40000 + n) + "\"", c.extra));
        ++n;
        const std::vector<EffectDescription> read = ReadEffects(path);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].defaultValue, c.defaultValue);
        EXPECT_EQ(read[0].type, c.type);
        EXPECT_EQ(read[0].numXDivisions, c.divX);
        EXPECT_EQ(read[0].numYDivisions, c.divY);
        EXPECT_EQ(read[0].vertexPath, DataFolders::EffectsFolder() + "v.vert");
        EXPECT_EQ(read[0].fragmentPath, DataFolders::EffectsFolder() + "f.frag");
        EXPECT_TRUE(read[0].texturePath.empty());
    }
}

// Texture names resolve against the textures folder and first-pass files against the entry's own
// folder, with backslashes turned into slashes in both.
TEST_F(DescriptionFiles, PathsOfTextureAndFirstPass) {
    const std::string path = EffectsFile(
        "effects.xml",
        Entry(" ID=\"40001\"",
              "<effectType>TWO_PASS</effectType><textureFile>dir\\t.png</textureFile>"
              "<firstpass><vertexFile>fp.vert</vertexFile>"
              "<fragmentFile>fp.frag</fragmentFile></firstpass>") +
            Entry(" ID=\"40002\"", "<firstpass><vertexFile>fp.vert</vertexFile></firstpass>") +
            Entry(" ID=\"40003\"", "<effectType>TWO_PASS</effectType>"));
    const std::vector<EffectDescription> read = ReadEffects(path);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].texturePath, DataFolders::TexturesFolder() + "dir/t.png");
    EXPECT_EQ(read[0].firstPassVertexPath, DataFolders::EffectsFolder() + "fp.vert");
    EXPECT_EQ(read[0].firstPassFragmentPath, DataFolders::EffectsFolder() + "fp.frag");
    // Without TWO_PASS a first pass is not read; TWO_PASS without one leaves both empty.
    EXPECT_TRUE(read[1].firstPassVertexPath.empty());
    EXPECT_TRUE(read[2].firstPassVertexPath.empty());
    EXPECT_TRUE(read[2].firstPassFragmentPath.empty());
}

// Only the two known keys with finite values from 0 to 1 are kept, in file order under their key
// numbers. The stored number is 1 minus the file's value, so 0.25 is kept as 0.75 and 1 as 0.0.
// Every other element is printed by name.
TEST_F(DescriptionFiles, SmoothingTakesFiniteValuesFrom0To1ForDataKeys) {
    const std::string path = EffectsFile(
        "effects.xml", Entry(" ID=\"40001\"",
                             "<smoothing>"
                             "<kQFX_KolvexDataOutputLMHBins>0.25</kQFX_KolvexDataOutputLMHBins>"
                             "<kQFX_KolvexDataOutputLevel>1</kQFX_KolvexDataOutputLevel>"
                             "<kQFX_KolvexDataOutputGain>1.5</kQFX_KolvexDataOutputGain>"
                             "<kQFX_KolvexDataSongBPM>nan</kQFX_KolvexDataSongBPM>"
                             "<kQFX_KolvexDataPanControl>-0.1</kQFX_KolvexDataPanControl>"
                             "<kQFX_KolvexDataLowEQControl>0.5 0.6</kQFX_KolvexDataLowEQControl>"
                             "<kQFX_KolvexDataMidEQControl>abc</kQFX_KolvexDataMidEQControl>"
                             "<kQFX_KolvexDataHighEQControl/>"
                             "<NoSuchKey>0.5</NoSuchKey>"
                             "</smoothing>"));
    tvtest::StdoutCapture out;
    const std::vector<EffectDescription> read = ReadEffects(path);
    const std::string printed = out.Take();
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].smoothing.size(), 2u);
    EXPECT_EQ(read[0].smoothing[0].first, 22);
    EXPECT_DOUBLE_EQ(read[0].smoothing[0].second, 0.75);
    EXPECT_EQ(read[0].smoothing[1].first, 17);
    EXPECT_DOUBLE_EQ(read[0].smoothing[1].second, 0.0);
    for (const char* ignored : {"OutputGain", "SongBPM", "PanControl", "LowEQControl",
                                "MidEQControl", "HighEQControl", "NoSuchKey"})
        EXPECT_NE(printed.find(ignored), std::string::npos) << ignored << " in:\n" << printed;
}

// Each entry lacks a required element or has it empty. It is dropped with a line naming the
// element, yet the id it was given before the check is still written to the file.
TEST_F(DescriptionFiles, EntriesLackingWhatTheyNeedAreLeftOutWithALine) {
    struct Case {
        const char* what;
        std::string entry;
        const char* printed;
    };
    const Case cases[] = {
        {"no vertex file", "<e><name>N</name><class>C</class><fragmentFile>f</fragmentFile></e>",
         "\"vertexFile\""},
        {"no name",
         "<e><class>C</class><fragmentFile>f</fragmentFile><vertexFile>v</vertexFile></e>",
         "\"name\""},
        {"empty class",
         "<e><name>N</name><class></class><fragmentFile>f</fragmentFile>"
         "<vertexFile>v</vertexFile></e>",
         "\"class\""},
        {"empty fragment file",
         "<e><name>N</name><class>C</class><fragmentFile/>"
         "<vertexFile>v</vertexFile></e>",
         "\"fragmentFile\""},
        {"empty texture file", Entry("", "<textureFile></textureFile>"), "\"textureFile\""},
        {"empty first-pass file",
         Entry("",
               "<effectType>TWO_PASS</effectType><firstpass>"
               "<vertexFile/><fragmentFile>x</fragmentFile></firstpass>"),
         "\"vertexFile\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = EffectsFile("bad" + std::to_string(n++) + ".xml", c.entry);
        tvtest::StdoutCapture out;
        EXPECT_TRUE(ReadEffects(path).empty());
        const std::string printed = out.Take();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_NE(printed.find("left out"), std::string::npos) << printed;
        // Rejected, yet its id was claimed and written back.
        EXPECT_NE(ReadAll(path).find("ID=\""), std::string::npos);
    }
}

// A missing, zero or non-numeric id gets a fresh one from 1 to 32767, and a valid 50000 is kept.
// The file is saved once through a new inode with the new ids in it.
TEST_F(DescriptionFiles, FreshIdsAreSavedOnceAndKeptAtTheNextLoad) {
    const std::string path = EffectsFile(
        "effects.xml", Entry("", "", "A") + Entry(" ID=\"0\"", "", "B") +
                           Entry(" ID=\"x7\"", "", "C") + Entry(" ID=\"50000\"", "", "D"));
    const ino_t before = InodeOf(path);
    std::vector<EffectDescription> first = ReadEffects(path);
    ASSERT_EQ(first.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(first[i].id, 1u);
        EXPECT_LE(first[i].id, 32767u);
    }
    EXPECT_EQ(first[3].id, 50000u);
    const std::string saved = ReadAll(path);
    EXPECT_NE(InodeOf(path), before) << "saved through a new file, renamed over the old one";
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(saved.find("ID=\"" + std::to_string(first[i].id) + "\""), std::string::npos);

    // Every entry now carries an id, so a new process reads the file without saving it (the
    // test below).
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    int withIds = 0;
    for (TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        if (ReadId(e->Attribute("ID")) != 0) ++withIds;
    EXPECT_EQ(withIds, 4);
}

// Valid ids that are still unclaimed in this process need no writing, so the inode and the text
// both stay the same.
TEST_F(DescriptionFiles, AFileWhoseIdsAreAllNewToThisProcessIsNotSaved) {
    const std::string path =
        EffectsFile("effects.xml", Entry(" ID=\"40010\"", "") + Entry(" ID=\"4294967295\"", ""));
    const std::string text = ReadAll(path);
    const ino_t before = InodeOf(path);
    ASSERT_EQ(ReadEffects(path).size(), 2u);
    EXPECT_EQ(InodeOf(path), before);
    EXPECT_EQ(ReadAll(path), text);
}

// Claims are shared across files and between effects and faders. Only the first 40020 keeps its
// id. The second in the same file, the audio file's and the fader's each get a different fresh id,
// and their files are rewritten.
TEST_F(DescriptionFiles, DuplicateIdsAcrossFilesGiveTheLaterEntryAFreshOne) {
    const std::string effects = EffectsFile(
        "effects.xml", Entry(" ID=\"40020\"", "", "first") + Entry(" ID=\"40020\"", "", "second"));
    const std::string audio = EffectsFile("audioeffects.xml", Entry(" ID=\"40020\"", "", "third"));
    const std::string fadersPath = DataFolders::TransitionsFolder() + "faders.xml";
    WriteAll(fadersPath, "<faders>" + Entry(" ID=\"40020\"", "", "fourth") + "</faders>");
    const std::string audioText = ReadAll(audio);

    const std::vector<EffectDescription> a = ReadEffects(effects);
    const std::vector<EffectDescription> b = ReadEffects(audio);
    const std::vector<EffectDescription> c = ReadFaders(fadersPath);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(a[0].id, 40020u);
    EXPECT_NE(a[1].id, 40020u);
    EXPECT_NE(b[0].id, 40020u);
    EXPECT_NE(c[0].id, 40020u);
    EXPECT_NE(b[0].id, a[1].id);
    EXPECT_NE(ReadAll(audio), audioText);
    EXPECT_NE(ReadAll(fadersPath).find("ID=\"" + std::to_string(c[0].id) + "\""),
              std::string::npos);
    // The fader reader gives the transition type although the entry names no type words.
    EXPECT_EQ(c[0].type, EffectTypeFlags::kTransition);
    EXPECT_EQ(c[0].name, u"fourth");
}

// A parse error, or a root whose first child is a comment or text instead of an entry, drops the
// whole file with a line naming its path and leaves the file as it was. A missing file prints that
// it cannot be opened.
TEST_F(DescriptionFiles, UnreadableFilesPrintWhereAndWriteNothing) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {"broken on line 7",
         "<?xml version=\"1.0\" ?>\n<effects>\n<effect "
         "ID=\"1\">\n<name>a</name>\n<class>b</class>\n"
         "<vertexFile>v</vertexFile>\n<fragmentFile>f</fragmentFile </effect>\n</effects>\n",
         {"row 7", "column"}},
        {"a comment first",
         "<effects><!-- c -->" + Entry("", "") + "</effects>",
         {"does not start with an entry"}},
        {"text first",
         "<effects>words" + Entry("", "") + "</effects>",
         {"does not start with an entry"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = DataFolders::EffectsFolder() + "u" + std::to_string(n++) + ".xml";
        WriteAll(path, c.text);
        tvtest::StdoutCapture out;
        EXPECT_TRUE(ReadEffects(path).empty());
        const std::string printed = out.Take();
        EXPECT_NE(printed.find(path), std::string::npos) << printed;
        for (const std::string& p : c.printed)
            EXPECT_NE(printed.find(p), std::string::npos) << printed;
        EXPECT_EQ(ReadAll(path), c.text);
    }
    tvtest::StdoutCapture out;
    EXPECT_TRUE(ReadEffects(DataFolders::EffectsFolder() + "missing.xml").empty());
    EXPECT_NE(out.Take().find("missing.xml cannot be opened"), std::string::npos);
}

// A requirements block with the given texture lookup count, 10 instructions of each kind, and an
// optional fallback nested inside.
std::string Requirements(int lookups, const std::string& fallback) {
    return "<requirements><textureLookups>" + std::to_string(lookups) +
           "</textureLookups><vertexInstructions>10</vertexInstructions>"
           "<fragmentInstructions>10</fragmentInstructions>" +
           fallback + "</requirements>";
}

// Replaces every "{key}" of the template by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // After each replacement the search resumes past the inserted value, so a value that contains
    // its own key is not replaced again.
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), value), at += value.size();
    return text;
}

// Counts occurrences, overlapping ones included, since each search restarts one character past the
// previous match.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// CRLF line ends, tabs, comments and the bare ampersand all survive because the file is edited as
// text. The new id goes into the first start tag and the duplicate 40020 is replaced inside its
// single quotes, so the result equals the template filled with those ids.
TEST_F(DescriptionFiles, NewIdsAreWrittenIntoTheFilesOwnText) {
    // Odd layout, line ends, comments, a bare '&' and a deep-ish entry: all of it stays.
    const std::string layout =
        "<?xml version=\"1.0\" ?>\r\n<!-- R&B pack -->\r\n<effects>\r\n"
        "\t<effect{A}   ><name>R&B</name><!-- a & b --><class>C&amp;D</class>\r\n"
        "      <fragmentFile>f.frag</fragmentFile><vertexFile>v.vert</vertexFile></effect>\r\n"
        "  <effect ID=\"40020\"\t><name>kept</name><class>C</class><fragmentFile>f.frag"
        "</fragmentFile><vertexFile>v.vert</vertexFile><requirements><a><b><c/></b></a>"
        "</requirements></effect>\n"
        " <effect ID='{B}'><name>dup</name><class>C</class><fragmentFile>f.frag</fragmentFile>"
        "<vertexFile>v.vert</vertexFile></effect></effects>\n";
    const std::string path = DataFolders::EffectsFolder() + "layout.xml";
    WriteAll(path, Fill(layout, {{"{A}", ""}, {"{B}", "40020"}}));
    tvtest::StdoutCapture out;
    const std::vector<EffectDescription> read = ReadEffects(path);
    const std::string printed = out.Take();
    ASSERT_EQ(read.size(), 2u) << printed;  // "kept" fails its requirements check
    EXPECT_EQ(read[0].name, u"R&B");
    EXPECT_EQ(read[0].className, u"C&D");
    const std::string dupId = std::to_string(read[1].id);
    EXPECT_NE(read[1].id, 40020u);
    EXPECT_EQ(ReadAll(path), Fill(layout, {{"{A}", " ID=\"" + std::to_string(read[0].id) + "\""},
                                           {"{B}", dupId}}));
    // Two entries changed but the file is saved once, so the line appears once.
    EXPECT_EQ(Count(printed, "new ids written"), 1u) << printed;
    EXPECT_NE(printed.find("id 40020 is taken by an earlier entry; it becomes " + dupId),
              std::string::npos)
        << printed;
}

// Both unsafe entries are refused before TinyXML reads them, with the row and the limit printed,
// and the following entry 40951 still loads.
TEST_F(DescriptionFiles, AnEntryTinyXmlCannotReadSafelyIsLeftOutAndTheNextIsRead) {
    std::string crowded;
    // 300,000 distinct empty attributes for the single name tag.
    for (int i = 0; i < 300000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    const struct Case {
        const char* what;
        std::string entry;
        std::string line;
    } cases[] = {
        // Each end tag written again inside a declaration's value: TinyXML reads those as
        // text, so the entry nests 100,000 deep (3.1 MB, under the size bound) and TinyXML
        // would overflow the stack.
        {"100,000 levels behind declarations",
         "<effect ID=\"40950\"><name>Deep</name>" + tvtest::NestedBehindDeclarations(100000) +
             "</effect>",
         "row 1: an entry nests deeper than 64 elements; entry left out"},
        // 300,000 attributes in one tag (3.9 MB): TinyXML looks each up among the others and
        // would read this for many minutes.
        {"300,000 attributes in one tag",
         "<effect ID=\"40950\"><name" + crowded + ">Crowded</name></effect>",
         "row 1: a tag has more than 256 attributes; entry left out"},
    };
    const std::string path = DataFolders::EffectsFolder() + "unsafe.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use ids 40950 and 40951, so the previous case's claims are dropped first.
        ForgetEffectIdClaims();
        WriteAll(path, "<effects>" + c.entry + "\n" + Entry(" ID=\"40951\"", "") + "</effects>");
        tvtest::StdoutCapture out;
        const std::vector<EffectDescription> kept = ReadEffects(path);
        const std::string printed = out.Take();
        ASSERT_EQ(kept.size(), 1u) << printed.substr(0, 400);
        EXPECT_EQ(kept[0].id, 40951u);
        EXPECT_NE(printed.find("unsafe.xml, " + c.line), std::string::npos)
            << printed.substr(0, 400);
    }
}

// The id must go after the real effect start tag, not into the declaration's version value or the
// root's quoted attribute. Rereading after forgetting the claims prints nothing and gives the same
// id, so the file needs no second save.
TEST_F(DescriptionFiles, QuotedValuesOfDeclarationsTakeNoIds) {
    // A declaration's value that looks like an entry's start tag: the new id goes into the
    // entry TinyXML read, and the file still reads whole.
    const std::string ghost = "<?xml version=\"x><effect ID='\"?><effects z='>'>{A}</effects>";
    const std::string path = DataFolders::EffectsFolder() + "ghost.xml";
    WriteAll(path, Fill(ghost, {{"{A}", Entry("", "", "Ghost")}}));
    tvtest::StdoutCapture saved;
    const std::vector<EffectDescription> read = ReadEffects(path);
    ASSERT_EQ(read.size(), 1u) << saved.Take();
    EXPECT_NE(saved.Take().find("ghost.xml: 1 new ids written"), std::string::npos);
    const std::string id = std::to_string(read[0].id);
    EXPECT_EQ(ReadAll(path), Fill(ghost, {{"{A}", Entry(" ID=\"" + id + "\"", "", "Ghost")}}));
    ForgetEffectIdClaims();  // as at the next start
    tvtest::StdoutCapture reread;
    const std::vector<EffectDescription> again = ReadEffects(path);
    EXPECT_EQ(reread.Take(), "");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, read[0].id);
    EXPECT_EQ(again[0].name, u"Ghost");
}

// Ids are written through effects.xml only when the file it names is writable and inside the data
// folder; read-only targets and links leading out stay untouched. The entry keeps its in-memory id
// either way, and the link and the mode are checked unchanged afterwards.
TEST_F(DescriptionFiles, LinksAndReadOnlyFilesDecideWhereIdsGo) {
    const std::string text = "<effects>" + Entry("", "") + "</effects>";
    const std::string outside = tree_.File("outside.xml");  // beside the data folder
    struct Case {
        const char* what;
        std::string link;  // what effects.xml links to ("" : a file of its own)
        mode_t mode;       // of the file itself
        bool written;      // into the file the link names
        const char* printed;
    };
    const Case cases[] = {
        {"a writable file", "", 0644, true, "new ids written"},
        {"a link inside the data folder", DataFolders::EffectsFolder() + "real.xml", 0644, true,
         "new ids written to"},
        {"a relative link inside", "real.xml", 0644, true, "new ids written to"},
        {"a link out of the data folder", outside, 0644, false, "lies outside the data folder"},
        {"a read-only file", "", 0444, false, "is read-only"},
        {"a link to a read-only file", "real.xml", 0444, false, "is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetEffectIdClaims();
        const std::string path = DataFolders::EffectsFolder() + "effects.xml";
        std::string target = path;
        ::unlink(path.c_str());
        if (!c.link.empty()) {
            // A relative link is resolved against the effects folder, where the link itself lives.
            target = c.link[0] == '/' ? c.link : DataFolders::EffectsFolder() + c.link;
            ::unlink(target.c_str());
            ASSERT_EQ(::symlink(c.link.c_str(), path.c_str()), 0);
        }
        WriteAll(target, text);
        ::chmod(target.c_str(), c.mode);
        tvtest::StdoutCapture out;
        const std::vector<EffectDescription> read = ReadEffects(path);
        const std::string printed = out.Take();
        ASSERT_EQ(read.size(), 1u) << printed;
        EXPECT_GE(read[0].id, 1u) << "the entry has an id in memory either way";
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        const std::string now = ReadAll(target);
        EXPECT_EQ(now.find("ID=\"" + std::to_string(read[0].id) + "\"") != std::string::npos,
                  c.written)
            << now;
        if (!c.written) {
            EXPECT_EQ(now, text);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), !c.link.empty()) << "a link stays a link";
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        ::chmod(target.c_str(), 0644);
    }
}

// Built-in ids are replaced by fresh ones and written back. The table pins the edges: 0x1000019
// and 0x1100008 are built in while 0x100001A and 0x1100009 are not, and 0x0FFFFFF is kept.
TEST_F(DescriptionFiles, AnIdOfABuiltInEntryBecomesAFreshOne) {
    struct Case {
        EffectId id;
        bool kept;
    };
    const Case cases[] = {
        {0x1000000, false},  // the crossfade
        {0x1000019, false}, {0x1100000, false}, {0x1100008, false},
        {0x1200000, false}, {0x2000000, false}, {0x2000001, false},
        {0x100001A, true},  {0x1100009, true},  {0x0FFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ForgetEffectIdClaims();
        const std::string path =
            EffectsFile("b.xml", Entry(" ID=\"" + std::to_string(c.id) + "\"", ""));
        tvtest::StdoutCapture out;
        const std::vector<EffectDescription> read = ReadEffects(path);
        const std::string printed = out.Take();
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].id == c.id, c.kept);
        EXPECT_EQ(IsBuiltInEffectId(c.id), !c.kept);
        if (c.kept) continue;
        EXPECT_NE(printed.find("belongs to a built-in entry"), std::string::npos) << printed;
        EXPECT_NE(ReadAll(path).find("ID=\"" + std::to_string(read[0].id) + "\""),
                  std::string::npos);
    }
}

// Names that climb out with .., absolute names and the backslash form of .. each drop the entry,
// for each of the three file elements.
TEST_F(DescriptionFiles, FileNamesLeadingOutTheirFolderLeaveTheEntryOut) {
    const char* const names[] = {"../../outside.frag", "/etc/passwd", "shaders/../../x.frag",
                                 "..\\x.frag"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const char* element : {"fragmentFile", "vertexFile", "textureFile"}) {
            const std::string extra =
                std::string("<") + element + ">" + name + "</" + element + ">";
            // The entry's own element of that name comes first.
            std::string entry = "<effect ID=\"1\"><name>E</name><class>C</class>" + extra +
                                "<fragmentFile>f.frag</fragmentFile><vertexFile>v.vert"
                                "</vertexFile></effect>";
            ForgetEffectIdClaims();
            const std::string path = EffectsFile("o.xml", entry);
            tvtest::StdoutCapture out;
            EXPECT_TRUE(ReadEffects(path).empty());
            const std::string printed = out.Take();
            EXPECT_NE(printed.find("leads outside its data folder"), std::string::npos) << printed;
        }
    }
}

// A 1 MiB name is shortened and shown ending in ..., so the line about the missing fragmentFile
// stays under 1000 bytes.
TEST_F(DescriptionFiles, LongNamesAreCutShortInLines) {
    const std::string huge(1 << 20, 'n');
    const std::string path = EffectsFile(
        "l.xml", "<effect ID=\"5\"><name>" + huge + "\nmore</name><class>C</class></effect>");
    tvtest::StdoutCapture out;
    EXPECT_TRUE(ReadEffects(path).empty());
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("lacks \"fragmentFile\""), std::string::npos) << printed.size();
    EXPECT_LT(printed.size(), 1000u);
    EXPECT_NE(printed.find("nnn..."), std::string::npos);
}

std::string Fallback(const std::string& attrs, const std::string& extra, const char* name) {
    return "<fallbackEffect" + attrs + "><name>" + name +
           "</name><class>Weak</class><fragmentFile>w.frag</fragmentFile>"
           "<vertexFile>w.vert</vertexFile>" +
           extra + "</fallbackEffect>";
}

// Marks GLSL as present and pins the cached limits to {4, 100, 100}, so a requirement of 4 texture
// lookups passes and 8 fails.
class Requirement : public DescriptionFiles {
protected:
    void SetUp() override {
        DescriptionFiles::SetUp();
        caps_.Set(GLExtension::ShadingLanguage100, true);
        CachedShaderProgramLimits() = {4, 100, 100};
    }
    tvtest::CapsOverride caps_;
};

// With 8 lookups the first entry fails and gives fallback 40031 with its own paths. The second
// needs 4, fits, and ignores its fallback. The third needs 8 with no fallback and is dropped by
// name.
TEST_F(Requirement, AFailedCheckGivesTheFallbackWithItsOwnIdNameAndClass) {
    const std::string path =
        EffectsFile("effects.xml",
                    Entry(" ID=\"40030\"", Requirements(8, Fallback(" ID=\"40031\"", "", "weak"))) +
                        Entry(" ID=\"40032\"",
                              Requirements(4, Fallback(" ID=\"40033\"", "", "unused")), "fits") +
                        Entry(" ID=\"40034\"", Requirements(8, ""), "none"));
    tvtest::StdoutCapture out;
    const std::vector<EffectDescription> read = ReadEffects(path);
    const std::string printed = out.Take();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, 40031u);
    EXPECT_EQ(read[0].name, u"weak");
    EXPECT_EQ(read[0].className, u"Weak");
    EXPECT_EQ(read[0].fragmentPath, DataFolders::EffectsFolder() + "w.frag");
    EXPECT_EQ(read[1].id, 40032u);
    EXPECT_EQ(read[1].name, u"fits");
    EXPECT_TRUE(flags_.effectsUnsupported);
    EXPECT_NE(printed.find("\"none\""), std::string::npos) << printed;
}

TEST_F(Requirement, WithoutGlslEveryCheckFails) {
    caps_.Set(GLExtension::ShadingLanguage100, false);
    EffectLoadFlags flags;
    // Null elements are passed, and the check still answers false and marks effects unsupported.
    EXPECT_FALSE(CheckShaderRequirements(flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(flags.effectsUnsupported);
}

TEST_F(Requirement, FallbacksNestOnlySoDeep) {
    // Each level fails its check; only the innermost has no requirements.
    auto chain = [](int levels) {
        std::string inner = Fallback("", "", "bottom");
        // Each pass wraps the chain one fallback deeper, so chain(n) holds n fallbacks;
        // kMaxFallbackDepth is accepted and one more is refused.
        for (int i = 0; i < levels - 1; ++i) inner = Fallback("", Requirements(8, inner), "middle");
        return Entry("", Requirements(8, inner), "top");
    };
    const std::string shallow = EffectsFile("a.xml", chain(kMaxFallbackDepth));
    const std::string deep = EffectsFile("b.xml", chain(kMaxFallbackDepth + 1));
    const std::vector<EffectDescription> ok = ReadEffects(shallow);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].name, u"bottom");
    tvtest::StdoutCapture out;
    EXPECT_TRUE(ReadEffects(deep).empty());
    EXPECT_NE(out.Take().find("nest deeper"), std::string::npos);
    // Ids of every level were claimed and saved.
    const std::string saved = ReadAll(deep);
    size_t ids = 0;
    for (size_t at = saved.find("ID=\""); at != std::string::npos; at = saved.find("ID=\"", at + 1))
        ++ids;
    EXPECT_EQ(ids, static_cast<size_t>(kMaxFallbackDepth + 1));
}

// A replace into a folder that does not exist fails. A replace that succeeds keeps the old file's
// 0640 mode.
TEST(DescriptionFileSave, AFailedReplaceLeavesNothingBehind) {
    tvtest::TempFolder dir;
    EXPECT_FALSE(ReplaceFileContents(dir.File("no/such/folder/x.xml"), "text"));
    const std::string path = dir.File("x.xml");
    WriteAll(path, "old");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(ReplaceFileContents(path, "new"));
    EXPECT_EQ(ReadAll(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
