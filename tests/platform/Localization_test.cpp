/*
 * Tests that Localization picks a country file from the locale variables, falls back to the
 * English table, and refuses unusable files with one printed line. Each fixture test gets a fresh
 * temporary data tree and an empty locale environment. It also calls Localization::ForgetForTest,
 * because the loaded table is shared by the whole process. Load's printed output is captured and
 * compared whole, so any extra message fails a test. Lookups go through GetString with UTF-16
 * keys, and the last test reads the shipped English table beside the executable.
 */
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/DataFile.h"
#include "platform/DataFolders.h"
#include "support/FifoGuard.h"
#include "support/NestedXml.h"

namespace fs = std::filesystem;

namespace {

// The three variables the country lookup reads. Clearing all three lets a case set only the ones
// it names.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Without this, the shell's locale or an earlier case's values would leak into the next case.
void ClearLocaleEnvironment() {
    for (const char* variable : kLocaleVariables) unsetenv(variable);
}

// A table file: a root element holding a strings element with `entries` inside.
std::string Table(const std::string& entries) {
    // The entries follow the opening strings tag with nothing in between, so the first child of
    // strings is whatever `entries` begins with. CommentAsFirstChildLeavesTheTableEmpty relies on
    // this. The declaration and the loc line put the first entry on row 3.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<loc>\n<strings>" + entries +
           "</strings>\n</loc>\n";
}

// A temporary data tree as the folders see it, and a clean locale environment.
class LocalizationTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tv_localization_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "data" / "localization");
        // From here on, the folders resolve data/localization under the temporary root, so Load
        // sees only the files this test writes.
        DataFolders::SetRoot(root_.string());
        ClearLocaleEnvironment();
        Localization::ForgetForTest();  // the table is process-wide
    }
    // The root is restored from the executable so that ShippedLocalization, which is not a fixture
    // test, still finds the shipped data.
    void TearDown() override {
        fs::remove_all(root_);
        DataFolders::SetRootFromExecutable();
        Localization::ForgetForTest();
    }

    void Write(const std::string& file, const std::string& text) {
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before any Load runs. Each call replaces the file's whole content.
        std::ofstream(root_ / "data" / "localization" / file) << text;
    }
    std::string Path(const std::string& file) const {
        // This is the same full path Load names in its messages, so expected lines are built from
        // it.
        return (root_ / "data" / "localization" / file).string();
    }

    // Loads and answers what Load printed.
    static std::string LoadAndCapture() {
        // Stdout is captured only around Load, so lines printed elsewhere in the test do not
        // count.
        testing::internal::CaptureStdout();
        Localization::Load();
        return testing::internal::GetCapturedStdout();
    }

    fs::path root_;
};

// A null member leaves that variable unset. An empty string sets it to empty, which the lookup
// treats as unset.
struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* country;
};

// The first set, non-empty variable among LC_ALL, LC_MESSAGES and LANG wins. The text after '_'
// and before '.' or '@' is upper-cased; for example "de_at.utf8" gives "AT". Anything without a
// two-letter territory gives "en", and that includes C, POSIX, "de" and "es_419".
TEST(LocalizationCountryCode, FromTheFirstSetLocaleVariable) {
    const LocaleCase cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8", "AT"},
        {nullptr, nullptr, "en_US.UTF-8", "US"},
        {nullptr, nullptr, "en_GB", "GB"},
        {nullptr, nullptr, "de_DE@euro", "DE"},
        {nullptr, nullptr, "de_at.utf8", "AT"},
        {nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "de", "en"},
        {nullptr, nullptr, nullptr, "en"},
        {"fr_CA.UTF-8", "de_CH.UTF-8", "en_US.UTF-8", "CA"},
        {"", "de_CH.UTF-8", "en_US.UTF-8", "CH"},  // empty counts as unset
        {nullptr, "", "en_US.UTF-8", "US"},
        {"C", nullptr, "de_AT.UTF-8", "en"},  // LC_ALL=C overrides everything
        // Territories that are no two-letter code never reach a file name.
        {nullptr, nullptr, "de_../../etc/passwd", "en"},
        {nullptr, nullptr, "de_A/", "en"},
        {nullptr, nullptr, "es_419", "en"},
        {nullptr, nullptr, "de_", "en"},
    };
    for (const LocaleCase& c : cases) {
        // Each case starts from an empty environment, so a variable set by an earlier case cannot
        // take precedence.
        ClearLocaleEnvironment();
        if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
        if (c.lcMessages) setenv("LC_MESSAGES", c.lcMessages, 1);
        if (c.lang) setenv("LANG", c.lang, 1);
        // The failure message names the case's three values, with "-" for an unset one.
        EXPECT_EQ(Localization::CountryCodeFromEnvironment(), c.country)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST_F(LocalizationTest, CountryFileOfTheLocaleIsRead) {
    // AT.xml holds UTF-8 bytes. The lookup below expects them as one UTF-16 character, so the text
    // is converted on load.
    Write("AT.xml", Table("<titleOutputString>Video \xC3\x96sterreich</titleOutputString>"));
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    setenv("LANG", "de_AT.UTF-8", 1);
    // An empty capture shows that a country file found on the first try prints nothing.
    EXPECT_EQ(LoadAndCapture(), "");
    EXPECT_EQ(Localization::CountryCode(), "AT");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video \u00D6sterreich");
}

TEST_F(LocalizationTest, CLocaleReadsEnglishWithoutComplaint) {
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    // C yields "en", so en.xml is read directly and no fallback line is printed.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(LoadAndCapture(), "");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
}

TEST_F(LocalizationTest, MissingCountryFileFallsBackToEnglish) {
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    setenv("LANG", "fr_FR.UTF-8", 1);
    // With no FR.xml, exactly one line is printed before the English table is read.
    EXPECT_EQ(LoadAndCapture(), "Failed to load locale, reverting to default\n");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
}

TEST_F(LocalizationTest, MalformedCountryFileFallsBackToEnglish) {
    // The element is cut off mid-text, so parsing fails.
    Write("FR.xml", "<loc><strings><titleOutputString>Vid");
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    setenv("LANG", "fr_FR.UTF-8", 1);
    const std::string printed = LoadAndCapture();
    // The error line must come first and name the file by its full path; whatever TinyXML adds
    // after "Error reading" is not checked.
    EXPECT_EQ(printed.find("Localization file " + Path("FR.xml") + ": Error reading"), 0u)
        << printed;
    EXPECT_NE(printed.find("\nFailed to load locale, reverting to default\n"), std::string::npos)
        << printed;
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
}

// Files that must never reach TinyXML: each is refused at once, with a line naming it and why,
// and the English table is read instead.
TEST_F(LocalizationTest, UnusableCountryFileIsRefusedWithoutBlockingAndEnglishIsRead) {
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    setenv("LANG", "fr_FR.UTF-8", 1);
    // FR.xml is the file each case replaces; a missing or refused one leads Load to en.xml.
    const std::string file = Path("FR.xml");
    // 100,000 times `level` inside the strings element.
    const auto writeLevels = [&](const std::string& level) {
        // The level text is repeated 100,000 times with no line breaks, so the refusal still
        // reports row 2.
        std::string levels;
        for (int i = 0; i < 100000; ++i) levels += level;
        Write("FR.xml", "<loc>\n<strings>" + levels + "</strings></loc>");
    };
    // The nesting starts on the same row as the strings element, which is row 2 because "<loc>\n"
    // comes first.
    const std::string tooDeep =
        "Localization file " + file + ", row 2: nests deeper than 64 elements; not read\n";
    // `what` labels the trace, `make` puts the bad file in place, and `line` is the single refusal
    // line Load must print for it.
    const struct Case {
        const char* what;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "Localization file " + file + " cannot be read: it is a pipe (FIFO), not a file\n"},
        {"a folder", [&] { fs::create_directory(file); },
         "Localization file " + file + " cannot be read: it is a folder, not a file\n"},
        {"a file above the bound",
         [&] { Write("FR.xml", Table(std::string(DataFile::kMaxLocalizationBytes, ' '))); },
         "Localization file " + file + " cannot be read: it is larger than " +
             std::to_string(DataFile::kMaxLocalizationBytes) + " bytes\n"},
        // TinyXML would recurse once per level and overflow the stack.
        {"100,000 levels deep",
         [&] {
             // A valid entry sits past the deep nesting, so reading it would require going through
             // every level.
             Write("FR.xml", "<loc>\n<strings>" + tvtest::Nested(100000) +
                                 "<titleOutputString>Vid\xC3\xA9o</titleOutputString>"
                                 "</strings></loc>");
         },
         tooDeep},
        // The same depth with each level's end tag hidden from TinyXML: inside a declaration's
        // quoted value, which it reads past '>', or behind a UTF-8 lead byte, which it joins
        // with the '<' after it.
        {"100,000 levels deep behind declarations",
         [&] { writeLevels("<a><?xml version=\"x></a>\"?>"); }, tooDeep},
        {"100,000 levels deep behind lead bytes", [&] { writeLevels("<a>\xC3</a>"); }, tooDeep},
        // TinyXML's time grows with the square of a tag's attributes: minutes for these.
        {"300,000 attributes in one tag",
         [&] {
             std::string many;
             for (int i = 0; i < 300000; ++i) many += " a" + std::to_string(i) + "=\"\"";
             Write("FR.xml", "<loc>\n<strings" + many + "/></loc>");
         },
         "Localization file " + file + ", row 2: a tag has more than 256 attributes; not read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have left a folder or a FIFO at this path, which Write could not
        // overwrite.
        fs::remove_all(file);
        c.make();
        // Each case must load from scratch, and not keep the table read by the previous case.
        Localization::ForgetForTest();
        // The load runs inside tvtest::WithinFifoGuard for this path, since the pipe case must not
        // leave the test waiting.
        const std::string printed = tvtest::WithinFifoGuard(file, [] { return LoadAndCapture(); });
        // The refusal line and the fallback line are the whole output, so no parser message
        // appears for a refused file.
        EXPECT_EQ(printed, c.line + "Failed to load locale, reverting to default\n");
        EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
    }
}

// A later Load that meets a bad file keeps the table it had.
TEST_F(LocalizationTest, ReloadOverABadFileKeepsTheTable) {
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    // LANG=C leads straight to en.xml, so the bad file replaces the only file Load tries.
    setenv("LANG", "C", 1);
    Localization::Load();
    fs::remove(Path("en.xml"));
    ASSERT_EQ(mkfifo(Path("en.xml").c_str(), 0600), 0);
    const std::string printed =
        tvtest::WithinFifoGuard(Path("en.xml"), [] { return LoadAndCapture(); });
    // Only part of the output is checked, because the line naming the FIFO comes before it.
    EXPECT_NE(printed.find("Failed to load default locale\n"), std::string::npos) << printed;
    // The failed reload leaves the earlier table in place, and it still answers.
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
}

TEST_F(LocalizationTest, NoUsableFileFailsOnceAndAnswersEmpty) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    // Both files fail, and each failure prints its own line once.
    EXPECT_EQ(LoadAndCapture(),
              "Failed to load locale, reverting to default\nFailed to load default locale\n");
    // Failed: lookups do not load again, even once a file appears.
    Write("FR.xml", Table("<titleOutputString>Vid\xC3\xA9o</titleOutputString>"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LocalizationTest, DocumentWithoutRootElementFails) {
    Write("en.xml", "<?xml version=\"1.0\"?>\n<!-- nothing here -->\n");
    setenv("LANG", "C", 1);
    // A document holding only a comment has no root element; Load says so and the table stays
    // empty.
    EXPECT_EQ(LoadAndCapture(), "Error no valid root\n");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"");
}

TEST_F(LocalizationTest, GetStringLoadsFirst) {
    Write("en.xml", Table("<titleOutputString>Video</titleOutputString>"));
    setenv("LANG", "C", 1);
    // SetUp forgot any earlier table, so this lookup itself triggers the load.
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"Video");
}

TEST_F(LocalizationTest, EntriesByTheirFirstChild) {
    // Entries are keyed by element name, and their value is the first child when that child is
    // text. A later duplicate replaces an earlier one. An empty element, or one whose first child
    // is a comment, answers empty. CDATA text is kept as written, and comments between entries are
    // passed over.
    Write("en.xml", Table("<a>first</a>"
                          "<!-- a comment between entries is passed over -->"
                          "<b>second</b>"
                          "<a>later wins</a>"
                          "<titleOutputString></titleOutputString>"
                          "<c/>"
                          "<d><!-- no text first -->text</d>"
                          "<e><![CDATA[x < y]]></e>"));
    setenv("LANG", "C", 1);
    EXPECT_EQ(LoadAndCapture(), "");
    EXPECT_EQ(Localization::GetString(u"a"), u"later wins");
    EXPECT_EQ(Localization::GetString(u"b"), u"second");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"");
    EXPECT_EQ(Localization::GetString(u"c"), u"");
    EXPECT_EQ(Localization::GetString(u"d"), u"");
    EXPECT_EQ(Localization::GetString(u"e"), u"x < y");
    EXPECT_EQ(Localization::GetString(u"not a key"), u"");
}

TEST_F(LocalizationTest, CommentAsFirstChildLeavesTheTableEmpty) {
    // When the strings element's first child is a comment, no entry is read, not even the ones
    // after it.
    Write("en.xml", Table("<!-- leading comment --><a>first</a><titleOutputString>Video"
                          "</titleOutputString>"));
    setenv("LANG", "C", 1);
    EXPECT_EQ(LoadAndCapture(), "");
    EXPECT_EQ(Localization::GetString(u"a"), u"");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"");
}

TEST_F(LocalizationTest, NoStringsElementLeavesTheTableEmpty) {
    // A file without a strings element loads without a message but yields no entries.
    Write("en.xml", "<loc><other><titleOutputString>Video</titleOutputString></other></loc>");
    setenv("LANG", "C", 1);
    EXPECT_EQ(LoadAndCapture(), "");
    EXPECT_EQ(Localization::GetString(u"titleOutputString"), u"");
}

TEST_F(LocalizationTest, EntryThatIsNotUtf8IsSkippedAndStartUpGoesOn) {
    // Table puts the declaration on row 1, loc on row 2, and "before" on row 3. The bad text is
    // therefore on row 4 and the bad name on row 5, the two rows the messages name.
    Write("en.xml", Table("<before>one</before>\n"
                          "<badText>\xC0\x80</badText>\n"
                          "<bad\xED\xA0\x80Name>two</bad\xED\xA0\x80Name>\n"
                          "<after>three</after>"));
    setenv("LANG", "C", 1);
    const std::string printed = LoadAndCapture();
    const std::string path = (root_ / "data" / "localization" / "en.xml").string();
    EXPECT_EQ(printed, "Skipped localization entry on line 4 of " + path +
                           ": not valid UTF-8\nSkipped localization entry on line 5 of " + path +
                           ": not valid UTF-8\n");
    EXPECT_EQ(Localization::GetString(u"before"), u"one");
    // A skipped entry answers empty, like an unknown key, while the entries around it stay
    // readable.
    EXPECT_EQ(Localization::GetString(u"badText"), u"");
    EXPECT_EQ(Localization::GetString(u"after"), u"three");
}

TEST_F(LocalizationTest, ExplicitLoadReadsTheFileAgain) {
    Write("en.xml", Table("<a>old</a><b>gone</b>"));
    setenv("LANG", "C", 1);
    // A second explicit Load replaces the whole table: "a" takes its new value, and "b", which is
    // missing from the new file, answers empty.
    Localization::Load();
    EXPECT_EQ(Localization::GetString(u"a"), u"old");
    Write("en.xml", Table("<a>new</a>"));
    Localization::Load();
    EXPECT_EQ(Localization::GetString(u"a"), u"new");
    EXPECT_EQ(Localization::GetString(u"b"), u"");
}

// The English table shipped in data/ beside the executable holds every key the engine asks for.
TEST(ShippedLocalization, EnglishTableHasEveryKey) {
    // This test is not in the fixture, so it clears the locale and picks the English table on its
    // own.
    ClearLocaleEnvironment();
    setenv("LANG", "C", 1);
    ASSERT_TRUE(DataFolders::SetRootFromExecutable());
    testing::internal::CaptureStdout();
    Localization::Load();
    // Nothing printed means the shipped file loaded without a refusal or a skipped entry.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const char16_t* const keys[] = {
        u"titleOutputString",     u"EmptyEffectString",    u"EmptyEffectClass",
        u"RotateEffectString",    u"RotateEffectClass",    u"ZoomEffectString",
        u"ZoomEffectClass",       u"TileEffectString",     u"TileEffectClass",
        u"ZoomTileEffectString",  u"ZoomTileEffectClass",  u"Texture1DEffectString",
        u"Texture1DEffectClass",  u"spectrumEffectString", u"spectrumEffectClass",
        u"rigidBodyEffectString", u"rigidBodyEffectClass", u"spectrumLineEffectString",
        u"defaultFaderString",    u"defaultFaderClass",    u"centerFaderString",
        u"blendFaderClass",       u"latchFaderString",     u"latchFader50PercentString",
        u"latchFaderFadeString",  u"latchFaderClass",      u"gridSimpleString",
        u"gridFadeString",        u"grid2x2String",        u"gridSequenceString",
        u"gridFaderClass",        u"boxHorizFaderString",  u"boxVertFaderString",
        u"boxBothFaderString",    u"boxFaderClass",        u"slideHorizFaderString",
        u"slideVertFaderString",  u"slideFaderClass",      u"wipeHorizFaderString",
        u"wipeVertFaderString",   u"wipeFaderClass",       u"swapFaderString",
        u"swapFaderClass",        u"spinHorizFaderString", u"spinVertFaderString",
        u"spinBothFaderString",   u"spinFaderClass",       u"waveHorizFaderString",
        u"waveVertFaderString",   u"waveFaderClass",
    };
    for (const char16_t* key : keys) {
        EXPECT_FALSE(Localization::GetString(key).empty())
            << std::string(key, key + std::char_traits<char16_t>::length(key));
    }
}

}  // namespace
