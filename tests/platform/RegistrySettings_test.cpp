/*
 * Tests for RegistrySettings, which reads unsigned and text values from a key=value settings file
 * under the XDG configuration folder. For each test, a fixture points XDG_CONFIG_HOME and HOME
 * into a fresh temporary folder, writes the settings text there, and removes the folder at the
 * end. The cases cover making the folder when the file is missing, limits on number parsing,
 * trimming, the last duplicate line winning, and falling back to HOME/.config. They also cover
 * folders that cannot be made, key names that cannot be converted, and files that are no regular
 * file or are too large.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/DataFile.h"
#include "platform/RegistrySettings.h"
#include "support/FifoGuard.h"

namespace fs = std::filesystem;

namespace {

// A failed read must leave the output at this sentinel.
constexpr std::uint32_t kUntouched = 77;

// A temporary XDG_CONFIG_HOME (and HOME) for one test.
class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the path of the
        // folder it made.
        char pattern[] = "/tmp/tv_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Overwrite is 1, so each test points the readers at its own folders whatever the
        // environment held.
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path SettingsFile() const { return root_ / "config" / "Kolvex" / "TurnvaneVideo1.0.conf"; }

    void WriteSettings(const std::string& text) {
        fs::create_directories(SettingsFile().parent_path());
        std::ofstream(SettingsFile()) << text;
    }

    fs::path root_;
};

}  // namespace

TEST_F(RegistrySettingsTest, NoFileCreatesTheFolderButNoValue) {
    std::uint32_t value = kUntouched;
    EXPECT_FALSE(RegistrySettings::GetDword(u"AlwaysUseQuickTime", value));
    EXPECT_EQ(value, kUntouched);
    // The read makes the settings folder even though it finds no file and writes none.
    EXPECT_TRUE(fs::is_directory(SettingsFile().parent_path()));
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_EQ(RegistrySettings::SettingsFile(), SettingsFile().string());
}

TEST_F(RegistrySettingsTest, ReadsValuesFromTheFile) {
    struct Case {
        const char* text;
        bool found;
        std::uint32_t value;
    };
    // 4294967295 is the largest 32-bit value and is accepted, while 4294967296 is one over and
    // refused; a 0x prefix reads as hex. Empty, signed, trailing characters and words are refused.
    // Surrounding spaces and a trailing \r are trimmed. The last line for the key wins, so a bad
    // last line gives false even after a good one.
    const Case cases[] = {
        {"AlwaysUseQuickTime=1\n", true, 1},
        {"AlwaysUseQuickTime=0", true, 0},
        {"AlwaysUseQuickTime=4294967295\n", true, 4294967295u},
        {"AlwaysUseQuickTime=4294967296\n", false, kUntouched},
        {"AlwaysUseQuickTime=99999999999999999999999\n", false, kUntouched},
        {"AlwaysUseQuickTime=0x10\n", true, 16},
        {"AlwaysUseQuickTime=0x100000000\n", false, kUntouched},
        {"AlwaysUseQuickTime=\n", false, kUntouched},
        {"AlwaysUseQuickTime=-1\n", false, kUntouched},
        {"AlwaysUseQuickTime=1x\n", false, kUntouched},
        {"AlwaysUseQuickTime=yes\n", false, kUntouched},
        {"AlwaysUseQuickTime\n", false, kUntouched},
        {"Other=1\nAlwaysUseQuickTimeX=1\n", false, kUntouched},
        {"  AlwaysUseQuickTime = 1 \r\n", true, 1},
        {"Other=5\nAlwaysUseQuickTime=1\nAlwaysUseQuickTime=2\n", true, 2},
        {"AlwaysUseQuickTime=1\nAlwaysUseQuickTime=bad\n", false, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteSettings(c.text);
        std::uint32_t value = kUntouched;
        EXPECT_EQ(RegistrySettings::GetDword(u"AlwaysUseQuickTime", value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegistrySettingsTest, ConfigHomeFallsBackToHomeConfig) {
    // Both an empty and a relative XDG_CONFIG_HOME are expected to fall back to HOME/.config.
    for (const char* xdg : {"", "relative/config"}) {
        SCOPED_TRACE(xdg);
        setenv("XDG_CONFIG_HOME", xdg, 1);
        const fs::path file = root_ / "home" / ".config" / "Kolvex" / "TurnvaneVideo1.0.conf";
        EXPECT_EQ(RegistrySettings::SettingsFile(), file.string());
        std::uint32_t value = kUntouched;
        EXPECT_FALSE(RegistrySettings::GetDword(u"AlwaysUseQuickTime", value));
        EXPECT_TRUE(fs::is_directory(file.parent_path()));
        std::ofstream(file) << "AlwaysUseQuickTime=1\n";
        EXPECT_TRUE(RegistrySettings::GetDword(u"AlwaysUseQuickTime", value));
        EXPECT_EQ(value, 1u);
        fs::remove(file);
    }
}

TEST_F(RegistrySettingsTest, UnusableFolderOrNameAnswersFalse) {
    std::uint32_t value = kUntouched;
    // The configuration home is a file: the settings folder cannot be made.
    std::ofstream(root_ / "config") << "not a folder";
    EXPECT_FALSE(RegistrySettings::GetDword(u"AlwaysUseQuickTime", value));
    EXPECT_EQ(value, kUntouched);

    fs::remove(root_ / "config");
    WriteSettings("AlwaysUseQuickTime=1\n");
    // 0xD800 is a high surrogate with no low one after it, so the key is not valid UTF-16.
    const std::u16string loneSurrogate = {u'A', char16_t(0xD800)};
    EXPECT_FALSE(RegistrySettings::GetDword(loneSurrogate, value));
    EXPECT_EQ(value, kUntouched);
}

TEST_F(RegistrySettingsTest, ReadsTextValuesTrimmedAndTheLastLineCounts) {
    struct Case {
        const char* text;
        bool found;
        const char* value;
    };
    // Unlike a number, an empty text value counts as found and gives "". The longer key
    // ChannelKey01 does not match ChannelKey0.
    const Case cases[] = {
        {"ChannelKey0=00ff\n", true, "00ff"},
        {"  ChannelKey0 =  a b \r\n", true, "a b"},
        {"ChannelKey0=1\nChannelKey0=2\n", true, "2"},
        {"ChannelKey0=\n", true, ""},
        {"ChannelKey01=1\nOther=2\n", false, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteSettings(c.text);
        std::string value = "untouched";
        EXPECT_EQ(RegistrySettings::GetString(u"ChannelKey0", value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// Something other than a readable file in the settings file's place is no value, at once and
// with a line naming it: never a start-up that waits on a FIFO or reads a device without end.
TEST_F(RegistrySettingsTest, SettingsFileThatIsNoFileGivesNoValueWithALine) {
    const std::string path = SettingsFile().string();
    const struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is a pipe (FIFO), not a file"},
        {"a folder", [&] { fs::create_directory(path); }, "is a folder, not a file"},
        {"a device", [&] { fs::create_symlink("/dev/zero", path); }, "is a device, not a file"},
        {"a file above the bound",
         [&] {
             // The file holds kMaxSettingsBytes '#' characters after the first line, so it is
             // strictly larger than the bound.
             WriteSettings("AlwaysUseQuickTime=1\n" +
                           std::string(DataFile::kMaxSettingsBytes, '#'));
         },
         "is larger than " + std::to_string(DataFile::kMaxSettingsBytes) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(SettingsFile().parent_path());
        // remove_all clears whatever the previous case left at the path, whether file, folder,
        // link or FIFO.
        fs::remove_all(path);
        c.make();
        std::uint32_t value = kUntouched;
        const std::string printed = tvtest::WithinFifoGuard(path, [&value] {
            testing::internal::CaptureStdout();
            const bool found = RegistrySettings::GetDword(u"AlwaysUseQuickTime", value);
            // The result is printed as 0 or 1 ahead of the captured stdout, so one string holds
            // both.
            return std::to_string(found) + " " + testing::internal::GetCapturedStdout();
        });
        // The message is expected on stdout, with the reason ending the one line.
        EXPECT_EQ(printed, "0 Settings file " + path + " cannot be read: it " + c.why + "\n");
        EXPECT_EQ(value, kUntouched);
    }
}
