// Channel kinds: the table of the nine kinds over named blocks, the golden words of the
// engine's empty block and of every unit container of kinds 3 and 4, the layout calls of
// kinds 3 and 4 with their refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShmPrefix.h"
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/ChannelKindTable.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/ImageFrame.h"
#include "hostlink/KindChannel.h"
#include "hostlink/MessageRing.h"
#include "hostlink/RecordList.h"

using namespace hostlink;

namespace {

// Fixture for every test below: SetUp calls UseOwnShmPrefix before the test body runs, so it takes
// effect before any Create or Open in the test.
class ChannelKinds : public ::testing::Test {
protected:
    void SetUp() override { UseOwnShmPrefix(); }
};

// Reads one 32-bit word of the channel's view by word index. After publication, word 0 holds the
// root id, word 1 the root length and word 2 is zero, as the tests below check.
uint32_t Word(const CInterprocessComms& c, uint64_t word) { return c.View().Load(word); }

// Gives the record's integer only when GetInt answers kStatusDone. Otherwise it gives -1, so a
// stored -1 and a failed read look the same to the caller.
int32_t IntOf(CInterprocessComms& c, const uint32_t* record) {
    int32_t v = -1;
    return c.GetInt(record, &v) == kStatusDone ? v : -1;
}

// One row per kind: what ChannelKindTable must report for it, what its creator must publish and
// the version record an opener must find.
struct KindRow {
    int kind;
    const char* name;
    uint32_t bytes;
    uint32_t rootId;
    bool authorisation;
    bool shuffle;
    uint32_t versionId;
    uint32_t version;
    std::vector<uint32_t> containers;  // a container id laid out by the kind, searched inside
};

// Walks all nine kinds through create, publish, open and close. Each row's named block must be
// gone once its creator is destroyed, so later rows start clean.
TEST_F(ChannelKinds, EveryKindCreatesPublishesAndOpensItsNamedBlock) {
    const KindRow rows[] = {
        {0, "kxta_sharing", 32000, kRootIdVideo, true, true, 0x592117, 515, {1280}},
        {1, "ableton_sharing", 12000, kRootIdVideo, true, true, 0x592117, 260, {256}},
        {2,
         "ableton_clip_sharing",
         65000,
         kRootIdVideo,
         true,
         true,
         0x592117,
         260,
         {1280, 1536, 1537, 4096}},
        {3, "kxtv_sharing", 128000, kRootIdVideo, false, false, 0x592117, 768, {1536, 1792}},
        {4, "orvanta_sharing", 1024000, kRootIdVideo, false, false, 0x592117, 272, {}},
        {5, "kxtain_sharing", 321000, kRootIdAudio, false, false, 0x1AAA17, 272, {}},
        {6, "kxtaout_sharing", 1601000, kRootIdAudio, false, false, 0x1AAA17, 272, {}},
        {7, "testa_sharing", 490000, kRootIdAudio, false, true, 0x592117, 258, {256, 512}},
        {8, "testb_sharing", 490000, kRootIdAudio, false, true, 0x592117, 258, {256, 512}},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ChannelKindInfo* info = ChannelKindTable::Find(row.kind);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->blockName, row.name);
        EXPECT_EQ(info->blockBytes, row.bytes);

        std::unique_ptr<CInterprocessComms> creator = ChannelKindTable::Make(row.kind);
        ASSERT_TRUE(creator);
        EXPECT_EQ(creator->Kind(), row.kind);
        EXPECT_EQ(creator->Shuffles(), row.shuffle);
        EXPECT_EQ(creator->AuthorisationRequired(), row.authorisation);
        ASSERT_TRUE(creator->Create());
        auto* kind = static_cast<KindChannel*>(creator.get());
        // Kinds whose layout stays open are not open after Create. Word 0 stays 0 until
        // FinishLayout writes the root id, so an opener cannot mistake a half-built block for a
        // root.
        if (info->layoutStaysOpen) {
            EXPECT_FALSE(creator->IsOpen());
            EXPECT_EQ(Word(*creator, 0), 0u);  // no valid root id before the layout is finished
            ASSERT_TRUE(kind->FinishLayout());
        }
        ASSERT_TRUE(creator->IsOpen());
        EXPECT_EQ(creator->BlockSize(), row.bytes);
        EXPECT_EQ(Word(*creator, 0), row.rootId);
        EXPECT_EQ(Word(*creator, 2), 0u);
        // The control area sits right behind the root's Word(1) words and is kControlWords long,
        // and both must fit in the block. For the empty engine block that is (8730 +
        // kControlWords) * 4 bytes at most, against 1024000.
        EXPECT_LE((uint64_t{Word(*creator, 1)} + kControlWords) * 4, row.bytes);
        EXPECT_EQ(Word(*creator, Word(*creator, 1) + kCtlPeerConnected), 1u);
        // A version record is id, length, value, type tag. Length 4 counts all four words, so the
        // payload is the one word at index 2.
        const uint32_t* version = creator->FindRecord(row.versionId);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version[1], 4u);
        EXPECT_EQ(version[2], row.version);
        EXPECT_EQ(version[3], kTypeInt);

        // A second object of the same kind opens the name the creator published; it is not the
        // creating side.
        std::unique_ptr<CInterprocessComms> opener = ChannelKindTable::Make(row.kind);
        ASSERT_TRUE(opener->Open());
        EXPECT_FALSE(opener->IsCreatingSide());
        EXPECT_TRUE(opener->Poll());
        const uint32_t* seen = opener->FindRecord(row.versionId);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen[2], row.version);
        for (uint32_t id : row.containers) {
            EXPECT_TRUE(opener->IsContainerId(id)) << id;
            const uint32_t* found = nullptr;
            // Tries instances 0 and 1 only, since a kind's containers may start at either. The
            // loop stops at the first container found.
            for (uint32_t instance = 0; instance <= 1 && !found; ++instance)
                found = opener->FindContainer(opener->Root(), id, instance);
            EXPECT_NE(found, nullptr) << id;
        }
        EXPECT_FALSE(opener->IsContainerId(0x12345));
        EXPECT_TRUE(opener->IsContainerId(row.rootId));
        // The opener is dropped before the creator, so the creator's close is the one that removes
        // the name checked on the next line.
        opener.reset();
        creator.reset();
        // The creator's close removes the name: a new opener finds nothing.
        EXPECT_FALSE(ChannelKindTable::Make(row.kind)->Open());
    }
    // Kinds run 0 to 8, so 9 and -1 are refused by both Find and Make.
    EXPECT_EQ(ChannelKindTable::Find(9), nullptr);
    EXPECT_EQ(ChannelKindTable::Find(-1), nullptr);
    EXPECT_EQ(ChannelKindTable::Make(9), nullptr);
}

// DefaultKey gives the same key each time for one kind and a different key for every pair of kinds
// below kKinds.
TEST_F(ChannelKinds, KindsAgreeOnKeysOnlyWithinAKind) {
    for (int a = 0; a < ChannelKindTable::kKinds; ++a) {
        EXPECT_EQ(ChannelKindTable::DefaultKey(a), ChannelKindTable::DefaultKey(a));
        for (int b = a + 1; b < ChannelKindTable::kKinds; ++b)
            EXPECT_NE(ChannelKindTable::DefaultKey(a), ChannelKindTable::DefaultKey(b));
    }
}

// ParseKey takes exactly 64 hex digits in either case. Each case starts from kind 0's default key,
// so a refusal is shown by the key coming back unchanged.
TEST_F(ChannelKinds, KeySettingsAreSixtyFourHexDigits) {
    const std::string good = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string text;
        bool parsed;
    };
    const Case cases[] = {
        {good, true},
        {good.substr(1), false},  // 63 digits
        {good + "0", false},      // 65 digits
        {good.substr(0, 63) + "g", false},
        {" " + good.substr(1), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ChannelKey key = ChannelKindTable::DefaultKey(0);
        EXPECT_EQ(ChannelKindTable::ParseKey(c.text, key), c.parsed);
        if (c.parsed) {
            // Digits 0-1 give key[0], digits 18-19 give key[9] (0x99), and the upper-case last
            // pair gives key[31] (0xFF).
            EXPECT_EQ(key[0], 0x00);
            EXPECT_EQ(key[9], 0x99);
            EXPECT_EQ(key[31], 0xFF);
        } else {
            EXPECT_EQ(key, ChannelKindTable::DefaultKey(0));
        }
    }
    EXPECT_EQ(ChannelKindTable::KeySettingName(2), "ChannelKey2");
}

// Kind 2's preset values, read from payload word 2 of records found inside container 1280,
// instance 0.
TEST_F(ChannelKinds, PresetValuesOfTheClipControlKind) {
    auto c = ChannelKindTable::Make(2);
    ASSERT_TRUE(c->Create());
    const uint32_t* setup = c->FindContainer(c->Root(), 1280, 0);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(c->FindRecordAfter(setup, 1281)[2], 8u);
    EXPECT_EQ(c->FindRecordAfter(setup, 1282)[2], 8u);
    EXPECT_EQ(c->FindRecordAfter(setup, 1296)[2], 1u);
    EXPECT_EQ(c->FindRecordAfter(setup, 1297)[2], 0u);
    EXPECT_EQ(c->FindRecord(2457)[2], 8u);
    // Tracks 1 to 8 each have a 1537 container holding a 1792 container of instance 8 with record
    // 1840. Each track also has a 4096 container of the root holding 4128.
    for (uint32_t track = 1; track <= 8; ++track) {
        EXPECT_NE(c->FindNested(c->FindContainer(c->Root(), 1537, track), 1792, 8, 1840), nullptr)
            << track;
        EXPECT_NE(c->FindNested(c->Root(), 4096, track, 4128), nullptr) << track;
    }
}

// The engine's block with nothing added: six root records and the control area behind them.
TEST_F(ChannelKinds, EmptyEngineBlockHasItsGoldenWords) {
    // Creates the engine block and publishes it with no units or previews added.
    COrvantaInterprocessComms c;
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c.FinishLayout());
    struct Rec {
        uint32_t id, length, type;
    };
    // Each length counts the record's 3 non-payload words. So 1280 carries 8192 payload words and
    // 1281 carries 512.
    const Rec recs[] = {{0x592117, 4, kTypeInt}, {1024, 4, kTypeInt}, {1280, 8195, kTypeList},
                        {1281, 515, kTypeRing},  {1536, 4, kTypeU32}, {1792, 4, kTypeU32}};
    // Three root header words plus 8726 words of records plus the terminator: 3 + 8726 + 1 = 8730.
    // The records therefore end with the terminator at word 8729.
    constexpr uint32_t kRootLength = 4 + 4 + 4 + 8195 + 515 + 4 + 4;
    EXPECT_EQ(Word(c, 0), kRootIdVideo);
    EXPECT_EQ(Word(c, 1), kRootLength);
    EXPECT_EQ(Word(c, 2), 0u);
    uint64_t at = 3;
    for (const Rec& r : recs) {
        EXPECT_EQ(Word(c, at), r.id);
        EXPECT_EQ(Word(c, at + 1), r.length);
        EXPECT_EQ(Word(c, at + r.length - 1), r.type);
        at += r.length;
    }
    EXPECT_EQ(Word(c, at), kTerminator);
    EXPECT_EQ(at + 1, kRootLength);
    // Word 5 is the payload of the version record at word 3, so it is the engine's version, 272.
    EXPECT_EQ(Word(c, 3 + 2), 272u);
    // Control area: connected 1, everything else 0 (no handshake on this kind).
    for (uint32_t w = 0; w < kControlWords; ++w)
        EXPECT_EQ(Word(c, kRootLength + w), w == 0 ? 1u : 0u) << w;
    // The effect list and its ring work without any unit.
    EXPECT_NE(c.MakeRecordList(c.FindRecord(1280)), nullptr);
    EXPECT_NE(c.MakeRing(c.FindRecord(1281)), nullptr);
    // Publication closes the layout: a second FinishLayout and any unit added after it are
    // refused.
    EXPECT_FALSE(c.FinishLayout());   // a second time
    EXPECT_FALSE(c.AddMovieUnit(1));  // after publication
    // Searches only inside the kind's containers.
    EXPECT_EQ(c.FindRecordAfter(c.FindRecord(1024), 1024), nullptr);
}

// The block holds 1024000 / 4 = 256000 words. A preview costs 4 * w * h + 21 words: 65557 for 128
// x 128 and 16405 for 64 x 64.
TEST_F(ChannelKinds, EngineLayoutRefusesWhatDoesNotFitAndKeepsTheRest) {
    COrvantaInterprocessComms c;
    ASSERT_TRUE(c.Create());
    const uint64_t blockWords = 1024000 / 4;
    // Edges above the cap are refused before any size is computed.
    EXPECT_FALSE(c.AddPreview(1, 1025, 1));
    EXPECT_FALSE(c.AddPreview(1, 65536, 65536));
    EXPECT_FALSE(c.AddPreview(1, 0xFFFFFFFFu, 0xFFFFFFFFu));
    // Within the cap but larger than the block.
    EXPECT_FALSE(c.AddPreview(1, 400, 400));
    EXPECT_FALSE(c.AddPreview(1, 1024, 1024));
    // Fill the block with 128 x 128 previews until one is refused.
    uint32_t added = 0;
    while (c.AddPreview(added + 1, 128, 128)) ++added;
    // 8730 + 3 * 65557 = 205401 words fits. A fourth preview would need 270958, more than the
    // block holds.
    EXPECT_EQ(added, 3u);  // 8730 + 3 * 65557 fits; a fourth would not
    EXPECT_TRUE(c.AddPreview(10, 64, 64));
    EXPECT_TRUE(c.AddOutputUnit(0));
    EXPECT_TRUE(c.AddMovieUnit(1));
    ASSERT_TRUE(c.FinishLayout());
    const uint64_t rootLength = Word(c, 1);
    // The root length sums the empty root, three 128-square previews, one 64-square preview, the
    // output unit (296 words) and the movie unit (291).
    EXPECT_EQ(rootLength, 8730u + 3 * 65557 + (4 * 64 * 64 + 21) + 296 + 291);
    EXPECT_LE(rootLength + kControlWords, blockWords);

    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    EXPECT_EQ(host.OpenedVersion(), 272);
    EXPECT_EQ(host.OpenedVersionStatus(), kStatusDone);
    for (uint32_t instance : {1u, 2u, 3u, 10u}) {
        const uint32_t* frame = host.FindNested(host.Root(), 256, instance, 257);
        ASSERT_NE(frame, nullptr) << instance;
        auto reader = ImageFrame::Make(host, frame);
        ASSERT_NE(reader, nullptr);
        const uint32_t edge = instance == 10 ? 64 : 128;
        // Capacity is in bytes: 16 * 128 * 128 - 4 = 262140 for the large previews and 65532 for
        // the 64-square one.
        EXPECT_EQ(reader->Capacity(), 16 * edge * edge - 4);
        EXPECT_NE(host.FindNested(host.Root(), 256, instance, 288), nullptr);
    }
    // Only instances 1, 2, 3 and 10 were added, so instance 4 has no preview container.
    EXPECT_EQ(host.FindContainer(host.Root(), 256, 4), nullptr);
    // The output unit added as instance 0 shows up as container 768. The movie unit added as
    // instance 1 shows up as container 512.
    EXPECT_NE(host.FindNested(host.Root(), 768, 0, 82), nullptr);
    EXPECT_NE(host.FindNested(host.Root(), 512, 1, 576), nullptr);
    EXPECT_EQ(host.FindContainer(host.Root(), 1024, 0), nullptr);  // not a container id of kind 4
}

// With ChecksPeerConnected set, the opener keeps reading the connected word. Once the engine's
// Close clears it, Poll fails and reads answer kStatusPeerNotConnected, even though the mapping
// stays.
TEST_F(ChannelKinds, EngineOpenerKeepsCheckingTheConnectedWord) {
    COrvantaInterprocessComms engine;
    ASSERT_TRUE(engine.Create());
    ASSERT_TRUE(engine.FinishLayout());
    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    EXPECT_TRUE(host.ChecksPeerConnected());
    engine.Close();  // clears the connected word and removes the name; the host's mapping stays
    int32_t v = 0;
    EXPECT_FALSE(host.Poll());
    EXPECT_EQ(host.GetInt(host.FindRecord(1024), &v), kStatusPeerNotConnected);
}

// Host units take instances in call order: output 0, fader 1, effect 2, deck A 3. The refused type
// 512 still uses instance 4, so deck B gets 5.
TEST_F(ChannelKinds, HostLayoutGivesUnitsTheirInstancesAndInputs) {
    CKolvexToOrvantaInterprocessComms c;
    ASSERT_TRUE(c.Create());
    EXPECT_EQ(c.AddUnit(256, nullptr, 0), nullptr);  // before the output unit
    EXPECT_EQ(c.UnitCounter(), 0);
    RecordNode* output = c.AddOutputUnit();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(c.AddOutputUnit(), nullptr);  // only once
    RecordNode* fader = c.AddUnit(1024, output, 1281);
    RecordNode* effect = c.AddUnit(768, fader, 1025);
    RecordNode* deckA = c.AddUnit(256, effect, 769);
    EXPECT_EQ(c.AddUnit(512, fader, 1026), nullptr);  // unknown type: uses up instance 4
    RecordNode* deckB = c.AddUnit(256, fader, 1026);
    ASSERT_TRUE(fader && effect && deckA && deckB);
    EXPECT_EQ(c.UnitNumber(output), 0u);
    EXPECT_EQ(c.UnitNumber(fader), 1u);
    EXPECT_EQ(c.UnitNumber(effect), 2u);
    EXPECT_EQ(c.UnitNumber(deckA), 3u);
    EXPECT_EQ(c.UnitNumber(deckB), 5u);
    // Null and a node the layout did not make both give 0, the same number the output unit has.
    EXPECT_EQ(c.UnitNumber(nullptr), 0u);
    RecordNode stranger;
    EXPECT_EQ(c.UnitNumber(&stranger), 0u);
    // A parent that is no unit of this layout names nothing, but the unit is made.
    EXPECT_EQ(c.UnitNumber(c.AddUnit(1024, &stranger, 1025)), 6u);
    EXPECT_EQ(stranger.value, 0u);
    ASSERT_TRUE(c.FinishLayout());
    EXPECT_EQ(c.AddUnit(256, nullptr, 0), nullptr);  // after publication
    // After publication the builder nodes are gone, so even a real unit's node gives 0.
    EXPECT_EQ(c.UnitNumber(fader), 0u);              // the builder nodes are gone

    CKolvexToOrvantaInterprocessComms engine;
    ASSERT_TRUE(engine.Open());
    EXPECT_EQ(IntOf(engine, engine.FindRecord(0x592117)), 768);
    auto input = [&](uint32_t container, uint32_t instance, uint32_t id) {
        return IntOf(engine, engine.FindNested(engine.Root(), container, instance, id));
    };
    // Each unit's input record holds the instance of the unit passed as its parent: the output's
    // 1281 names the fader (1), and the fader's 1026 names deck B (5).
    EXPECT_EQ(input(1280, 0, 1281), 1);
    EXPECT_EQ(input(1024, 1, 1025), 2);
    EXPECT_EQ(input(1024, 1, 1026), 5);
    EXPECT_EQ(input(768, 2, 769), 3);
    EXPECT_EQ(input(256, 3, 81), 0);
    EXPECT_EQ(engine.FindContainer(engine.Root(), 256, 4), nullptr);
    // The movie unit's nested container and the effect unit's duplicate ids (the first wins).
    EXPECT_NE(engine.FindNested(engine.FindContainer(engine.Root(), 256, 5), 512, 1, 549), nullptr);
    const uint32_t* effectUnit = engine.FindContainer(engine.Root(), 768, 2);
    ASSERT_NE(effectUnit, nullptr);
    // The effect container holds its records (4 + 259 + 3 * 4 + 6 * 5 + 5 + 259 = 569 words) plus
    // 3 header words and the terminator, which is 573.
    EXPECT_EQ(effectUnit[1], 4u + 4 + 259 + 3 * 4 + 6 * 5 + 5 + 259);
    // The first 82 comes straight after the 3 header words and the 4-word record 81. A search
    // stops at the first match, so the trailing duplicate 82 is never returned.
    EXPECT_EQ(engine.FindRecordAfter(effectUnit, 82), effectUnit + 3 + 4);
    // Deck and overlay containers of the root.
    EXPECT_NE(engine.FindNested(engine.Root(), 1536, 1, 1616), nullptr);
    EXPECT_NE(engine.FindNested(engine.Root(), 1792, 1, 1872), nullptr);
    // The opening side writes nothing.
    EXPECT_NE(engine.SetInt(engine.FindNested(engine.Root(), 1280, 0, 81), 5), kStatusDone);
}

// Fills the host block with 256 units until one is refused. A smaller 1024 unit must still fit,
// and only that success moves the unit counter, by one.
TEST_F(ChannelKinds, HostLayoutRefusesUnitsThatDoNotFit) {
    CKolvexToOrvantaInterprocessComms c;
    ASSERT_TRUE(c.Create());
    ASSERT_NE(c.AddOutputUnit(), nullptr);
    int made = 0;
    while (c.AddUnit(256, nullptr, 0)) ++made;
    EXPECT_GT(made, 10);
    const uint32_t counter = c.UnitCounter();
    EXPECT_NE(c.AddUnit(1024, nullptr, 0), nullptr);  // a smaller unit still fits
    EXPECT_EQ(c.UnitCounter(), counter + 1);
    ASSERT_TRUE(c.FinishLayout());
    // Whatever was added, the published root and control area stay within the kind's 128000 bytes.
    EXPECT_LE((uint64_t{Word(c, 1)} + kControlWords) * 4, 128000u);
}

}  // namespace

namespace {

// A published container's children as text, "id:length:tag" per leaf and
// "id/instance{...}" per nested container, in block order.
std::string Layout(const CInterprocessComms& c, const uint32_t* container) {
    // Renders a container as text. Walking is recursive, which is why it is a std::function that
    // can call itself.
    const RecordWalker walker = c.Walker();
    std::string out;
    std::function<void(uint64_t)> walk = [&](uint64_t at) {
        walker.ForEachChild(at, [&](uint64_t pos, uint32_t id, uint32_t length) {
            // A space separates items, except before the first item and right after an opening
            // brace.
            if (!out.empty() && out.back() != '{') out += ' ';
            if (walker.IsContainer(pos)) {
                // A nested container shows its id and its instance (word 2 of the record). A leaf
                // shows id, length and its last word, the type tag.
                out += std::to_string(id) + "/" + std::to_string(c.View().Load(pos + 2)) + "{";
                walk(pos);
                out += "}";
            } else {
                out += std::to_string(id) + ":" + std::to_string(length) + ":" +
                       std::to_string(c.View().Load(pos + length - 1));
            }
        });
    };
    // The container pointer becomes a word offset from the view's start. A null container gives an
    // empty string.
    if (container) walk(static_cast<uint64_t>(container - c.View().WordPtr(0)));
    return out;
}

}  // namespace

// Every record of the unit containers both sides lay out, as the peers expect them: id,
// length in words (payload + 3) and type tag, in order. The numbers are the wire format.
TEST_F(ChannelKinds, UnitContainersHaveTheirGoldenRecords) {
    // Builds output, fader, effect and deck units chained through their input records, then
    // publishes them.
    CKolvexToOrvantaInterprocessComms host;
    ASSERT_TRUE(host.Create());
    RecordNode* output = host.AddOutputUnit();
    RecordNode* fader = host.AddUnit(1024, output, 1281);
    RecordNode* effect = host.AddUnit(768, fader, 1025);
    ASSERT_NE(host.AddUnit(256, effect, 769), nullptr);
    ASSERT_TRUE(host.FinishLayout());
    const uint32_t* root = host.Root();
    struct Case {
        const char* what;
        const uint32_t* container;
        const char* golden;
    };
    const Case hostCases[] = {
        {"text overlay", host.FindContainer(root, 1536, 1),
         "1553:19:263 1554:4:259 1555:4:259 1556:4:259 1557:4:259 1568:5:257 1558:5:257 1559:5:257 "
         "1560:4:259 1561:259:263 1616:259:264"},
        {"picture overlay", host.FindContainer(root, 1792, 1),
         "1809:5:257 1810:5:257 1811:4:259 1813:5:257 1812:515:263 1872:515:264"},
        {"output unit", host.FindContainer(root, 1280, 0),
         "81:4:259 82:259:264 1281:4:259 1282:4:259 1283:4:259 1288:4:259 1296:4:259 1297:4:259 "
         "1298:4:259 1312:4:259 1313:4:259 1314:4:259 1315:4:259 1316:4:259 1317:4:259 1328:4:259 "
         "1329:4:259 1360:4:259"},
        {"fader unit", host.FindContainer(root, 1024, 1),
         "81:4:259 82:259:264 1025:4:259 1026:4:259 1040:4:259 1056:5:257 1057:5:257 1058:5:257"},
        {"effect unit", host.FindContainer(root, 768, 2),
         "81:4:259 82:259:264 769:4:259 784:4:259 785:4:259 800:5:257 801:5:257 802:5:257 "
         "803:5:257 "
         "804:5:257 816:5:257 801:5:257 82:259:264"},
        {"deck unit", host.FindContainer(root, 256, 3),
         "81:4:259 82:515:264 261:4:259 273:5:257 274:5:257 275:5:257 276:5:257 277:5:257 "
         "278:5:257 "
         "304:53:263 305:53:263 306:53:263 307:53:263 308:259:263 309:259:263 320:4:259 321:4:259 "
         "336:4:259 337:4:259 352:4:259 512/1{528:5:257 529:5:257 530:5:257 531:11:258 532:4:259 "
         "533:4:259 534:5:257 545:5:257 546:5:257 547:5:257 548:5:257 549:5:257} 592:4:259"},
    };
    // The root starts with the version record (0x592117) and its two words.
    const std::string rootStart = "5841175:4:259 16:5:260 32:4:259 ";
    // Only the root's first three records are compared. 5841175 is 0x592117 in decimal, and 259 is
    // kTypeInt, the type the version record carries.
    EXPECT_EQ(Layout(host, root).substr(0, rootStart.size()), rootStart);
    for (const Case& c : hostCases) EXPECT_EQ(Layout(host, c.container), c.golden) << c.what;

    COrvantaInterprocessComms engine;
    ASSERT_TRUE(engine.Create());
    // The 2 x 2 preview gives 3 header words + 23 + 5 + 5 + 1 terminator = 37 words, which is 4 *
    // 2 * 2 + 21 as in the fit test.
    ASSERT_TRUE(engine.AddPreview(2, 2, 2));
    ASSERT_TRUE(engine.AddMovieUnit(3));
    ASSERT_TRUE(engine.AddOutputUnit(0));
    ASSERT_TRUE(engine.FinishLayout());
    const uint32_t* own = engine.Root();
    const Case engineCases[] = {
        {"preview", engine.FindContainer(own, 256, 2), "257:23:266 272:5:257 288:5:257"},
        {"deck reply", engine.FindContainer(own, 512, 3),
         "513:4:259 528:4:259 529:4:259 530:4:259 544:4:259 82:259:264 560:4:259 576:4:259"},
        {"output reply", engine.FindContainer(own, 768, 0),
         "784:5:257 800:4:259 801:4:259 802:4:259 803:4:259 816:4:259 82:259:264 832:4:259 "
         "848:4:259"},
    };
    // The engine's containers are compared the same way, from the preview, movie and output units
    // added above.
    for (const Case& c : engineCases) EXPECT_EQ(Layout(engine, c.container), c.golden) << c.what;
}
