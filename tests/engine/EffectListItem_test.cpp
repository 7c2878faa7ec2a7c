/*
 * Checks how EffectListItem turns an effect into the fields of an effect-list entry: the category
 * chosen from the flags, the five fields' ids, types and bytes, the UTF-16 text encoding and the
 * display-name override. A second group builds each item's node tree through a RecordList in a
 * TestChannel laid over plain memory. It then compares the stored words with an exact expected
 * layout. EffectListBlock holds that channel and list, and its Append joins BuildNode to the
 * list's NewItem and Append.
 */
#include "engine/EffectListItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/QFXEffect.h"
#include "hostlink/RecordList.h"
#include "hostlink/TestChannel.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The table fixes the order of the tests: 0x104 gives 4, so 0x100 wins over 0x4, and 0x240 gives
// 5, so 0x40 wins over 0x200; no flag at all gives 0.
TEST(EffectListItem, CategoryByTheFirstMatchingFlag) {
    struct Case {
        int flags, category;
    };
    const Case cases[] = {
        {0, 0},     {0x4, 1},   {0x3, 1},   {0x12, 2},  {0x30, 2}, {0x20, 3},      {0x42, 5},
        {0x240, 5}, {0x100, 4}, {0x104, 4}, {0x200, 6}, {0x80, 1}, {0x8 | 0x6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        EXPECT_EQ(EffectListItem::CategoryOf(c.flags), c.category);
    }
}

// Five fields with consecutive ids from 1297: the effect id, category 2 (what CategoryOf gives for
// 0x12), name and class as text, and the default value as an 8-byte double.
TEST(EffectListItem, ExampleItemFieldsByteForByte) {
    QFXEffect e(0x1100003, u"Zoom", u"FX", 0x12);
    e.SetDefaultValue(0.5);
    const EffectListItem item = EffectListItem::Of(e, nullptr);
    const std::vector<EffectListItem::Field> f = item.Fields();
    ASSERT_EQ(f.size(), 5u);

    EXPECT_EQ(f[0].id, 1297u);
    EXPECT_EQ(f[0].type, 260u);
    EXPECT_EQ(f[0].bytes, (Bytes{0x03, 0x00, 0x10, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(f[1].id, 1298u);
    EXPECT_EQ(f[1].type, 259u);
    EXPECT_EQ(f[1].bytes, (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(f[2].id, 1299u);
    EXPECT_EQ(f[2].type, 263u);
    // Text is two bytes per UTF-16 unit, low byte first, then four zero bytes: "Zoom" gives 4 × 2
    // + 4 = 12.
    EXPECT_EQ(f[2].bytes, (Bytes{'Z', 0, 'o', 0, 'o', 0, 'm', 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[3].id, 1300u);
    EXPECT_EQ(f[3].type, 263u);
    EXPECT_EQ(f[3].bytes, (Bytes{'F', 0, 'X', 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[4].id, 1301u);
    EXPECT_EQ(f[4].type, 257u);
    EXPECT_EQ(f[4].bytes, (Bytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));  // 0.5
}

TEST(EffectListItem, TextOutsideLatin1AndOutsideTheBasicPlaneIsWrittenWhole) {
    struct Case {
        std::u16string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {u"", {0, 0, 0, 0}},
        {u"\u4E00", {0x00, 0x4E, 0, 0, 0, 0}},
        // U+1F600 is the surrogate pair D83D DE00: two units, so 2 * 2 + 4 bytes.
        {u"\U0001F600", {0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}},
        {u"a\U0001F600b", {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EffectListItem::TextBytes(c.text), c.bytes);
        // The size rule holds because size() counts UTF-16 units, so a character outside the basic
        // plane costs 4 bytes.
        EXPECT_EQ(EffectListItem::TextBytes(c.text).size(), 2 * c.text.size() + 4);
    }
}

// A non-null display name replaces the effect's own, nullptr keeps it, and flags 0 give category
// 0.
TEST(EffectListItem, DisplayNameReplacesTheEffectsOwnName) {
    QFXEffect e(5, u"Own", u"C", 0);
    EXPECT_EQ(EffectListItem::Of(e, u"Shown").name, u"Shown");
    EXPECT_EQ(EffectListItem::Of(e, nullptr).name, u"Own");
    EXPECT_EQ(EffectListItem::Of(e, nullptr).category, 0);
}

}  // namespace

// The whole item as the effect list stores it, serialised by the real record list.
namespace {

struct EffectListBlock {
    static constexpr uint32_t kListPayloadWords = wire::kEngineEffectListWords;
    // The block has 200 spare words past the list's payload, and CreatePlain is given its size in
    // bytes, hence the factor 4.
    EffectListBlock() : memory(kListPayloadWords + 200, 0) {
        TestChannel::Options o;
        o.name = "effect_list_item_test";
        o.layout = [](TestChannel& c) {
            c.AddRecord(wire::kEngineEffectListRecord, kListPayloadWords, hostlink::kTypeList);
            return true;
        };
        o.containers = {wire::kEngineEffectListRecord, EffectListItem::kContainerId};
        channel = std::make_unique<TestChannel>(o);
        EXPECT_TRUE(channel->CreatePlain(BlockView(memory.data(), memory.size() * 4)));
        list = channel->MakeRecordList(channel->FindRecord(wire::kEngineEffectListRecord));
    }
    // Builds the item's node tree through the list's NewItem, then appends it; a node the list
    // refuses is deleted here, and an appended one is left to the list.
    int Append(const EffectListItem& item, uint32_t* index) {
        RecordNode* node = item.BuildNode(
            [this](RecordNode* parent, uint32_t id, uint32_t type, const void* data,
                   uint32_t count) { return list->NewItem(parent, id, type, data, count); });
        const int status = list->Append(node, index);
        if (status != 0) delete node;
        return status;
    }
    std::vector<uint32_t> memory;
    std::unique_ptr<TestChannel> channel;
    std::unique_ptr<RecordList> list;
};

// Packs two UTF-16 units into one word, the first in the low half, matching the low-byte-first
// order of the text bytes.
uint32_t TextWord(char16_t a, char16_t b) { return uint32_t(a) | (uint32_t(b) << 16); }

TEST(EffectListItem, ExampleItemSerialisedWordForWord) {
    EffectListBlock block;
    ASSERT_TRUE(block.list);
    QFXEffect e(0x1100003, u"Zoom", u"FX", 0x12);
    e.SetDefaultValue(0.5);
    // Preset to 99 so the test sees Append write the index: 0 for the first item and 1 for the
    // second.
    uint32_t index = 99;
    ASSERT_EQ(block.Append(EffectListItem::Of(e, nullptr), &index), 0);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(block.Append(EffectListItem::Of(e, nullptr), &index), 0);
    EXPECT_EQ(index, 1u);

    // half takes the bit pattern of 0.5, and the expected words below hold it split into low and
    // high words.
    uint64_t half;
    const double d = 0.5;
    std::memcpy(&half, &d, 8);
    // A header of id 1296, the total word count and a 0 comes first. Each field follows as its id,
    // its own length in words, its payload and its type, and one all-ones word closes the item: 3
    // + 5 + 4 + 8 + 7 + 5 + 1 = 33. Text fields carry two payload words more than their bytes
    // fill, so "Zoom"'s 12 bytes take 5.
    const std::vector<uint32_t> expected = {
        1296,
        33,
        0,
        1297,
        5,
        0x1100003,
        0,
        260,
        1298,
        4,
        2,
        259,
        1299,
        8,
        TextWord('Z', 'o'),
        TextWord('o', 'm'),
        0,
        0,
        0,
        263,  // 12 bytes, then zeros
        1300,
        7,
        TextWord('F', 'X'),
        0,
        0,
        0,
        263,  // 8 bytes
        1301,
        5,
        uint32_t(half),
        uint32_t(half >> 32),
        257,
        0xFFFFFFFFu,
    };
    // Only the first item is compared; the second append only checks that the index advances.
    const uint32_t* item = block.list->Item(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(item, item + expected.size()), expected);
}

TEST(EffectListItem, NameOutsideTheBasicPlaneTakesTwoUnitsPerCharacter) {
    EffectListBlock block;
    ASSERT_TRUE(block.list);
    QFXEffect e(9, u"\U0001F600", u"", 0x4);
    uint32_t index = 0;
    ASSERT_EQ(block.Append(EffectListItem::Of(e, nullptr), &index), 0);
    const uint32_t* item = block.list->Item(0);
    ASSERT_NE(item, nullptr);
    // Name: 2 units -> 8 bytes -> a payload of 4 words; class: empty -> 4 bytes -> 3 words.
    const uint32_t* name = item + 3 + 5 + 4;
    EXPECT_EQ(name[0], 1299u);
    // A length of 7 is id, count, four payload words and type; the empty class has 3 payload
    // words, so 6.
    EXPECT_EQ(name[1], 7u);
    EXPECT_EQ(name[2], TextWord(0xD83D, 0xDE00));
    EXPECT_EQ(name[3], 0u);
    const uint32_t* cls = name + 7;
    EXPECT_EQ(cls[0], 1300u);
    EXPECT_EQ(cls[1], 6u);
}

}  // namespace
