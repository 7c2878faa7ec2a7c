// Record lists: item layouts word for word, the index limit, and a reader that checks count
// and index entries against the record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestChannel.h"
#include "hostlink/RecordList.h"

using namespace hostlink;

namespace {

constexpr uint32_t kListId = 1280;
constexpr uint32_t T = kTerminator;

struct ListBlock {
    // The memory holds the list payload plus 200 more words for the rest of the block.
    explicit ListBlock(uint32_t payloadWords) : memory(payloadWords + 200, 0) {
        TestChannel::Options o;
        o.layout = [payloadWords](TestChannel& c) {
            c.AddRecord(kListId, payloadWords, kTypeList);
            return true;
        };
        // Both sides know 1296 as a container id, which the tests use for container items inside
        // the list.
        o.containers = {kListId, 1296};
        creator = std::make_unique<TestChannel>(o);
        // The opener gets no layout callback, so it reads the layout the creator wrote into the
        // shared memory.
        o.layout = nullptr;
        opener = std::make_unique<TestChannel>(o);
        EXPECT_TRUE(creator->CreatePlain(BlockView(memory.data(), memory.size() * 4)));
        EXPECT_TRUE(opener->OpenPlain(BlockView(memory.data(), memory.size() * 4, false)));
        writer = creator->MakeRecordList(creator->FindRecord(kListId));
        reader = opener->MakeRecordList(opener->FindRecord(kListId));
    }
    uint32_t* Payload() { return creator->FindRecord(kListId) + 2; }

    std::vector<uint32_t> memory;
    std::unique_ptr<TestChannel> creator, opener;
    std::unique_ptr<RecordList> writer, reader;
};

std::vector<uint32_t> Words(const uint32_t* p, size_t n) { return std::vector<uint32_t>(p, p + n); }

TEST(RecordList, ItemsAreSerialisedAndIndexed) {
    ListBlock lb(8192);
    ASSERT_TRUE(lb.writer && lb.reader);
    // The numbers follow n = L / 20 rounded down and data = L - 1 - n: for L = 8192, n = 409 and
    // 8192 - 1 - 409 = 7782; for 204 words n is 10.
    EXPECT_EQ(lb.writer->IndexEntries(), 409u);
    EXPECT_EQ(lb.writer->DataWords(), 7782u);
    uint32_t count = 99;
    EXPECT_EQ(lb.reader->Count(&count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lb.reader->Item(0), nullptr);
    // An empty list has no item 0, and the opening side cannot build items at all.
    EXPECT_EQ(lb.reader->NewItem(nullptr, 1, kTypeInt, nullptr, 0), nullptr) << "opening side";

    const int32_t value = -5;
    uint32_t index = 99;
    ASSERT_EQ(lb.writer->Append(lb.writer->NewItem(nullptr, 7, kTypeInt, &value, 4), &index), 0);
    EXPECT_EQ(index, 0u);

    RecordNode* box = lb.writer->NewItem(nullptr, 1296, kContainerType, nullptr, 0);
    const double d = 0.5;
    lb.writer->NewItem(box, 8, kTypeInt, &value, 4);
    lb.writer->NewItem(box, 9, kTypeDouble, &d, 8);
    ASSERT_EQ(lb.writer->Append(box, &index), 0);
    EXPECT_EQ(index, 1u);

    ASSERT_EQ(
        lb.writer->Append(lb.writer->NewItem(nullptr, 10, kTypeString, "0123456789", 10), &index),
        0);
    // Data longer than the payload never reaches the tag.
    const char raw[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(lb.writer->Append(lb.writer->NewItem(nullptr, 11, kTypeRaw, raw, 12), &index), 0);

    EXPECT_EQ(lb.reader->Count(&count), 0);
    EXPECT_EQ(count, 4u);
    const uint32_t* p = lb.Payload();
    // Word 0 is the count, then the start offsets of items 0 to 3 in the data area: 0, then 0 + 4,
    // 4 + 13 = 17 and 17 + 7 = 24.
    EXPECT_EQ(Words(p, 5), (std::vector<uint32_t>{4, 0, 4, 17, 24})) << "count and index entries";
    // The entry after the last item holds the end of the data, 24 + 4 = 28, so the index keeps one
    // entry more than the count.
    EXPECT_EQ(p[5], 28u);

    // A plain item is its id, its size in words, the payload, then its type; -5 is stored as
    // 0xFFFFFFFB.
    EXPECT_EQ(Words(lb.reader->Item(0), 4), (std::vector<uint32_t>{7, 4, 0xFFFFFFFBu, kTypeInt}));
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    // The container item is 13 words: id, size, a zero word, the int child (4 words) and the
    // double child (5 words) back to back, and the terminator last.
    EXPECT_EQ(Words(lb.reader->Item(1), 13),
              (std::vector<uint32_t>{1296, 13, 0, 8, 4, 0xFFFFFFFBu, kTypeInt, 9, 5,
                                     uint32_t(dbits), uint32_t(dbits >> 32), kTypeDouble, T}));
    const uint32_t* text = lb.reader->Item(2);
    EXPECT_EQ(text[1], 7u) << "10 bytes of text take 4 payload words";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 2)), "0123456789");
    EXPECT_EQ(text[6], kTypeString);
    // Only the first four of the twelve raw bytes are kept, as the single payload word 0x04030201.
    EXPECT_EQ(Words(lb.reader->Item(3), 4), (std::vector<uint32_t>{11, 4, 0x04030201u, kTypeRaw}));
    EXPECT_EQ(lb.reader->Item(4), nullptr);

    // The opener finds records inside a container item.
    int32_t got = 0;
    EXPECT_EQ(lb.opener->GetInt(lb.opener->FindRecordAfter(lb.reader->Item(1), 8), &got), 0);
    EXPECT_EQ(got, -5);
}

TEST(RecordList, AppendsStopAtTheIndexLimitEvenWithRoomLeft) {
    ListBlock lb(8192);
    const int32_t v = 1;
    // 408 items fit although 409 index entries exist, because one entry holds the end offset; the
    // 409th append is refused with most of the data area unused.
    for (uint32_t i = 0; i < 408; ++i) {
        uint32_t index = 0;
        ASSERT_EQ(lb.writer->Append(lb.writer->NewItem(nullptr, 100 + i, kTypeInt, &v, 4), &index),
                  0)
            << i;
        ASSERT_EQ(index, i);
    }
    RecordNode* extra = lb.writer->NewItem(nullptr, 1, kTypeInt, &v, 4);
    EXPECT_EQ(lb.writer->Append(extra, nullptr), RecordList::kNoRoom);
    delete extra;  // refused: still the caller's
    uint32_t count = 0;
    EXPECT_EQ(lb.reader->Count(&count), 0);
    EXPECT_EQ(count, 408u);
    EXPECT_EQ(lb.reader->Item(407)[0], 507u);
}

TEST(RecordList, AppendsStopWhenTheDataAreaIsFull) {
    // With 104 payload words n is 104 / 20 = 5 and the data area is 104 - 1 - 5 = 98 words.
    ListBlock lb(4 + 20 * 5);  // L = 107: n = 5, a data area of 98 words
    ASSERT_EQ(lb.writer->DataWords(), 98u);
    RecordNode* big =
        lb.writer->NewItem(nullptr, 1, kTypeString, std::string(400, 'x').data(), 400);
    EXPECT_EQ(NodeSize(big), 105u);
    EXPECT_EQ(lb.writer->Append(big, nullptr), RecordList::kNoRoom);
    delete big;
    RecordNode* fits =
        lb.writer->NewItem(nullptr, 1, kTypeString, std::string(372, 'x').data(), 372);
    EXPECT_EQ(lb.writer->Append(fits, nullptr), 0) << "95 + 3 words fill the area exactly";
    RecordNode* more = lb.writer->NewItem(nullptr, 1, kTypeWord, nullptr, 0);
    EXPECT_EQ(lb.writer->Append(more, nullptr), RecordList::kNoRoom);
    delete more;
    // The leaf was created under child, so appending it on its own is refused; a null node is
    // refused as well.
    RecordNode* child = lb.writer->NewItem(nullptr, 2, kContainerType, nullptr, 0);
    RecordNode* leaf = lb.writer->NewItem(child, 3, kTypeInt, nullptr, 0);
    EXPECT_EQ(lb.writer->Append(leaf, nullptr), RecordList::kRefused)
        << "a child belongs to its parent";
    EXPECT_EQ(lb.writer->Append(nullptr, nullptr), RecordList::kRefused);
    delete child;
}

TEST(RecordList, CreatingSideEmptiesTheListAndReadersCheckEveryEntry) {
    ListBlock lb(204);  // n = 10
    const int32_t v = 3;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(lb.writer->Append(lb.writer->NewItem(nullptr, 1, kTypeInt, &v, 4), nullptr), 0);
    uint32_t* p = lb.Payload();
    uint32_t count = 0;

    // p[1] is index entry 0, so p[2] is entry 1; an offset past the data area must make Item(1)
    // fail.
    p[2] = 100000;  // index entry 1 beyond the data area
    EXPECT_EQ(lb.reader->Item(1), nullptr);
    p[2] = lb.reader->DataWords() - 2;  // an item that would run past the data area
    EXPECT_EQ(lb.reader->Item(1), nullptr);
    // Item 0 is 4 words at offset 0, so 4 is where item 1 really starts.
    p[2] = 4;
    EXPECT_NE(lb.reader->Item(1), nullptr);

    // A count of 10 with 10 entries leaves no entry for the end offset, so Count refuses, reports
    // 0, and Item also refuses to read any item.
    p[0] = 10;  // more items than the index table can hold
    EXPECT_EQ(lb.reader->Count(&count), RecordList::kNoRoom);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lb.reader->Item(0), nullptr);
    p[0] = 3;

    // A new writer on the same record after the old one's destruction starts from an empty list,
    // as the reader's count of 0 shows.
    lb.writer.reset();
    EXPECT_EQ(p[0], 0u) << "destruction on the creating side empties the list";
    lb.writer = lb.creator->MakeRecordList(lb.creator->FindRecord(kListId));
    EXPECT_EQ(lb.reader->Count(&count), 0);
    EXPECT_EQ(count, 0u);
}

}  // namespace
