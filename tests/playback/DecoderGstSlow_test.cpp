// A picture the machine decodes slower than a seek may take: the seek is left running and
// waited for by the next batches, never sent again, and the decoder says once that it cannot
// keep up; the frame arrives in the end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "playback/DecodeRequest.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/GstVideoPipeline.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every decoded frame takes this long on the streaming thread: a preroll outlasts the wait.
constexpr int kFrameMs = 300;
constexpr int kSeekWaitMs = 60;
constexpr int kBoundSeconds = 60;  // hang guard
constexpr const char* kClip = "h264_offset.m2ts";

void SlowHook() { std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs)); }

TEST(SlowPicture, ASeekSlowerThanItsWaitIsWaitedForNotSentAgain) {
    ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
    FakeFrameCache cache{nullptr};
    QFXMovieGst movie(0, true);
    movie.SetBufferManager(&cache);
    GstVideoPipeline::SetBufferHookForTest(&SlowHook);
    // MPEG-TS has no index, so the decoder cannot know that decoding on from the start would
    // get there too: it seeks. The deck's position is at the batch, as a deck's always is.
    ASSERT_EQ(movie.Open(tvtest::ClipPath(kClip).c_str()), QFXMovie::kOpenOk);
    cache.SetCurrentFrame(100);
    DecoderGst* decoder = movie.GetGstDecoder();
    decoder->SetSeekWaitMs(kSeekWaitMs);
    decoder->SetStallMs(15000);

    testing::internal::CaptureStdout();
    DecodeRequest batch;
    batch.startFrame = 100;
    batch.endFrame = 101;
    batch.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
    batch.manager = &cache;
    const auto start = Clock::now();
    int batches = 0;
    while (!cache.HasFrame(100) && Clock::now() - start < std::chrono::seconds(kBoundSeconds)) {
        movie.Decode(&batch);
        ++batches;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    GstVideoPipeline::SetBufferHookForTest(nullptr);

    EXPECT_TRUE(cache.HasFrame(100)) << "the seek's frame arrives in the end";
    EXPECT_GT(batches, 1) << "the first batch left its seek running";
    EXPECT_EQ(decoder->GetSeekCount(), 1u) << "one seek, waited for by later batches";
    const std::string line = "GStreamer cannot keep up with " + tvtest::ClipPath(kClip);
    const size_t first = printed.find(line);
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << "said once: " << printed;
    movie.SetBufferManager(nullptr);
}

}  // namespace
