// The challenge exchange on one block with a clock the test moves: a lone creator lapses and
// re-challenges, the sides take turns, equal keys authorise and bring back values set while
// unauthorised, a wrong key or a tampered answer loses authorisation at the next step and keeps
// values out of the block, an honest peer recovers, responses are plain MD5 (checked against
// md5sum), time past 2^32 ms still lapses; and two hostlink-peer processes with their own
// settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PeerTool.h"
#include "ShmPrefix.h"
#include "TestChannel.h"
#include "hostlink/ChallengeHandshake.h"
#include "hostlink/ChannelKindTable.h"

using namespace hostlink;

namespace {

constexpr uint32_t kValueId = 1024;
constexpr uint64_t kStart = 1'000'000;  // ms on the test's clock
constexpr std::array<uint8_t, 16> kZero{};

ChannelKey KeyOf(uint8_t fill) {
    ChannelKey k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(fill + i);
    return k;
}

// A creator and an opener over one block in plain memory; the opener comes when the test says.
struct Exchange {
    explicit Exchange(ChannelKey openerKey = KeyOf(1), uint64_t start = kStart)
        : memory(512, 0), now(start), creatorKey_(KeyOf(1)), openerKey_(openerKey) {
        creator = std::make_unique<TestChannel>(Options(creator, creatorKey_));
        opener = std::make_unique<TestChannel>(Options(opener, openerKey_));
        created = creator->CreatePlain(View());
    }
    TestChannel::Options Options(std::unique_ptr<TestChannel>& self, const ChannelKey& key) {
        TestChannel::Options o;
        o.size = static_cast<uint32_t>(memory.size() * 4);
        o.authorisation = true;
        o.checkPeer = false;
        o.layout = [](TestChannel& c) {
            c.AddRecord(kValueId, 1, kTypeInt);
            return true;
        };
        o.handshake = [this, &self, key](PeerHandshake::Role role) {
            return std::make_unique<ChallengeHandshake>(role, self->View(), self->TreeEnd(), key,
                                                        [this] { return now; });
        };
        return o;
    }
    BlockView View() { return BlockView(memory.data(), memory.size() * 4, true); }
    bool Open() { return opener->OpenPlain(View()); }
    uint32_t Control(uint32_t word) const { return memory[creator->TreeEnd() + word]; }
    std::array<uint8_t, 16> Field(uint32_t word) const {
        std::array<uint8_t, 16> f;
        std::memcpy(f.data(), &memory[creator->TreeEnd() + word], 16);
        return f;
    }
    void Corrupt(uint32_t word) { memory[creator->TreeEnd() + word] ^= 0x00010000u; }
    int32_t BlockValue() const {
        return static_cast<int32_t>(memory[creator->FindRecord(kValueId) - memory.data() + 2]);
    }
    int Set(int32_t v) { return creator->SetInt(creator->FindRecord(kValueId), v); }
    // One poll of a side after the clock moved on.
    bool Poll(TestChannel& side, uint64_t afterMs) {
        now += afterMs;
        side.Poll();
        return side.IsAuthorised();
    }

    std::vector<uint32_t> memory;
    uint64_t now;
    ChannelKey creatorKey_, openerKey_;
    std::unique_ptr<TestChannel> creator, opener;
    bool created = false;
};

TEST(PeerHandshake, ALoneCreatorLapsesAndReChallengesEvery25Seconds) {
    Exchange x;
    ASSERT_TRUE(x.created);
    EXPECT_TRUE(x.creator->IsAuthorised());  // its first step
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 1u);
    EXPECT_EQ(x.Control(kCtlAuthorised), 1u);
    EXPECT_TRUE(x.Poll(*x.creator, 30000));  // exactly 30 s: still valid
    EXPECT_FALSE(x.Poll(*x.creator, 1));     // later: re-challenge
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 2u);
    EXPECT_EQ(x.Control(kCtlAuthorised), 0u);
    const auto challenge = x.Field(kCtlCreatorChallenge);
    EXPECT_FALSE(x.Poll(*x.creator, 25000));  // 25 s: nothing yet
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 2u);
    EXPECT_FALSE(x.Poll(*x.creator, 1));
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 3u);
    EXPECT_NE(x.Field(kCtlCreatorChallenge), challenge);
}

// A clock past 2^32 ms (49.7 days up): the lapse still comes 30 s after the last success.
TEST(PeerHandshake, ValidityLapsesAcrossThe32BitMillisecondWrap) {
    Exchange x(KeyOf(1), (uint64_t{1} << 32) - 2000);
    ASSERT_TRUE(x.created);
    ASSERT_TRUE(x.creator->IsAuthorised());
    EXPECT_FALSE(x.Poll(*x.creator, 31000));
}

TEST(PeerHandshake, SidesTakeTurnsAndEqualKeysStayAuthorised) {
    Exchange x;
    ASSERT_TRUE(x.created);
    ASSERT_TRUE(x.Open());  // the creator is valid: the opener answers at once
    EXPECT_TRUE(x.opener->IsAuthorised());
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 2u);
    EXPECT_NE(x.Field(kCtlOpenerResponse), kZero);

    // Within 5 s of its success the creator's step changes nothing.
    const auto before = x.Field(kCtlCreatorChallenge);
    EXPECT_TRUE(x.Poll(*x.creator, 4999));
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), 2u);
    EXPECT_EQ(x.Field(kCtlCreatorChallenge), before);

    for (int turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE(turn);
        EXPECT_TRUE(x.Poll(*x.creator, 5001));
        EXPECT_EQ(x.Control(kCtlHandshakeCounter), 3u + 2 * turn);
        EXPECT_TRUE(x.Poll(*x.opener, 1));
        EXPECT_EQ(x.Control(kCtlHandshakeCounter), 4u + 2 * turn);
        EXPECT_EQ(x.Control(kCtlAuthorised), 1u);
    }
}

// A response is MD5(peer challenge | own challenge | key), as md5sum computes it.
TEST(PeerHandshake, AResponseIsTheMd5OfItsBytes) {
    Exchange x;
    ASSERT_TRUE(x.Open());
    const auto creatorChallenge = x.Field(kCtlCreatorChallenge);
    const auto openerChallenge = x.Field(kCtlOpenerChallenge);
    const auto response = x.Field(kCtlOpenerResponse);

    char path[] = "/tmp/tv_md5_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string bytes(reinterpret_cast<const char*>(creatorChallenge.data()), 16);
    bytes.append(reinterpret_cast<const char*>(openerChallenge.data()), 16);
    const ChannelKey key = KeyOf(1);
    bytes.append(reinterpret_cast<const char*>(key.data()), key.size());
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    FILE* p = popen((std::string("md5sum ") + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char hex[33] = {};
    ASSERT_EQ(std::fread(hex, 1, 32, p), 32u);
    pclose(p);
    unlink(path);
    std::string expected;
    for (uint8_t b : response) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        expected += two;
    }
    EXPECT_EQ(std::string(hex), expected);
}

TEST(PeerHandshake, EqualKeysBringBackValuesSetWhileUnauthorised) {
    Exchange x;
    ASSERT_EQ(x.Set(5), 0);
    EXPECT_FALSE(x.Poll(*x.creator, 30001));  // alone too long: re-challenged
    EXPECT_EQ(x.Set(7), kStatusNotAuthorised);
    EXPECT_EQ(x.BlockValue(), 5);
    ASSERT_TRUE(x.Open());
    EXPECT_TRUE(x.Poll(*x.creator, 1));  // the answer arrived: authorised, the value written back
    EXPECT_EQ(x.BlockValue(), 7);
    EXPECT_EQ(x.Control(kCtlAuthorised), 1u);
}

// A peer with another key, or an answer changed in the block: the verifying side loses
// authorisation at its next step and values stay out of the block; the step still re-challenges,
// so an honest peer is answered at the next turn.
TEST(PeerHandshake, AWrongAnswerLosesAuthorisationAtTheNextStep) {
    struct Case {
        const char* what;
        ChannelKey openerKey;
        bool tamper;
        bool recovers;
    };
    const Case cases[] = {
        {"opener with another key", KeyOf(2), false, false},
        {"opener's answer tampered with", KeyOf(1), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x(c.openerKey);
        ASSERT_TRUE(x.created);
        ASSERT_EQ(x.Set(1), 0);
        ASSERT_TRUE(x.Open());  // its first step has nothing to check
        if (c.tamper) x.Corrupt(kCtlOpenerResponse);
        const uint32_t counter = x.Control(kCtlHandshakeCounter);
        EXPECT_FALSE(x.Poll(*x.creator, 5001));
        EXPECT_EQ(x.Control(kCtlAuthorised), 0u);
        EXPECT_EQ(x.Control(kCtlHandshakeCounter), counter + 1);  // re-challenged all the same
        EXPECT_EQ(x.Set(2), kStatusNotAuthorised);
        EXPECT_EQ(x.BlockValue(), 1);
        // The opener checks the creator's answer.
        EXPECT_EQ(x.Poll(*x.opener, 1), c.recovers);
        EXPECT_EQ(x.Poll(*x.creator, 1), c.recovers);
        EXPECT_EQ(x.BlockValue(), c.recovers ? 2 : 1);
        for (int turn = 0; turn < 3; ++turn) {
            EXPECT_EQ(x.Poll(*x.opener, 5001), c.recovers);
            EXPECT_EQ(x.Poll(*x.creator, 1), c.recovers);
        }
        EXPECT_EQ(x.BlockValue(), c.recovers ? 2 : 1);
        EXPECT_EQ(x.Control(kCtlAuthorised), c.recovers ? 1u : 0u);
    }
}

TEST(PeerHandshake, ClosingASideClearsItsFieldsAndStepsTheCounter) {
    Exchange x;
    ASSERT_TRUE(x.Open());
    const uint32_t counter = x.Control(kCtlHandshakeCounter);
    x.opener->Close();
    EXPECT_EQ(x.Field(kCtlOpenerResponse), kZero);
    EXPECT_EQ(x.Field(kCtlOpenerChallenge), kZero);
    EXPECT_NE(x.Field(kCtlCreatorChallenge), kZero);
    EXPECT_EQ(x.Control(kCtlHandshakeCounter), counter + 1);
}

// Two creators started in the same millisecond still issue different challenges.
TEST(PeerHandshake, ChallengesDoNotRepeatWithinASecond) {
    Exchange a, b;
    ASSERT_TRUE(a.created && b.created);
    EXPECT_NE(a.Field(kCtlCreatorChallenge), b.Field(kCtlCreatorChallenge));
    EXPECT_NE(a.Field(kCtlCreatorChallenge), kZero);
}

// ---- two processes, each with its own settings file

std::string SettingsWithKey(const std::string& folder, const std::string& hex) {
    mkdir(folder.c_str(), 0700);
    const std::string vendor = folder + "/Kolvex";
    mkdir(vendor.c_str(), 0700);
    std::ofstream(vendor + "/TurnvaneVideo1.0.conf") << "ChannelKey0=" << hex << "\n";
    return folder;
}

TEST(PeerHandshake, TwoPeerProcessesAuthoriseOnlyWithEqualKeySettings) {
#ifndef HOSTLINK_PEER_TOOL
    GTEST_SKIP() << "hostlink-peer is not built";
#else
    UseOwnShmPrefix();
    char tmpl[] = "/tmp/tv_keys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string keyA(64, 'a'), keyB = std::string(63, 'a') + "b";
    struct Case {
        const char* what;
        std::string creatorKey, openerKey;
        const char* status;
    };
    const Case cases[] = {
        {"equal keys", keyA, keyA, "status 0"},
        {"keys differing in one digit", keyA, keyB, "status -4"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = root + "/" + std::to_string(n++);
        mkdir(home.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", SettingsWithKey(home + "/creator", c.creatorKey).c_str(), 1);
        PeerTool creator({HOSTLINK_PEER_TOOL, "create", "0", "--serve"});
        ASSERT_EQ(creator.Line(), "ready");
        setenv("XDG_CONFIG_HOME", SettingsWithKey(home + "/opener", c.openerKey).c_str(), 1);
        PeerTool opener({HOSTLINK_PEER_TOOL, "open", "0", "--serve"});
        ASSERT_EQ(opener.Line(), "ready");
        // Two turns: the creator checks the opener's answer, then the opener the creator's.
        creator.Send("steps 2 60000");
        opener.Send("steps 2 60000");
        EXPECT_EQ(creator.Line(std::chrono::seconds(90)), c.status);
        EXPECT_EQ(opener.Line(std::chrono::seconds(90)), c.status);
        // Neither process prints the key.
        creator.Send("dump");
        creator.Send("quit");
        for (const std::string& line : creator.LinesUntil("<eof>")) {
            EXPECT_EQ(line.find(c.creatorKey.substr(0, 16)), std::string::npos) << line;
        }
        opener.Send("quit");
    }
    unsetenv("XDG_CONFIG_HOME");
    std::system(("rm -rf " + root).c_str());
#endif
}

}  // namespace
