#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "playback/MovieSystem.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/SyntheticMovie.h"
#include "playback/doubles/TempDir.h"

namespace {

// A movie slot as a player holds it, with the frame cache and synthetic back-ends.
class Factory : public ::testing::Test {
protected:
    void SetUp() override {
        SetMovieMaker(&SyntheticMovie::Make);
        SyntheticMovie::ResetCounts();
        SyntheticFile plain;
        ASSERT_TRUE(plain.Write(dir.File("plain.syn")));
        SyntheticFile gstRefuses;
        gstRefuses.refuse = "gst";
        ASSERT_TRUE(gstRefuses.Write(dir.File("nogst.syn")));
        SyntheticFile bothRefuse;
        bothRefuse.frames = 0;
        ASSERT_TRUE(bothRefuse.Write(dir.File("empty.syn")));
    }
    void TearDown() override {
        delete slot;
        SetMovieMaker(nullptr);
    }

    // The first call of a decode thread, then the frame cache attached.
    void StartSlot() {
        OpenMovieFile(&slot, nullptr, 0);
        ASSERT_NE(slot, nullptr);
        slot->SetBufferManager(&cache);
    }
    std::string Path(const char* name) { return dir.File(name); }

    TempDir dir;
    FakeFrameCache cache{nullptr};
    QFXMovie* slot = nullptr;
};

TEST_F(Factory, FirstCallMakesAnUnopenedMovieOfThePreferredBackEnd) {
    SetDefaultBufferBudget(12345);
    OpenMovieFile(&slot, nullptr, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeGst);
    EXPECT_FALSE(slot->IsOpen());
    EXPECT_EQ(slot->GetFileName(), "");
    EXPECT_EQ(slot->GetBudget(), 12345u);
    EXPECT_EQ(SyntheticMovie::MadeCount(), 1);
}

TEST_F(Factory, GivenBudgetWinsOverTheDefault) {
    SetDefaultBufferBudget(12345);
    OpenMovieFile(&slot, nullptr, 999);
    EXPECT_EQ(slot->GetBudget(), 999u);
}

TEST_F(Factory, FileThePreferredBackEndOpensReusesTheMovie) {
    StartSlot();
    QFXMovie* first = slot;
    EXPECT_TRUE(OpenMovieFile(&slot, Path("plain.syn").c_str(), 0));
    EXPECT_EQ(slot, first);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(SyntheticMovie::MadeCount(), 1);
    EXPECT_EQ(cache.CurrentMovie(), slot);
}

TEST_F(Factory, RefusedFileMovesToTheSecondBackEndWithTheSameCache) {
    StartSlot();
    EXPECT_TRUE(OpenMovieFile(&slot, Path("nogst.syn").c_str(), 0));
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(slot->GetBufferManager(), &cache);
    EXPECT_EQ(cache.CurrentMovie(), slot);
    EXPECT_EQ(SyntheticMovie::LiveCount(), 1);
}

TEST_F(Factory, AfterTheSecondBackEndThePreferredOneIsTriedAgain) {
    StartSlot();
    OpenMovieFile(&slot, Path("nogst.syn").c_str(), 0);
    ASSERT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    const int made = SyntheticMovie::MadeCount();

    // Preferred back-end accepts: one new movie replaces the FFmpeg one.
    OpenMovieFile(&slot, Path("plain.syn").c_str(), 0);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeGst);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(SyntheticMovie::MadeCount(), made + 1);
    EXPECT_EQ(SyntheticMovie::LiveCount(), 1);

    OpenMovieFile(&slot, Path("nogst.syn").c_str(), 0);
    ASSERT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    const int made2 = SyntheticMovie::MadeCount();
    // From an FFmpeg movie, a refused file: a new gst movie is tried, then a second new one.
    SyntheticFile other;
    other.refuse = "gst";
    other.frames = 100;
    ASSERT_TRUE(other.Write(Path("nogst2.syn")));
    OpenMovieFile(&slot, Path("nogst2.syn").c_str(), 0);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(slot->GetFrameCount(), 100);
    EXPECT_EQ(SyntheticMovie::MadeCount(), made2 + 2);
    EXPECT_EQ(SyntheticMovie::LiveCount(), 1);
    EXPECT_EQ(cache.CurrentMovie(), slot);
}

TEST_F(Factory, BothBackEndsRefusingLeavesAMovieThatIsNotOpen) {
    StartSlot();
    OpenMovieFile(&slot, Path("empty.syn").c_str(), 0);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    EXPECT_FALSE(slot->IsOpen());
    EXPECT_EQ(cache.CurrentMovie(), slot);
    EXPECT_EQ(SyntheticMovie::LiveCount(), 1);
}

TEST_F(Factory, SamePathTwiceDoesNothingTheSecondTime) {
    StartSlot();
    for (const char* name : {"plain.syn", "empty.syn"}) {
        OpenMovieFile(&slot, Path(name).c_str(), 0);
        QFXMovie* after = slot;
        const int made = SyntheticMovie::MadeCount();
        const int flushes = cache.FlushCount();
        OpenMovieFile(&slot, Path(name).c_str(), 0);
        EXPECT_EQ(slot, after) << name;
        EXPECT_EQ(SyntheticMovie::MadeCount(), made) << name;
        EXPECT_EQ(cache.FlushCount(), flushes) << name;  // not opened again
    }
}

// The same path is opened again once the file there changed on disk, so the deck shows, and the
// host is told, what the file now holds; an unchanged file still is not.
TEST_F(Factory, SamePathOpensAgainWhenTheFileChangedOnDisk) {
    namespace fs = std::filesystem;
    SyntheticFile wide;
    wide.width = 96;
    ASSERT_TRUE(wide.Write(Path("wide.syn")));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool open;
        int width;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, true, 64},
        {"overwritten in place",
         [&](const std::string& p) {
             fs::copy_file(Path("wide.syn"), p, fs::copy_options::overwrite_existing);
         },
         true, 96},
        {"truncated", [](const std::string& p) { fs::resize_file(p, 0); }, false, 0},
        {"renamed over",
         [&](const std::string& p) {
             fs::copy_file(Path("wide.syn"), Path("other.syn"));
             fs::rename(Path("other.syn"), p);
         },
         true, 96},
        {"removed", [](const std::string& p) { fs::remove(p); }, false, 0},
        {"touched",
         [](const std::string& p) {
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         },
         true, 64},
    };
    StartSlot();
    const std::string path = Path("deck.syn");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(Path("plain.syn"), path, fs::copy_options::overwrite_existing);
        OpenMovieFile(&slot, path.c_str(), 0);
        ASSERT_TRUE(slot->IsOpen());
        ASSERT_EQ(slot->GetWidth(), 64);
        const int flushes = cache.FlushCount();
        c.change(path);
        OpenMovieFile(&slot, path.c_str(), 0);
        EXPECT_EQ(slot->IsOpen(), c.open);
        if (c.open) {
            EXPECT_EQ(slot->GetWidth(), c.width);
        }
        // Opened again (a missing file is not opened at all: the movie is closed).
        if (fs::exists(path)) {
            EXPECT_EQ(cache.FlushCount() > flushes, std::string(c.name) != "unchanged");
        }
        EXPECT_EQ(cache.CurrentMovie(), slot);
        // Loaded again unchanged: not opened again (a missing file has nothing to keep).
        if (!fs::exists(path)) continue;
        const int after = cache.FlushCount();
        OpenMovieFile(&slot, path.c_str(), 0);
        EXPECT_EQ(cache.FlushCount(), after);
    }
}

TEST_F(Factory, OnlyExistingRegularFilesOpen) {
    StartSlot();
    OpenMovieFile(&slot, Path("plain.syn").c_str(), 0);
    ASSERT_TRUE(slot->IsOpen());
    ASSERT_EQ(::mkfifo(Path("pipe.syn").c_str(), 0600), 0);
    std::filesystem::create_directory(Path("folder.syn"));
    std::filesystem::create_symlink(Path("loop2.syn"), Path("loop1.syn"));
    std::filesystem::create_symlink(Path("loop1.syn"), Path("loop2.syn"));
    // What the line says about each path.
    const std::pair<std::string, std::string> candidates[] = {
        {Path("missing.syn"), "Not opened: " + Path("missing.syn") + " does not exist"},
        {Path("loop1.syn"), "Not opened: " + Path("loop1.syn") + " is a link loop"},
        {Path("folder.syn"), "Not a regular file"},
        {Path("pipe.syn"), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {"", ""}};
    for (const auto& [path, line] : candidates) {
        OpenMovieFile(&slot, Path("plain.syn").c_str(), 0);
        testing::internal::CaptureStdout();
        OpenMovieFile(&slot, path.c_str(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // The previous file is not left on show.
        EXPECT_FALSE(slot->IsOpen()) << path;
        // The empty path is no file at all: the deck is emptied without a word.
        if (path.empty())
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(cache.CurrentMovie(), slot);
        // A pipe opened for reading would block here; reaching this line is the check.
    }
    // A link to a regular file is that file.
    std::filesystem::create_symlink(Path("plain.syn"), Path("link.syn"));
    OpenMovieFile(&slot, Path("link.syn").c_str(), 0);
    EXPECT_TRUE(slot->IsOpen());
}

// Settings live in a temporary configuration folder for these tests.
class MovieSystemStart : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        std::filesystem::create_directories(dir.Path() + "/Kolvex");
        SetMovieMaker(&SyntheticMovie::Make);
        ForgetMovieSystemStartForTest();  // the start is process-wide: each test makes its own
    }
    void TearDown() override {
        SetMovieMaker(nullptr);
        ForgetMovieSystemStartForTest();
    }
    void WriteSetting(const char* line) {
        std::ofstream(dir.Path() + "/Kolvex/TurnvaneVideo1.0.conf") << line;
    }

    TempDir dir;
};

// The start happens once per process; the fixture forgets it, so each test starts it.
TEST_F(MovieSystemStart, AlwaysUseQuickTimeIsReadOnceAndSelectsFFmpegWithoutFallBack) {
    ASSERT_FALSE(IsMovieSystemStarted());
    WriteSetting("AlwaysUseQuickTime=1\n");
    InitMovieSystem();
    EXPECT_TRUE(AlwaysUseFFmpeg());
    WriteSetting("AlwaysUseQuickTime=0\n");
    InitMovieSystem();
    EXPECT_TRUE(AlwaysUseFFmpeg());

    QFXMovie* slot = nullptr;
    OpenMovieFile(&slot, nullptr, 0);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    SyntheticFile refusedByFFmpeg;
    refusedByFFmpeg.refuse = "ffmpeg";
    ASSERT_TRUE(refusedByFFmpeg.Write(dir.File("noff.syn")));
    OpenMovieFile(&slot, dir.File("noff.syn").c_str(), 0);
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    EXPECT_FALSE(slot->IsOpen());
    delete slot;
    EXPECT_TRUE(ShutdownMovieSystem());
}

TEST_F(MovieSystemStart, MissingOrZeroSettingPrefersGStreamer) {
    ASSERT_FALSE(IsMovieSystemStarted());
    WriteSetting("AlwaysUseQuickTime=0\n");
    InitMovieSystem();
    EXPECT_TRUE(IsMovieSystemStarted());
    EXPECT_FALSE(AlwaysUseFFmpeg());
}

TEST(MovieMaker, WithoutABackEndAMovieOpensNothing) {
    SetMovieMaker(nullptr);
    TempDir dir;
    SyntheticFile file;
    ASSERT_TRUE(file.Write(dir.File("clip.syn")));
    QFXMovie* slot = nullptr;
    OpenMovieFile(&slot, dir.File("clip.syn").c_str(), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->IsOpen());
    delete slot;
}

}  // namespace
