// A peer that rewrites its block while this process reads it through the handle functions:
// every find, value, ring, list and frame call stays inside the mapping whatever the words
// become between two reads (AddressSanitizer), and every word is reached atomically
// (ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "BlockExercise.h"
#include "ShmPrefix.h"
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

using namespace hostlink;

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(400);

// Words a corrupting peer likes to write: lengths around the record sizes, tags, terminators.
uint32_t Hostile(uint32_t r) {
    constexpr uint32_t kWords[] = {0,          1,         2,     3,          4,           5,
                                   9,          28,        29,    0x7FFFFFFF, kTerminator, kTypeRing,
                                   kTypeImage, kTypeList, 65536, 256,        82,          1280};
    return (r & 0x100) ? r : kWords[r % (sizeof kWords / sizeof kWords[0])];
}

struct PeerCase {
    const char* what;
    int kind;
    // Makes the peer's block (it stays the creator) and answers the channel; a list it fills
    // goes into `list`, which keeps the items published.
    std::function<std::unique_ptr<CInterprocessComms>(std::unique_ptr<RecordList>& list)> create;
};

// The handle tables are process-wide: each test starts and ends with none of their channels.
class HostilePeerThreads : public testing::Test {
protected:
    void SetUp() override { CommsResetForTest(); }
    void TearDown() override { CommsResetForTest(); }
};

TEST_F(HostilePeerThreads, BlockRewrittenWhileReadThroughHandles) {
    UseOwnShmPrefix();
    const PeerCase cases[] = {
        {"the host's block", 3,
         [](std::unique_ptr<RecordList>&) {
             auto host = std::make_unique<CKolvexToOrvantaInterprocessComms>();
             RecordNode* output = host->Create() ? host->AddOutputUnit() : nullptr;
             RecordNode* deck =
                 host->AddUnit(wire::kDeckContainer, output, wire::kOutputInputRecord);
             host->AddUnit(wire::kEffectContainer, deck, wire::kEffectInputRecord);
             host->AddUnit(wire::kFaderContainer, output, wire::kOutputRecord1282);
             if (!host->FinishLayout()) host.reset();
             return host;
         }},
        {"the engine's block", 4,
         [](std::unique_ptr<RecordList>& list) {
             auto engine = std::make_unique<COrvantaInterprocessComms>();
             if (!engine->Create() || !engine->AddPreview(1, 8, 8) || !engine->AddMovieUnit(1) ||
                 !engine->AddOutputUnit(0) || !engine->FinishLayout())
                 return std::unique_ptr<COrvantaInterprocessComms>();
             list =
                 engine->MakeRecordList(engine->FindRecord(COrvantaInterprocessComms::kEffectList));
             for (uint32_t i = 0; list && i < 5; ++i) {
                 RecordNode* item =
                     list->NewItem(nullptr, wire::kEffectItemContainer, kContainerType, nullptr, 0);
                 list->NewItem(item, wire::kEffectItemIdRecord, kTypeInt, &i, sizeof i);
                 if (list->Append(item, nullptr) != RecordList::kOk) delete item;
             }
             return engine;
         }},
    };
    for (const PeerCase& pc : cases) {
        SCOPED_TRACE(pc.what);
        std::unique_ptr<CInterprocessComms> peer;
        std::unique_ptr<RecordList> list;  // goes before the peer's mapping does
        peer = pc.create(list);
        ASSERT_NE(peer, nullptr);
        const int handle = CommsOpenChannel(pc.kind);
        ASSERT_EQ(handle, 4096 + pc.kind);
        uint32_t* root = CommsFindRoot(handle);
        const uint64_t words = CommsTreeLength(handle);
        ASSERT_NE(root, nullptr);

        // The peer rewrites words of its tree (never its root header or the connected word,
        // so this side keeps reading).
        std::atomic<bool> running{true};
        std::atomic<uint32_t> rewrites{0};
        std::thread rewriter([&] {
            const BlockView& view = peer->View();
            uint32_t x = 2463534242u;
            while (running.load(std::memory_order_relaxed)) {
                rewrites.fetch_add(1, std::memory_order_relaxed);
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                view.Store(3 + x % (words - 4), Hostile(x >> 8));
            }
        });
        const BlockView tree(root, (words + kControlWords) * 4, false);
        // Walks while the peer rewrites, for a while but at least once: on a busy machine the
        // whole time may pass before this thread runs again.
        while (rewrites.load() == 0) std::this_thread::yield();
        const auto until = std::chrono::steady_clock::now() + kRunTime;
        do {
            block_exercise::Summary s;
            block_exercise::HandleWalk(handle, tree, 0, 0, s);
        } while (std::chrono::steady_clock::now() < until);
        running = false;
        rewriter.join();
        EXPECT_EQ(CommsChannelStatus(handle), 0);  // still connected: the header was left alone
        CommsReleaseOpenedChannel(handle);
        CommsDestroyAll();
        EXPECT_EQ(CommsChannelStatus(handle), -1);
    }
}

TEST_F(HostilePeerThreads, RootLengthRewrittenWhileTheCreatorLaysOut) {
    // The creator knows the length of the tree it wrote; a peer that rewrites the word meanwhile
    // must not move the control area the creator publishes into.
    std::vector<uint32_t> memory(4096, 0);
    const BlockView view(memory.data(), memory.size() * 4);
    uint32_t expected = 0;
    {
        TestChannel clean(sample::Layout("unused"));
        ASSERT_TRUE(clean.CreatePlain(view));
        expected = clean.RootLength();
    }
    std::atomic<bool> running{true};
    std::atomic<uint32_t> rewrites{0};
    std::thread rewriter([&] {
        uint32_t x = 88172645u;
        while (running.load(std::memory_order_relaxed)) {
            rewrites.fetch_add(1, std::memory_order_relaxed);
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            view.Store(1, 4 + x % 4000);
        }
    });
    while (rewrites.load() == 0) std::this_thread::yield();
    int moved = 0;
    for (int i = 0; i < 2000; ++i) {
        TestChannel c(sample::Layout("unused"));
        if (!c.CreatePlain(view) || c.RootLength() != expected || c.TreeEnd() != expected) ++moved;
    }
    running = false;
    rewriter.join();
    EXPECT_EQ(moved, 0);
}

}  // namespace
