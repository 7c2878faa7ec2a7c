// One writer and one reader of an audio stream on two threads at once, as the two processes
// run: the reader never sees a byte the writer has not finished (the counter is stored after
// the samples, and the reader places itself by position, then counter), so a ramp read across
// many wraps of a small ring continues frame by frame. The writer stays less than half a ring
// ahead (a test-side handshake), so no overrun may excuse a gap. A side that waits naps for a
// moment instead of yielding: on a busy machine each yield hands the core to another process
// for a whole time slice, and the thousand waits took seconds to minutes. (std::atomic::wait
// yields too before it sleeps.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AudioStreamPair.h"

using namespace audio_fixture;

namespace {

TEST(AudioStreamThreads, AConcurrentReaderSeesAnUnbrokenRamp) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    const Ramp ramp{24, 2};  // 6-byte frames: a frame straddles the wrap now and then
    const uint32_t fb = ramp.FrameBytes();
    ASSERT_EQ(s.writer->SetFormat(48000, 24, 2, 0), AudioStream::kOk);
    uint32_t rate, bits, channels, placed = 0;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    ASSERT_EQ(s.reader->StartRead(&placed, 0), AudioStream::kOk);

    constexpr uint64_t kFrames = 60000;
    const uint64_t aheadLimit = kCapacity / fb / 2;
    std::atomic<uint64_t> readFrames{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    std::thread writer([&] {
        uint64_t written = 0;
        const uint32_t chunks[] = {1, 7, 3, 19, 11};
        for (int i = 0; written < kFrames && !failed; ++i) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(chunks[i % 5], kFrames - written));
            while (written + n - readFrames.load() > aheadLimit && !failed)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (s.writer->Write(ramp.Frames(written, n).data(), n) != AudioStream::kOk)
                failed = true;
            written += n;
        }
    });

    uint64_t read = 0;
    std::vector<uint8_t> buffer(64 * fb);
    std::string problem;
    while (read < kFrames && problem.empty()) {
        if (failed) {
            problem = "a write failed";
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            problem = "the reader waited too long";
            break;
        }
        uint32_t got = 0;
        const int code = s.reader->Read(buffer.data(), &got, 64);
        if (code == AudioStream::kNothingNew) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        if (code != AudioStream::kOk) {
            problem = "read answered " + std::to_string(code);
            break;
        }
        if (std::memcmp(buffer.data(), ramp.Frames(read, got).data(), uint64_t{got} * fb) != 0)
            problem = "frames from " + std::to_string(read) + " differ";
        read += got;
        readFrames = read;
    }
    if (!problem.empty()) failed = true;
    writer.join();
    EXPECT_EQ(problem, "");
    EXPECT_EQ(read, kFrames);
}

}  // namespace
