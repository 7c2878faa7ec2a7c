/*
 * Table-driven tests of the UTF-16 to UTF-8 and UTF-8 to UTF-16 pointer converters. Each case
 * gives the source, the room in the target, the expected result, the output written and how far
 * the source pointer moved. Further tests cover IsLegalUtf8's bounds and the string wrappers:
 * round trip, empty and null input, stopping at the first zero unit, and throwing on any failure.
 * A last test covers CopyWStringToNewArray's terminated copy.
 */
#include "platform/UtfConversion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Test names from the case descriptions ("lone low surrogate" -> lone_low_surrogate).
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    // Every character that is not a letter or digit becomes '_', since gtest names allow only
    // those; "all four" becomes all_four.
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
}

struct Utf16Case {
    const char* what;
    std::u16string source;
    // Units of room passed to the converter; the buffer holds one more as a guard.
    size_t targetSize;
    UtfResult result;
    std::vector<uint8_t> written;
    size_t sourceStop;  // units consumed
};

// Makes gtest show the case's description instead of its raw fields when a case fails.
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.what; }

class Utf16ToUtf8Table : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Table, ResultPositionsAndBytes) {
    const Utf16Case& c = GetParam();
    // A guard byte past the target end shows any write beyond it.
    std::vector<uint8_t> buffer(c.targetSize + 1, 0xEE);
    const char16_t* source = c.source.data();
    uint8_t* target = buffer.data();
    // Both pointers are passed by reference and left where conversion stopped; the next checks
    // compare those positions.
    EXPECT_EQ(Utf16ToUtf8(source, c.source.data() + c.source.size(), target,
                          buffer.data() + c.targetSize),
              c.result);
    // On failure the source stops at the start of the code point that failed. For "euro into two
    // bytes", 'A' takes 1 byte and leaves 2, while the euro needs 3, so source and target both
    // stop at 1.
    EXPECT_EQ(source - c.source.data(), static_cast<ptrdiff_t>(c.sourceStop));
    ASSERT_EQ(target - buffer.data(), static_cast<ptrdiff_t>(c.written.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.written.size()), c.written);
    // The guard byte past the target end must keep its fill value, so nothing was written beyond
    // the target.
    EXPECT_EQ(buffer[c.targetSize], 0xEE);
}

// A high surrogate at the very end is reported as source exhausted, since more input could
// complete it. One followed by a letter is illegal. A pair that needs 4 bytes writes nothing into
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Table,
    testing::Values(
        Utf16Case{"empty", u"", 4, kUtfDone, {}, 0},
        Utf16Case{"ascii", u"A", 4, kUtfDone, {0x41}, 1},
        Utf16Case{"two bytes", u"\u00E9", 4, kUtfDone, {0xC3, 0xA9}, 1},
        Utf16Case{"three bytes", u"\u20AC", 4, kUtfDone, {0xE2, 0x82, 0xAC}, 1},
        Utf16Case{"surrogate pair", u"\xD83D\xDE00", 4, kUtfDone, {0xF0, 0x9F, 0x98, 0x80}, 2},
        Utf16Case{"all four",
                  u"A\u00E9\u20AC\xD83D\xDE00",
                  10,
                  kUtfDone,
                  {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
                  5},
        Utf16Case{"lone high surrogate at the end", u"A\xD83D", 8, kUtfSourceExhausted, {0x41}, 1},
        Utf16Case{
            "high surrogate before a letter", u"A\xD83D\x0041", 8, kUtfSourceIllegal, {0x41}, 1},
        Utf16Case{"lone low surrogate", u"A\xDE00", 8, kUtfSourceIllegal, {0x41}, 1},
        Utf16Case{"euro into two bytes", u"A\u20AC", 3, kUtfTargetExhausted, {0x41}, 1},
        Utf16Case{"pair into three bytes", u"\xD83D\xDE00", 3, kUtfTargetExhausted, {}, 0},
        Utf16Case{"no room at all", u"A", 0, kUtfTargetExhausted, {}, 0}),
    CaseName<Utf16Case>);

struct Utf8Case {
    const char* what;
    std::vector<uint8_t> source;
    size_t targetSize;
    UtfResult result;
    std::u16string written;
    size_t sourceStop;  // bytes consumed
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.what; }

class Utf8ToUtf16Table : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Table, ResultPositionsAndUnits) {
    const Utf8Case& c = GetParam();
    // 0xEEEE fills the buffer so that any unit written past the target end shows up in the guard.
    std::vector<char16_t> buffer(c.targetSize + 1, 0xEEEE);
    const uint8_t* source = c.source.data();
    char16_t* target = buffer.data();
    EXPECT_EQ(Utf8ToUtf16(source, c.source.data() + c.source.size(), target,
                          buffer.data() + c.targetSize),
              c.result)
        << c.what;
    EXPECT_EQ(source - c.source.data(), static_cast<ptrdiff_t>(c.sourceStop)) << c.what;
    ASSERT_EQ(target - buffer.data(), static_cast<ptrdiff_t>(c.written.size())) << c.what;
    EXPECT_EQ(std::u16string(buffer.data(), c.written.size()), c.written) << c.what;
    EXPECT_EQ(buffer[c.targetSize], 0xEEEE) << c.what;
}

// Overlong forms, encoded surrogates, values above U+10FFFF, stray continuation bytes and
// five-byte leads are illegal, while a sequence cut short is source exhausted. In "four bytes into
// one unit", the pair needs two units but only one is left after 'A'.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Table,
    testing::Values(
        Utf8Case{"empty", {}, 4, kUtfDone, u"", 0},
        Utf8Case{"all four lengths",
                 {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
                 8,
                 kUtfDone,
                 u"A\u00E9\u20AC\xD83D\xDE00",
                 10},
        Utf8Case{"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 2, kUtfDone, u"\xDBFF\xDFFF", 4},
        Utf8Case{"overlong zero", {0x41, 0xC0, 0x80}, 4, kUtfSourceIllegal, u"A", 1},
        Utf8Case{"overlong three-byte", {0xE0, 0x80, 0x80}, 4, kUtfSourceIllegal, u"", 0},
        Utf8Case{"encoded surrogate", {0x41, 0xED, 0xA0, 0x80}, 4, kUtfSourceIllegal, u"A", 1},
        Utf8Case{"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 4, kUtfSourceIllegal, u"", 0},
        Utf8Case{"lone continuation byte", {0x41, 0x80, 0x41}, 4, kUtfSourceIllegal, u"A", 1},
        Utf8Case{"bad continuation", {0xE2, 0x41, 0xAC}, 4, kUtfSourceIllegal, u"", 0},
        Utf8Case{"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, 4, kUtfSourceIllegal, u"", 0},
        Utf8Case{"cut short", {0x41, 0xE2, 0x82}, 4, kUtfSourceExhausted, u"A", 1},
        Utf8Case{"four bytes into one unit",
                 {0x41, 0xF0, 0x9F, 0x98, 0x80},
                 2,
                 kUtfTargetExhausted,
                 u"A",
                 1},
        Utf8Case{"letter into a full target", {0x41, 0x42}, 1, kUtfTargetExhausted, u"A", 1}),
    CaseName<Utf8Case>);

// IsLegalUtf8 judges one sequence of the given length. Lengths 0 and 5 fail even with an ASCII
// first byte. Lead C1 can only start an overlong form, and F5 would go past U+10FFFF, so both
// fail.
TEST(IsLegalUtf8, LengthAndLeadBounds) {
    const uint8_t ascii[] = {0x41, 0x80, 0x80, 0x80, 0x80};
    EXPECT_FALSE(IsLegalUtf8(ascii, 0));
    EXPECT_TRUE(IsLegalUtf8(ascii, 1));
    EXPECT_FALSE(IsLegalUtf8(ascii, 5));
    const uint8_t c2[] = {0xC2, 0x80};
    EXPECT_TRUE(IsLegalUtf8(c2, 2));
    const uint8_t c1[] = {0xC1, 0xBF};
    EXPECT_FALSE(IsLegalUtf8(c1, 2));
    const uint8_t f5[] = {0xF5, 0x80, 0x80, 0x80};
    EXPECT_FALSE(IsLegalUtf8(f5, 4));
    const uint8_t edMax[] = {0xED, 0x9F, 0xBF};  // U+D7FF, just below the surrogates
    EXPECT_TRUE(IsLegalUtf8(edMax, 3));
}

TEST(UtfStringWrappers, RoundTrip) {
    const std::u16string wide = u"Turnvane \u00E9\u20AC\xD83D\xDE00";
    const std::string narrow = WStringToUtf8(wide);
    EXPECT_EQ(narrow, "Turnvane \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWString(narrow), wide);
    EXPECT_EQ(WCharToUtf8(wide.c_str()), narrow);
}

TEST(UtfStringWrappers, EmptyAndNull) {
    EXPECT_EQ(WStringToUtf8(u""), "");
    EXPECT_EQ(WCharToUtf8(nullptr), "");
    EXPECT_EQ(Utf8ToWString(""), u"");
}

TEST(UtfStringWrappers, StopAtTheFirstZeroUnit) {
    // The embedded zero ends the conversion, so whatever follows it is dropped.
    EXPECT_EQ(WStringToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(Utf8ToWString(std::string("ab\0cd", 5)), u"ab");
}

// The wrappers throw on any result other than done, whether the source was cut short or illegal.
TEST(UtfStringWrappers, ThrowOnAnyFailure) {
    EXPECT_THROW(WStringToUtf8(u"x\xD83D"), std::exception);   // ends inside a pair
    EXPECT_THROW(WStringToUtf8(u"x\xDE00y"), std::exception);  // lone low surrogate
    EXPECT_THROW(WStringToUtf8(u"x\xD83Dy"), std::exception);  // lone high surrogate
    EXPECT_THROW(WCharToUtf8(u"\xDE00"), std::exception);
    EXPECT_THROW(Utf8ToWString("x\xE2\x82"), std::exception);     // cut short
    EXPECT_THROW(Utf8ToWString("\xC0\x80"), std::exception);      // overlong
    EXPECT_THROW(Utf8ToWString("\xED\xA0\x80"), std::exception);  // surrogate
    EXPECT_THROW(Utf8ToWString("\xF4\x90\x80\x80"), std::exception);
}

TEST(CopyWStringToNewArray, TerminatedCopy) {
    const std::u16string text = u"ab\u20AC";
    // The copy carries a zero unit after the text, at index 3 here; an empty string still gives
    // that one zero unit.
    auto copy = CopyWStringToNewArray(text);
    EXPECT_EQ(std::u16string(copy.get()), text);
    EXPECT_EQ(copy[3], u'\0');
    EXPECT_EQ(CopyWStringToNewArray(u"")[0], u'\0');
}

}  // namespace
