#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "playback/DecodeRequest.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/GstVideoPipeline.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;
// Bounds on how long a call may take guard against hangs only: generous, since CI may be two
// busy cores.
constexpr auto kHangGuard = std::chrono::seconds(10);

// A decoder that hangs: after a few frames the streaming thread blocks in the pipeline until
// the test lets it go.
std::atomic<int> gBuffers{0};
constexpr int kLetThrough = 4;
std::mutex gMutex;
std::condition_variable gCond;
bool gReleased = false;

void StuckHook() {
    if (gBuffers.fetch_add(1) < kLetThrough) return;
    std::unique_lock<std::mutex> lock(gMutex);
    gCond.wait(lock, [] { return gReleased; });
}

void Release() {
    std::lock_guard<std::mutex> hold(gMutex);
    gReleased = true;
    gCond.notify_all();
}

class StuckPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with a decoder that lets a few frames through, then hangs.
        gBuffers.store(0);
        {
            std::lock_guard<std::mutex> hold(gMutex);
            gReleased = false;
        }
        GstVideoPipeline::SetBufferHookForTest(&StuckHook);
    }
    void TearDown() override {
        Release();
        GstVideoPipeline::SetBufferHookForTest(nullptr);
        // A pipeline left to stop alone finishes once its thread is let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    DecodeRequest Batch(int64_t first, int64_t last) {
        DecodeRequest r;
        r.startFrame = first;
        r.endFrame = last;
        r.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
        r.manager = &cache;
        return r;
    }

    FakeFrameCache cache{nullptr};
};

TEST_F(StuckPipeline, ABatchIsGivenUpAndTheFileIsNotTouchedAgain) {
    QFXMovieGst movie(0, true);
    movie.SetBufferManager(&cache);
    ASSERT_EQ(movie.Open(tvtest::ClipPath("h264_long_gop.mp4").c_str()), QFXMovie::kOpenOk);
    DecodeRequest batch = Batch(1, 60);
    auto start = Clock::now();
    movie.Decode(&batch);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(DecoderGst::kStallMs));
    EXPECT_LT(took, std::chrono::milliseconds(DecoderGst::kStallMs) + kHangGuard);
    EXPECT_TRUE(movie.GetGstDecoder()->HasStalled());
    // The next batch (which would have to seek through the stuck thread) returns without
    // waiting out another stall.
    DecodeRequest other = Batch(100, 110);
    start = Clock::now();
    movie.Decode(&other);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(DecoderGst::kStallMs));
    movie.SetBufferManager(nullptr);
}

TEST_F(StuckPipeline, DestroyingAMovieWhoseThreadIsStuckEndsInBoundedTime) {
    auto* movie = new QFXMovieGst(0, true);
    movie->SetBufferManager(&cache);
    ASSERT_EQ(movie->Open(tvtest::ClipPath("h264_long_gop.mp4").c_str()), QFXMovie::kOpenOk);
    DecodeRequest batch = Batch(1, 60);
    movie->Decode(&batch);
    ASSERT_TRUE(movie->GetGstDecoder()->HasStalled());
    movie->SetBufferManager(nullptr);
    auto start = Clock::now();
    delete movie;
    EXPECT_LT(Clock::now() - start,
              std::chrono::milliseconds(GstVideoPipeline::kTeardownWaitMs) + kHangGuard);
}

TEST_F(StuckPipeline, DisableEndsAWaitingBatchPromptly) {
    QFXMovieGst movie(0, true);
    movie.SetBufferManager(&cache);
    ASSERT_EQ(movie.Open(tvtest::ClipPath("h264_long_gop.mp4").c_str()), QFXMovie::kOpenOk);
    // Only Disable ends this batch: a stall's give-up would come after the hang guard.
    movie.GetGstDecoder()->SetStallMs(
        static_cast<int>(std::chrono::milliseconds(6 * kHangGuard).count()));
    DecodeRequest batch = Batch(1, 60);
    std::atomic<bool> done{false};
    Clock::time_point returned;
    std::thread decodeThread([&] {
        movie.Decode(&batch);
        returned = Clock::now();
        done.store(true);
    });
    // The batch plays until the streaming thread is held: the batch waits from then on.
    const auto start = Clock::now();
    while (gBuffers.load() <= kLetThrough && Clock::now() - start < kHangGuard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(gBuffers.load(), kLetThrough) << "the streaming thread never reached the hold";
    EXPECT_FALSE(done.load());
    const auto disabled = Clock::now();
    movie.Disable();
    decodeThread.join();
    // Disable ended it, not the stall's give-up (which would mark the decoder stalled).
    EXPECT_FALSE(movie.GetGstDecoder()->HasStalled());
    EXPECT_LT(returned - disabled, kHangGuard);
    movie.SetBufferManager(nullptr);
}

}  // namespace
