// The deck unit against a host block from hostsim and the synthetic movie back-end: the data
// keys it binds, the levels, requests 1-5 and the reply records and messages, and host texts
// that must be refused (unterminated, malformed).
#include "engine/MovieUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostSimPeer.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/GLTextureCaps.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/doubles/SyntheticMovie.h"
#include "support/GLTestContext.h"
#include "support/PngFixture.h"

namespace wire = hostlink::wire;

namespace {

constexpr uint32_t kDeck = 1;  // the deck's instance: the first unit after the output

class MovieUnitTest : public testing::Test {
protected:
    void SetUp() override {
        SetMovieMaker(&SyntheticMovie::Make);
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(host.Run("output\nunit d1 deck out 1281\nfinish\n")) << host.Log();
        own = CommsCreateChannel(wire::kEngineKind);
        ASSERT_NE(own, 0);
        ASSERT_TRUE(CommsAddMovieUnitContainer(own, kDeck));
        ASSERT_TRUE(CommsFinishLayout(own));
        unit = std::make_unique<MovieUnit>(wire::kHostKind, kDeck);
        ASSERT_TRUE(unit->IsAttached());
        ASSERT_TRUE(unit->CreateOwnBlock());
        // hostsim's reader starts at the ring's current end: open it before anything is said.
        Messages(0);
    }
    void TearDown() override {
        unit.reset();
        CommsReleaseCreatedChannel(own);
        CommsResetForTest();
        SetMovieMaker(nullptr);
    }

    int Reply(uint32_t id) {
        int32_t value = -1;
        CommsGetInt(
            own, CommsFindChild(own, CommsFindContainer(own, wire::kDeckReplyContainer, kDeck), id),
            &value);
        return value;
    }
    // Writes host values and requests, then lets the unit handle them as in one frame.
    void Host(const std::string& lines) {
        ASSERT_TRUE(host.Run(lines)) << host.Log();
        unit->Update(0.0);
    }
    // The message codes hostsim reads from the deck's reply ring within ms.
    std::vector<int> Messages(int ms) {
        const size_t from = host.Log().size();
        EXPECT_TRUE(host.Run("count-messages 512/1 0 " + std::to_string(ms) + " >= 0"));
        std::vector<int> codes;
        const std::string log = host.Log().substr(from);
        for (size_t at = log.find("hostsim: message "); at != std::string::npos;
             at = log.find("hostsim: message ", at + 1))
            codes.push_back(std::atoi(log.c_str() + at + 17));
        return codes;
    }
    // The message codes read from the deck's reply ring until `count` have come, and any that
    // came with them: the decode thread posts a load's messages when it gets to it. The bound
    // is a hang guard only.
    std::vector<int> MessagesUntil(size_t count) {
        std::vector<int> codes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (codes.size() < count && std::chrono::steady_clock::now() < end) {
            const std::vector<int> more = Messages(20);
            codes.insert(codes.end(), more.begin(), more.end());
        }
        const std::vector<int> more = Messages(0);
        codes.insert(codes.end(), more.begin(), more.end());
        return codes;
    }
    const DataStoreRecord* Key(int32_t key) { return unit->GetDataStore()->Find(key); }
    double DoubleAt(const DataStoreRecord* record) {
        double value = 0;
        std::memcpy(&value, record->value, sizeof value);
        return value;
    }

    tvtest::HostSimPeer host;
    int own = 0;
    std::unique_ptr<MovieUnit> unit;
};

TEST_F(MovieUnitTest, BindsTheDeckValuesWhereTheyLive) {
    ASSERT_TRUE(
        host.Run("set d1 275 double 12.5\nset d1 274 double -1\nset d1 261 int 2\n"
                 "set d1 304 text Track\nset d1/512/1 529 double 128\n"));
    struct Case {
        int32_t key, type, count;
    };
    const Case bound[] = {
        {0, kDataValueInt, 1},
        {1, kDataValueDouble, 1},
        {2, kDataValueDouble, 1},
        {3, kDataValueDouble, 1},
        {4, kDataValueDouble, 1},
        {5, kDataValueDouble, 1},
        {6, kDataValueDouble, 1},
        // Texts count the UTF-16 units their record holds: 50 words, 256 for the paths.
        {7, kDataValueText, 100},
        {8, kDataValueText, 100},
        {9, kDataValueText, 100},
        {10, kDataValueText, 100},
        {11, kDataValueText, 512},
        {12, kDataValueText, 512},
        {14, kDataValueDouble, 1},
        {15, kDataValueDouble, 1},
        {16, kDataValueDouble, 1},
        {17, kDataValueDouble, 1},
        {18, kDataValueFloatArray, 8},
        {20, kDataValueFloatArray, 4},
        {21, kDataValueFloatArray, 4},
        {22, kDataValueFloatArray, 3},
        {23, kDataValueInt, 1},
        {24, kDataValueInt, 1},
        {25, kDataValueDouble, 1},
        {29, kDataValueDouble, 1},
    };
    for (const Case& c : bound) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        const DataStoreRecord* record = Key(c.key);
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record->value, nullptr);
        EXPECT_EQ(record->valueType, c.type);
        EXPECT_EQ(record->count, c.count);
        EXPECT_EQ(record->prefix, 0);
    }
    EXPECT_EQ(Key(13), nullptr);
    EXPECT_EQ(Key(19), nullptr);
    EXPECT_EQ(Key(30), nullptr);
    // The values are the host's, read live.
    EXPECT_DOUBLE_EQ(DoubleAt(Key(14)), 12.5);
    EXPECT_DOUBLE_EQ(DoubleAt(Key(2)), -1.0);
    EXPECT_DOUBLE_EQ(DoubleAt(Key(3)), 128.0);
    int32_t deck = 0;
    std::memcpy(&deck, Key(0)->value, sizeof deck);
    EXPECT_EQ(deck, 2);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(Key(7)->value)), u"Track");
    ASSERT_TRUE(host.Run("set d1 275 double 99.25\n"));
    EXPECT_DOUBLE_EQ(DoubleAt(Key(14)), 99.25);
    // The high four bins start 16 bytes into the spectrum; the levels are the unit's own.
    EXPECT_EQ(static_cast<const char*>(Key(21)->value),
              static_cast<const char*>(Key(18)->value) + 16);
    EXPECT_EQ(Key(22)->value, unit->GetLevels().values);
    EXPECT_TRUE(unit->HasNestedContainer());
}

TEST_F(MovieUnitTest, LevelsFollowTheSpectrumEveryFrame) {
    Host("set d1/512/1 531 floats 1 1 1 1 1 1 1 1\n");
    EXPECT_FLOAT_EQ(unit->GetLevels().Low(), 0.9f);
    EXPECT_FLOAT_EQ(unit->GetLevels().Mid(), 0.9f);
    EXPECT_FLOAT_EQ(unit->GetLevels().High(), 1.0f);
    Host("set d1/512/1 531 floats 0 0 0 0 0 0 0 2\n");
    EXPECT_FLOAT_EQ(unit->GetLevels().Low(), 0.0f);
    EXPECT_FLOAT_EQ(unit->GetLevels().High(), 0.8f);
}

TEST_F(MovieUnitTest, HostCodeTables) {
    const int fit[][2] = {{0, 3}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {7, 0}, {-1, 0}};
    for (const auto& c : fit) EXPECT_EQ(MovieUnit::FitModeFromHost(c[0]), c[1]) << c[0];
    const int mode[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {-1, 0}};
    for (const auto& c : mode) EXPECT_EQ(MovieUnit::SourceModeToHost(c[0]), c[1]) << c[0];
}

TEST_F(MovieUnitTest, BufferBudgetInMegabytesIsClampedAndAnswered) {
    struct Case {
        int megabytes;
        int bytes;
    };
    // The product is taken in 64 bits, the megabytes kept in 0 .. 2047 (what a signed 32-bit
    // byte count holds): 2048 MB and more no longer wrap to a negative budget.
    const Case cases[] = {
        {64, 67108864},
        {0, 0},
        {1, 1048576},
        {2047, 2146435072},
        {2048, 2146435072},
        {4096, 2146435072},
        {2147483647, 2146435072},
        {-1, 0},
        {-2147483647 - 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MovieUnit::BufferBudgetBytes(c.megabytes), c.bytes) << c.megabytes;

    Host("set d1 321 int 64\nrequest d1 4\n");
    EXPECT_EQ(GetDefaultBufferBudget(), 67108864u);
    EXPECT_EQ(Reply(wire::kDeckBufferCountReply), unit->GetPlayer()->GetBufferCount());
    EXPECT_EQ(Messages(0), std::vector<int>{2});
    Host("set d1 321 int 3000\nrequest d1 4\n");
    EXPECT_EQ(GetDefaultBufferBudget(), 2146435072u);
    EXPECT_EQ(Messages(0), std::vector<int>{2});
}

TEST_F(MovieUnitTest, AspectAndYUVRequestsReadTheirRecords) {
    Host("set d1 352 int 1\nrequest d1 5\n");
    EXPECT_FALSE(YUVTexturesAccepted.load());
    EXPECT_FALSE(NativeYCbCrSupported.load());
    Host("set d1 352 int 2\nrequest d1 5\n");
    EXPECT_FALSE(NativeYCbCrSupported.load());
    // Unknown codes are not handled; requests 2 and 3 without a source change nothing.
    EXPECT_FALSE(unit->HandleRequest(6, 0, 0, 0, nullptr));
    EXPECT_FALSE(unit->HandleRequest(0, 0, 0, 0, nullptr));
    EXPECT_TRUE(unit->HandleRequest(2, 0, 0, 0, nullptr));
    EXPECT_TRUE(unit->HandleRequest(3, 0, 0, 0, nullptr));
    EXPECT_TRUE(Messages(0).empty());
}

class MovieUnitLoadTest : public MovieUnitTest {
protected:
    void SetUp() override {
        MovieUnitTest::SetUp();
        unit->GetPlayer()->Start();
        SyntheticFile clip;
        clip.frames = 50;
        clip.width = 64;
        clip.height = 36;
        ASSERT_TRUE(clip.Write(dir.File("clip.syn")));
        clip.width = 32;
        clip.height = 24;
        ASSERT_TRUE(clip.Write(dir.File("other clip.syn")));
    }
    tvtest::TempFolder dir;
};

TEST_F(MovieUnitLoadTest, LoadPathOpensTheMovieAndReportsItsState) {
    tvtest::StdoutCapture out;
    Host("set d1 309 text " + dir.File("clip.syn") + "\nrequest d1 1\n");
    ASSERT_TRUE(host.Run("expect-message 512/1 2 5000\n")) << host.Log();
    EXPECT_EQ(Reply(wire::kDeckOpenReply), 1);
    EXPECT_EQ(Reply(wire::kDeckWidthReply), 64);
    EXPECT_EQ(Reply(wire::kDeckHeightReply), 36);
    EXPECT_EQ(Reply(wire::kDeckBufferCountReply), unit->GetPlayer()->GetBufferCount());

    // A second path reloads: message 1, then 2.
    Host("set d1 309 text " + dir.File("other clip.syn") + "\nrequest d1 1\n");
    ASSERT_TRUE(host.Run("expect-message 512/1 2 5000\n")) << host.Log();
    EXPECT_EQ(Reply(wire::kDeckWidthReply), 32);
    EXPECT_EQ(Reply(wire::kDeckHeightReply), 24);

    // A missing file: closed, sizes 0, the same two messages.
    Host("set d1 309 text " + dir.File("missing.syn") + "\nrequest d1 1\n");
    ASSERT_TRUE(host.Run("expect-message 512/1 2 5000\n")) << host.Log();
    EXPECT_EQ(Reply(wire::kDeckOpenReply), 0);
    EXPECT_EQ(Reply(wire::kDeckWidthReply), 0);
    EXPECT_EQ(Reply(wire::kDeckHeightReply), 0);
    EXPECT_EQ(Reply(wire::kDeckSourceModeReply), 0);
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("Attempting to Load: " + dir.File("clip.syn")), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Attempting to Load: " + dir.File("other clip.syn")), std::string::npos)
        << printed;
}

TEST_F(MovieUnitLoadTest, MessagesComeInPairsOneThenTwo) {
    Host("set d1 309 text " + dir.File("clip.syn") + "\nrequest d1 1\n");
    ASSERT_TRUE(host.Run("expect-message 512/1 1 5000\n")) << host.Log();
    EXPECT_EQ(MessagesUntil(1), std::vector<int>{2});
}

TEST_F(MovieUnitLoadTest, ResyncAppliesTheHostsValuesAndQueuesItsFile) {
    ASSERT_TRUE(host.Run("set d1 321 int 77\nset d1 352 int 1\nset d1 309 text " +
                         dir.File("clip.syn") + "\n"));
    YUVTexturesAccepted = true;
    NativeYCbCrSupported = true;
    unit->Resync();
    EXPECT_EQ(GetDefaultBufferBudget(), 77u * 1048576u);
    EXPECT_FALSE(YUVTexturesAccepted.load());
    EXPECT_FALSE(NativeYCbCrSupported.load());
    ASSERT_TRUE(host.Run("expect-int 512/1 513 == 1 5000\n")) << host.Log();
    EXPECT_EQ(Reply(wire::kDeckWidthReply), 64);
    // The budget's answer is written before the load is queued; the load answers 1 then 2.
    EXPECT_EQ(MessagesUntil(3), (std::vector<int>{2, 1, 2}));
}

// A path refused before the player (a broken text, one too long for the player) ends as a
// failed open does: the playing clip is closed and the host reads 513 = 0 with message 1, then
// the buffer count with message 2. An empty path empties the deck the same way, silently.
TEST_F(MovieUnitLoadTest, RefusedPathsAnswerAsAFailedOpenAndCloseThePlayingClip) {
    std::string longPath = "/";
    for (int i = 0; i < 456; ++i) longPath += "\xC3\xA9";  // 913 bytes of UTF-8
    struct Case {
        const char* name;
        std::string set;
        std::string line;  // empty: nothing at all is printed
    };
    const Case cases[] = {
        {"no NUL in the whole record", "set d1 309 fill 0061\n",
         "Deck 1: the movie path has no end inside its record; nothing loaded"},
        {"lone surrogate", "set d1 309 units 002F 0061 D800 0062 0000\n",
         "Deck 1: the movie path is not well-formed UTF-16; nothing loaded"},
        {"lone low surrogate", "set d1 309 units DC00 0000\n",
         "Deck 1: the movie path is not well-formed UTF-16; nothing loaded"},
        {"too long for the player", "set d1 309 text " + longPath + "\n",
         "Movie path of 913 bytes is too long (at most 511), not loaded"},
        {"empty", "set d1 309 units 0000\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host("set d1 309 text " + dir.File("clip.syn") + "\nrequest d1 1\n");
        ASSERT_TRUE(host.Run("expect-int 512/1 513 == 1 5000\nexpect-message 512/1 2 5000\n"))
            << host.Log();
        Messages(0);
        tvtest::StdoutCapture out;
        Host(c.set + "request d1 1\n");
        ASSERT_TRUE(host.Run("expect-int 512/1 513 == 0 5000\n")) << host.Log();
        EXPECT_EQ(Reply(wire::kDeckWidthReply), 0);
        EXPECT_EQ(Reply(wire::kDeckHeightReply), 0);
        EXPECT_EQ(Reply(wire::kDeckSourceModeReply), 0);
        EXPECT_EQ(MessagesUntil(2), (std::vector<int>{1, 2}));
        EXPECT_EQ(Reply(wire::kDeckBufferCountReply), unit->GetPlayer()->GetBufferCount());
        EXPECT_FALSE(unit->GetPlayer()->IsOpen());
        const std::string printed = out.Take();
        if (c.line.empty())
            EXPECT_EQ(printed, "");
        else
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Attempting to Load"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Not a regular file"), std::string::npos) << printed;
    }
}

TEST(MovieUnitTexts, BrokenTrackTextsAreBoundInsideTheirRecordWithALine) {
    tvtest::HostSimPeer host;
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(
        host.Run("output\nunit d1 deck out 1281\nfinish\nset d1 304 fill 0041\n"
                 "set d1 305 units 0041 DC00 0000\nset d1 306 text Artist\n"))
        << host.Log();
    SetMovieMaker(&SyntheticMovie::Make);
    {
        tvtest::StdoutCapture out;
        MovieUnit unit(wire::kHostKind, kDeck);
        const std::string printed = out.Take();
        EXPECT_NE(printed.find("Deck 1: the text of record 304 has no end inside its record"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Deck 1: the text of record 305 is not well-formed UTF-16"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("record 306"), std::string::npos) << printed;
        // Still bound, with the count a reader stops at.
        const DataStoreRecord* name = unit.GetDataStore()->Find(7);
        ASSERT_NE(name, nullptr);
        EXPECT_NE(name->value, nullptr);
        EXPECT_EQ(name->count, 100);
    }
    CommsDestroyAll();
    SetMovieMaker(nullptr);
}

TEST(MovieUnitAlone, WithoutAHostBlockNothingIsBoundAndRequestsDoNothing) {
    tvtest::UseOwnShmPrefix();
    SetMovieMaker(&SyntheticMovie::Make);
    {
        MovieUnit unit(wire::kHostKind, 1);
        EXPECT_FALSE(unit.IsAttached());
        EXPECT_FALSE(unit.HasRequestRing());
        EXPECT_EQ(unit.GetDataStore()->Find(14), nullptr);
        EXPECT_NE(unit.GetBufferManager(), nullptr);
        EXPECT_EQ(unit.GetInput(), nullptr);
        EXPECT_EQ(unit.GetSourceUnit(), &unit);
        unit.Resync();  // reads defaults, loads nothing, writes nowhere
        unit.Update(0.0);
    }
    CommsDestroyAll();
    SetMovieMaker(nullptr);
}

}  // namespace
