#include "engine/HostText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Status = HostText::Status;

TEST(HostText, ReadsUpToTheNulInsideTheRecordOnly) {
    struct Case {
        const char* name;
        std::u16string record;  // the whole payload, NULs included
        Status status;
        std::string utf8;
    };
    const Case cases[] = {
        {"plain path", std::u16string(u"/clips/a.mp4\0\0\0", 15), Status::Ok, "/clips/a.mp4"},
        {"empty", std::u16string(4, u'\0'), Status::Ok, ""},
        {"NUL in the last unit", std::u16string(u"abc\0", 4), Status::Ok, "abc"},
        {"text after the NUL is ignored", std::u16string(u"ab\0\xD800z", 5), Status::Ok, "ab"},
        {"non-Latin and a surrogate pair", std::u16string(u"\u4E00/\U0001F600\0", 5), Status::Ok,
         "\xE4\xB8\x80/\xF0\x9F\x98\x80"},
        {"no NUL in the record", u"/clips/a.mp4", Status::Unterminated, ""},
        {"lone high surrogate",
         std::u16string(u"a\xD800"
                        u"b\0",
                        4),
         Status::Malformed, ""},
        {"high surrogate at the end", std::u16string(u"a\xDBFF\0", 3), Status::Malformed, ""},
        {"lone low surrogate", std::u16string(u"\xDC00\0", 2), Status::Malformed, ""},
        {"reversed pair", std::u16string(u"\xDE00\xD83D\0", 3), Status::Malformed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string utf8 = "stale";
        EXPECT_EQ(HostText::ReadUtf8(c.record.data(), c.record.size(), utf8), c.status);
        EXPECT_EQ(utf8, c.utf8);
        std::u16string wide = u"stale";
        EXPECT_EQ(HostText::Read(c.record.data(), c.record.size(), wide), c.status);
        if (c.status != Status::Ok) {
            EXPECT_TRUE(wide.empty());
        }
        EXPECT_EQ(std::string(HostText::Describe(c.status)).empty(), c.status == Status::Ok);
    }
}

TEST(HostText, NeverReadsPastTheGivenCapacity) {
    // The record ends before the text's NUL: guard units after it must not be reached (an
    // address sanitizer build would catch a read past the vector).
    std::vector<char16_t> record = {u'a', u'b', u'c'};
    std::string utf8;
    EXPECT_EQ(HostText::ReadUtf8(record.data(), record.size(), utf8), Status::Unterminated);
    EXPECT_EQ(HostText::ReadUtf8(nullptr, 0, utf8), Status::Unterminated);
    EXPECT_EQ(HostText::ReadUtf8(record.data(), 0, utf8), Status::Unterminated);
}

TEST(HostText, BytesOfARecordPayload) {
    // Payload bytes as the host link copies them out; an odd byte count drops the last byte.
    const char16_t text[] = u"/a\u00E9";
    std::vector<unsigned char> bytes(sizeof text + 1, 0xEE);
    std::memcpy(bytes.data(), text, sizeof text);
    std::string utf8;
    EXPECT_EQ(HostText::ReadUtf8FromBytes(bytes.data(), bytes.size(), utf8), Status::Ok);
    EXPECT_EQ(utf8, "/a\xC3\xA9");
    EXPECT_EQ(HostText::ReadUtf8FromBytes(bytes.data(), 6, utf8), Status::Unterminated);
    // An odd offset in the block: the bytes are copied, never read as char16_t in place.
    std::vector<unsigned char> shifted(bytes.size() + 1, 0);
    std::memcpy(shifted.data() + 1, text, sizeof text);
    EXPECT_EQ(HostText::ReadUtf8FromBytes(shifted.data() + 1, sizeof text, utf8), Status::Ok);
    EXPECT_EQ(utf8, "/a\xC3\xA9");
}

}  // namespace
