#include "engine/EffectListItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/QFXEffect.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(EffectListItem, CategoryByTheFirstMatchingFlag)
{
    struct Case {
        int flags, category;
    };
    const Case cases[] = {
        {0, 0},     {0x4, 1},   {0x3, 1},   {0x12, 2},  {0x30, 2},  {0x20, 3},   {0x42, 5},
        {0x240, 5}, {0x100, 4}, {0x104, 4}, {0x200, 6}, {0x80, 1},  {0x8 | 0x6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        EXPECT_EQ(EffectListItem::CategoryOf(c.flags), c.category);
    }
}

TEST(EffectListItem, ExampleItemFieldsByteForByte)
{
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
    EXPECT_EQ(f[2].bytes, (Bytes{'Z', 0, 'o', 0, 'o', 0, 'm', 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[3].id, 1300u);
    EXPECT_EQ(f[3].type, 263u);
    EXPECT_EQ(f[3].bytes, (Bytes{'F', 0, 'X', 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[4].id, 1301u);
    EXPECT_EQ(f[4].type, 257u);
    EXPECT_EQ(f[4].bytes, (Bytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));  // 0.5
}

TEST(EffectListItem, TextOutsideLatin1AndOutsideTheBasicPlaneIsWrittenWhole)
{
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
        EXPECT_EQ(EffectListItem::TextBytes(c.text).size(), 2 * c.text.size() + 4);
    }
}

TEST(EffectListItem, DisplayNameReplacesTheEffectsOwnName)
{
    QFXEffect e(5, u"Own", u"C", 0);
    EXPECT_EQ(EffectListItem::Of(e, u"Shown").name, u"Shown");
    EXPECT_EQ(EffectListItem::Of(e, nullptr).name, u"Own");
    EXPECT_EQ(EffectListItem::Of(e, nullptr).category, 0);
}

}  // namespace
