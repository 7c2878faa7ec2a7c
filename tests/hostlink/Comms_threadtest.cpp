// Threads through the handle layer: three threads write one ring while another opens and
// finds (and asks for channels, which takes the lock exclusively); a reader on the opening
// side receives every message in each writer's order. Also the readers-writer lock's
// preference for writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ShmPrefix.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/MessageRing.h"
#include "hostlink/ReadWriteLock.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

constexpr int kEngine = 4096 + 4;
constexpr int kWriters = 3;
constexpr uint32_t kPerWriter = 1500;
// Fewer messages in flight than the 506-byte ring holds, so none is overwritten unread.
constexpr int kInFlight = 8;

// Messages in flight: a writer takes a slot before it writes, the reader gives one back per
// message read. Waits sleep on a condition variable: std::counting_semaphore yields while it
// waits, and on a busy machine each yield hands the core away for a whole time slice.
class Slots {
public:
    explicit Slots(int count) : free_(count) {}
    void Take() {
        std::unique_lock<std::mutex> hold(mutex_);
        freed_.wait(hold, [this] { return free_ > 0 || open_; });
        --free_;
    }
    void Give() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }
    // The reader has stopped: writers go on without waiting, so they can be joined.
    void Open() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
    bool open_ = false;
};

// The handle tables are process-wide: each test starts and ends with none of their channels.
class CommsThreads : public testing::Test {
protected:
    void SetUp() override { CommsResetForTest(); }
    void TearDown() override { CommsResetForTest(); }
};

TEST_F(CommsThreads, ThreeWritersOneRingWhileAnotherOpensAndFinds) {
    UseOwnShmPrefix();
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    ASSERT_TRUE(CommsAddMovieUnitContainer(kEngine, 1));
    ASSERT_TRUE(CommsFinishLayout(kEngine));

    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    auto reader = host.MakeRing(host.FindRecord(wire::kEngineEffectRing));
    ASSERT_NE(reader, nullptr);

    Slots slots(kInFlight);
    std::atomic<bool> writing{true};
    std::atomic<int> writeFailures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            uint32_t* ring =
                CommsOpenRing(kEngine, CommsFindRecord(kEngine, wire::kEngineEffectRing));
            if (!ring) {
                writeFailures += kPerWriter;
                return;
            }
            for (uint32_t i = 0; i < kPerWriter; ++i) {
                slots.Take();
                const uint32_t body[2] = {static_cast<uint32_t>(w), i};
                if (CommsWriteMessage(ring, static_cast<uint32_t>(w), i, ~i, sizeof body, body) !=
                    0)
                    ++writeFailures;
            }
            CommsCloseRing(ring);
        });
    }
    std::atomic<int> findFailures{0};
    std::thread other([&] {
        while (writing) {
            uint32_t* record = CommsFindRecord(kEngine, wire::kEngineEffectRing);
            uint32_t* ring = CommsOpenRing(kEngine, record);
            if (!ring || ring != record) ++findFailures;
            if (ring) CommsCloseRing(ring);
            if (!CommsFindRecordIn(kEngine, wire::kDeckReplyContainer, 1, wire::kUnitRing) ||
                !CommsFindContainer(kEngine, wire::kDeckReplyContainer, 1))
                ++findFailures;
            int32_t v;
            if (CommsGetInt(kEngine, CommsFindRecord(kEngine, wire::kEngineRootIntRecord), &v) != 0)
                ++findFailures;
            if (CommsChannelStatus(kEngine) != 0) ++findFailures;
            // Exclusive side: a second reference of the engine's channel, then released.
            if (CommsCreateChannel(wire::kEngineKind) != kEngine) ++findFailures;
            CommsReleaseCreatedChannel(kEngine);
            CommsOpenChannel(
                wire::kHostKind);  // no host: answers 0, under the exclusive side all the same
        }
    });

    std::vector<uint32_t> next(kWriters, 0);
    uint32_t received = 0;
    int bad = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < kWriters * kPerWriter && std::chrono::steady_clock::now() < deadline) {
        uint32_t a, b, c, body[2] = {};
        uint32_t n = sizeof body;
        void* place = body;
        const int status = reader->Read(a, b, c, n, &place, false);
        if (status == MessageRing::kNothing) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        ++received;
        slots.Give();
        if (status != MessageRing::kOk || a >= kWriters || n != sizeof body || body[0] != a ||
            body[1] != b || c != ~b || b != next[a]) {
            ++bad;
            continue;
        }
        ++next[a];
    }
    writing = false;
    slots.Open();
    for (auto& t : threads) t.join();
    other.join();
    EXPECT_EQ(received, kWriters * kPerWriter);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(findFailures.load(), 0);
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kPerWriter) << w;
    CommsDestroyAll();
}

// Each step waits for the state it needs (bounded generously) instead of sleeping: the reader
// is seen waiting at the gate before the test checks that it has not got in.
TEST_F(CommsThreads, WaitingWriterGoesBeforeNewReaders) {
    ReadWriteLock lock;
    lock.LockShared();
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0}, readerAt{0};
    auto waitFor = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    std::thread writer([&] {
        lock.LockExclusive();
        writerAt = ++order;
        lock.UnlockExclusive();
    });
    EXPECT_TRUE(waitFor([&] { return lock.IsGateClosed(); }))
        << "the writer waits for the first reader";
    std::thread reader([&] {
        lock.LockShared();
        readerAt = ++order;
        lock.UnlockShared();
    });
    EXPECT_TRUE(waitFor([&] { return lock.WaitingReaders() == 1; }))
        << "the new reader waits behind the writer";
    EXPECT_EQ(readerAt.load(), 0);
    EXPECT_EQ(writerAt.load(), 0);  // still waiting for the first reader
    lock.UnlockShared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(readerAt.load(), 2);
    EXPECT_EQ(lock.WaitingReaders(), 0);
}

}  // namespace
