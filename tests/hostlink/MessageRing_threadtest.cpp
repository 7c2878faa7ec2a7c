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
    // The writer stops after each part of a cycle (ring_traffic::StopAfter) until the reader
    // answers: at once after a burst, leaving the flush unread, and once it has read all it can
    // after the flush and after the message alone. Relaxed on purpose: only the ring's own words
    // may order the messages for ThreadSanitizer.
    std::atomic<uint32_t> stops{0}, goes{0};
    bool stopTimedOut = false;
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
            if (ring_traffic::StopAfter(seq) != ring_traffic::Stop::kNone && !stopTimedOut) {
                const uint32_t stop = stops.load(std::memory_order_relaxed) + 1;
                stops.store(stop, std::memory_order_relaxed);
                // Naps, not yields: on a busy machine a yield hands the core away for a whole
                // time slice.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (goes.load(std::memory_order_relaxed) < stop) {
                    if (std::chrono::steady_clock::now() > until) {
                        stopTimedOut = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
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
    uint32_t delivered = 0, expected = 0, alone = 0;
    bool inStep = true, failed = false;
    ring_traffic::StopAnswers answers;
    using Step = ring_traffic::StopAnswers::Step;
    std::string body;
    std::vector<char> buffer(256);
    while (!failed) {
        const bool finished = done;
        const Step step = answers.Before(stops.load(std::memory_order_relaxed), finished);
        if (step == Step::kAnswer) {
            goes.store(answers.Answered(), std::memory_order_relaxed);
            continue;
        }
        if (step == Step::kWait) {
            // The flush is being written: leave it unread, and the core to the writer.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        uint32_t a, b, c, length = static_cast<uint32_t>(buffer.size());
        void* place = buffer.data();
        const int status = reader->Read(a, b, c, length, &place, false);
        if (status == MessageRing::kNothing) {
            if (answers.AnswerAfterNothing())
                goes.store(answers.Answered(), std::memory_order_relaxed);
            if (finished) break;
            continue;  // spins: a yield would hand the core away for a whole time slice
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
        if (ring_traffic::IsAlone(a)) ++alone;
    }
    goes.store(UINT32_MAX, std::memory_order_relaxed);  // a reader that failed holds nobody
    write.join();
    poll.join();
    EXPECT_FALSE(stopTimedOut);
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(alone, kMessages / ring_traffic::kCycle)
        << "every message written while the reader stood placed behind the writer is read";
}

}  // namespace
