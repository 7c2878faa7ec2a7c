// One process, several threads on one block: a ring writer and reader, a value writer and
// reader, and threads polling both channels. Under ThreadSanitizer this checks that every
// shared word is reached atomically and that the reader never decodes a torn message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "RingTraffic.h"
#include "TestChannel.h"
#include "hostlink/MessageRing.h"

using namespace hostlink;

namespace {

TEST(MessageRingThreads, WriterAndReaderThreadsNeverSeeATornMessage) {
    constexpr uint32_t kMessages = 8000;
    std::vector<uint32_t> memory(8192, 0);
    TestChannel creator(sample::Layout("unused", 1024));
    ASSERT_TRUE(creator.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    TestChannel opener(sample::Layout("unused"));
    ASSERT_TRUE(opener.OpenPlain(BlockView(memory.data(), memory.size() * 4, false)));
    auto writer = creator.MakeRing(creator.FindRecord(sample::kRing));
    auto reader = opener.MakeRing(opener.FindRecord(sample::kRing));
    ASSERT_TRUE(writer && reader);
    uint32_t* position =
        creator.FindNested(creator.Root(), sample::kDeck, 1, sample::kDeckPosition);
    const uint32_t* readPosition =
        opener.FindNested(opener.Root(), sample::kDeck, 1, sample::kDeckPosition);

    std::atomic<bool> done{false};
    std::atomic<bool> readerIdle{false};
    std::thread write([&] {
        std::string body;
        for (uint32_t seq = 0; seq < kMessages; ++seq) {
            ring_traffic::Body(seq, body);
            writer->Write(seq, static_cast<uint32_t>(body.size()),
                          ring_traffic::Checksum(seq, body), static_cast<uint32_t>(body.size()),
                          body.data());
            creator.SetDouble(position, seq * 0.5);
            // Bursts of 8 between short pauses: the reader overruns during a burst and gets back
            // in step in a pause (its first message after an overrun needs a still writer).
            if (seq % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Every fourth pause lasts until the reader has drained, so some bursts are read in
            // step however the threads are scheduled (8 messages fit well inside the ring).
            if (seq % 32 == 31) {
                readerIdle = false;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!readerIdle && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
        }
        done = true;
    });
    std::thread poll([&] {
        while (!done) {
            creator.Poll();
            opener.Poll();
            double d = 0;
            opener.GetDouble(readPosition, &d);
        }
    });
    uint32_t delivered = 0, expected = 0;
    bool inStep = true, failed = false;
    std::string body;
    std::vector<char> buffer(256);
    while (!failed) {
        const bool finished = done;
        uint32_t a, b, c, length = static_cast<uint32_t>(buffer.size());
        void* place = buffer.data();
        const int status = reader->Read(a, b, c, length, &place, false);
        if (status == MessageRing::kNothing) {
            readerIdle = true;
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        if (status == MessageRing::kOverrun) {
            inStep = false;
            continue;
        }
        ring_traffic::Body(a, body);
        failed = status != 0 || a >= kMessages || length != body.size() ||
                 c != ring_traffic::Checksum(a, body) ||
                 std::memcmp(place ? place : "", body.data(), body.size()) != 0 ||
                 (inStep ? a != expected : a < expected);
        EXPECT_FALSE(failed) << "message " << a << " status " << status;
        expected = a + 1;
        inStep = true;
        ++delivered;
    }
    write.join();
    poll.join();
    EXPECT_GT(delivered, 0u);
}

}  // namespace
