// Record lists of one channel written from several threads: each list is reached under its own
// holder's lock only, so appends to two lists run at the same time. Under ThreadSanitizer this
// checks that they share nothing, the shuffling of container items included.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestChannel.h"
#include "hostlink/RecordList.h"

using namespace hostlink;

namespace {

constexpr uint32_t kFirstList = 1280;
constexpr uint32_t kSecondList = 1281;
constexpr uint32_t kItem = 1296;

// Appends container items of two leaves until the list is full; answers how many went in.
uint32_t Fill(RecordList& list) {
    uint32_t appended = 0;
    while (true) {
        RecordNode* item = list.NewItem(nullptr, kItem, kContainerType, nullptr, 0);
        const int32_t a = 1, b = 2;
        list.NewItem(item, 1, kTypeInt, &a, sizeof a);
        list.NewItem(item, 2, kTypeInt, &b, sizeof b);
        if (list.Append(item, nullptr) != RecordList::kOk) {
            delete item;
            return appended;
        }
        ++appended;
    }
}

TEST(RecordListThreads, TwoListsOfAShufflingChannelAppendAtOnce) {
    std::vector<uint32_t> memory(4096, 0);
    TestChannel::Options o;
    o.shuffle = true;
    o.containers = {kItem};
    o.layout = [](TestChannel& c) {
        c.AddRecord(kFirstList, 1000, kTypeList);
        c.AddRecord(kSecondList, 1000, kTypeList);
        return true;
    };
    TestChannel creator(o);
    ASSERT_TRUE(creator.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    auto first = creator.MakeRecordList(creator.FindRecord(kFirstList));
    auto second = creator.MakeRecordList(creator.FindRecord(kSecondList));
    ASSERT_TRUE(first && second);

    uint32_t appended[2] = {};
    std::thread other([&] { appended[1] = Fill(*second); });
    appended[0] = Fill(*first);
    other.join();

    for (RecordList* list : {first.get(), second.get()}) {
        uint32_t count = 0;
        ASSERT_EQ(list->Count(&count), RecordList::kOk);
        EXPECT_EQ(count, list->MaxItems());
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t* item = list->Item(i);
            ASSERT_NE(item, nullptr);
            int32_t v = 0;
            EXPECT_EQ(creator.GetInt(creator.FindRecordAfter(item, 2), &v), kStatusDone);
            EXPECT_EQ(v, 2);
        }
    }
    EXPECT_EQ(appended[0], first->MaxItems());
    EXPECT_EQ(appended[1], second->MaxItems());
}

}  // namespace
