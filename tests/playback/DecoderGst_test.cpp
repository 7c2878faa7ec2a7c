#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "H264DecodersOff.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "playback/DecodeRequest.h"
#include "playback/MovieSystem.h"
#include "playback/doubles/ClipExpectations.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/ReadingCache.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether the GStreamer back-end's refusal came from waiting out the open's time-out (its two
// reasons then) rather than from what it found in the file; a check of the reason, where a
// bound on the time would fail on a busy machine.
bool RefusedByTheOpenTimeOut(const std::string& printed) {
    return printed.find("no video stream found in time") != std::string::npos ||
           printed.find("the video does not preroll") != std::string::npos;
}
using Frame = GstVideoPipeline::Frame;
using Format = GstVideoPipeline::PixelFormat;

TEST(DecoderGstNumbers, StreamTimeRoundsToTheNearestFrameCountedFromOne) {
    const struct {
        int64_t ns;
        int num, den;
        uint32_t frame;
    } cases[] = {
        {0, 25, 1, 1},
        {40000000, 25, 1, 2},
        {19999999, 25, 1, 1},
        {20000000, 25, 1, 2},           // half way goes to the later frame
        {33000000, 30000, 1001, 2},     // Matroska's 33 ms for 33.37 ms
        {66000000, 30000, 1001, 3},     // ... and 66 ms for 66.73 ms
        {2969000000, 30000, 1001, 90},  // the 90th frame of a 29.97 fps clip, in whole ms
        {-10000000, 25, 1, 1},          // a hair before the start is still the first frame
        {-30000000, 25, 1, 0},          // before it: no frame
        {40000000, 0, 1, 0},            // no rate
        {INT64_MAX, 60000, 1, 0},       // beyond 32-bit frame numbers
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecoderGst::FrameForStreamTime(c.ns, c.num, c.den), c.frame)
            << c.ns << " at " << c.num << "/" << c.den;
    }
}

TEST(DecoderGstNumbers, BatchSeeksAQuarterIntoTheFrameBefore) {
    EXPECT_EQ(DecoderGst::SeekTimeForBatch(1, 25, 1), 0);
    EXPECT_EQ(DecoderGst::SeekTimeForBatch(2, 25, 1), 0);
    EXPECT_EQ(DecoderGst::SeekTimeForBatch(3, 25, 1), 50000000);  // frame 2 starts at 40 ms
    EXPECT_EQ(DecoderGst::SeekTimeForBatch(41, 25, 1), 1570000000);
    // Whatever restamping the seek causes, that frame keeps its number and the batch's first
    // frame follows it.
    for (int64_t f : {3, 10, 89, 90}) {
        int64_t t = DecoderGst::SeekTimeForBatch(f, 30000, 1001);
        EXPECT_EQ(DecoderGst::FrameForStreamTime(t, 30000, 1001), uint32_t(f - 1)) << f;
    }
}

// A frame view over a byte vector.
Frame MakeFrame(std::vector<uint8_t>& bytes, int w, int h, int stride, size_t offset = 0,
                Format format = Format::BGRA) {
    Frame f;
    f.data = bytes.data();
    f.size = bytes.size();
    f.width = w;
    f.height = h;
    f.stride = stride;
    f.offset = offset;
    f.format = format;
    return f;
}

// A deck's decoder gets the threads its picture size needs, whatever the deck's budget (which is
// the frame cache's): every core up to 4K, fewer only where the pictures of every core would pass
// the decoder's own limit.
TEST(DecoderGstBudget, DecoderThreadsFollowThePictureNotTheBudget) {
    struct Case {
        int width, height;
        int bytesPerPixelX2;  // of the decoder's pictures: 3 for 8-bit 4:2:0, 8 for 10-bit 4:2:2
        bool intra;
        int threads;  // on 8 cores
    } cases[] = {
        {1920, 1080, 3, false, 8}, {1280, 720, 3, false, 8},
        {1920, 1080, 8, true, 8},  {3840, 2160, 3, false, 8},  // 12 MB x (4 + 7 x 8) = 746 MB
        {3840, 2160, 8, true, 8},                              // 33 MB x (4 + 3 x 8) = 929 MB
        {7680, 4320, 3, false, 2},                             // 50 MB x (4 + 7 x 2) = 896 MB
        {0, 0, 3, false, 8},                                   // size not known: every core
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const uint64_t picture = uint64_t(c.width) * c.height * c.bytesPerPixelX2 / 2;
        EXPECT_EQ(GstVideoPipeline::DecoderThreadsFor(picture, c.intra,
                                                      DecoderGst::kPipelineLimitBytes, 8),
                  c.threads);
    }
}

// The image-orientation tag's rotations turn the picture; anything else leaves it.
TEST(GstVideoPipeline, OrientationTagsAsQuarterTurns) {
    const struct {
        const char* tag;
        int turns;
    } cases[] = {{"rotate-0", 0},       {"rotate-90", 1}, {"rotate-180", 2}, {"rotate-270", 3},
                 {"flip-rotate-90", 0}, {"rotate-45", 0}, {"", 0},           {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GstVideoPipeline::QuarterTurnsOfOrientation(c.tag), c.turns)
            << (c.tag ? c.tag : "none");
}

TEST(DecoderGstCopy, RefusesLayoutsThatWouldReadPastTheSample) {
    std::vector<uint8_t> bytes(64 * 10);
    const struct {
        const char* name;
        int w, h, stride;
        size_t offset;
        Format format;
        bool fits;
    } cases[] = {
        {"tight", 16, 10, 64, 0, Format::BGRA, true},
        {"one row short", 16, 11, 64, 0, Format::BGRA, false},
        {"stride below the row", 16, 10, 60, 0, Format::BGRA, false},
        {"negative stride", 16, 10, -64, 0, Format::BGRA, false},
        {"offset pushes the last row out", 16, 10, 64, 4, Format::BGRA, false},
        {"offset past the end", 1, 1, 4, 1000, Format::BGRA, false},
        {"last row may be shorter than the stride", 15, 10, 64, 4, Format::BGRA, true},
        {"odd UYVY width needs the whole last pair", 31, 10, 64, 0, Format::UYVY, true},
        {"odd UYVY width, stride too small", 31, 10, 62, 0, Format::UYVY, false},
        {"no size", 0, 10, 64, 0, Format::BGRA, false},
    };
    for (const auto& c : cases) {
        Frame f = MakeFrame(bytes, c.w, c.h, c.stride, c.offset, c.format);
        EXPECT_EQ(DecoderGst::FrameFits(f), c.fits) << c.name;
        PixelBufferObj buffer;
        EXPECT_EQ(DecoderGst::CopyFrame(f, false, &buffer), c.fits) << c.name;
        if (!c.fits) {
            EXPECT_EQ(buffer.data, nullptr) << c.name;
        }
    }
    Frame none = MakeFrame(bytes, 16, 10, 64);
    none.data = nullptr;
    EXPECT_FALSE(DecoderGst::FrameFits(none));
}

TEST(DecoderGstCopy, HonoursTheStrideAndPadsToPowersOfTwo) {
    // 3 x 2 BGRA rows 16 bytes apart, starting 8 bytes in.
    std::vector<uint8_t> bytes(8 + 16 * 2, 0xEE);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 12; ++i) bytes[8 + r * 16 + i] = uint8_t(r * 100 + i);
    }
    Frame f = MakeFrame(bytes, 3, 2, 16, 8);
    PixelBufferObj tight;
    ASSERT_TRUE(DecoderGst::CopyFrame(f, false, &tight));
    EXPECT_EQ(tight.rowBytes, 12);
    EXPECT_EQ(tight.width, 3);
    EXPECT_EQ(tight.height, 2);
    EXPECT_EQ(tight.formatCode, PixelBufferObj::kFormatBGRA);
    EXPECT_TRUE(tight.topDown);
    EXPECT_FALSE(tight.padded);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 12; ++i) EXPECT_EQ(tight.data[r * 12 + i], r * 100 + i);
    }

    PixelBufferObj padded;
    ASSERT_TRUE(DecoderGst::CopyFrame(f, true, &padded));
    EXPECT_TRUE(padded.padded);
    EXPECT_EQ(padded.width, 4);
    EXPECT_EQ(padded.height, 2);
    EXPECT_EQ(padded.rowBytes, 16);
    EXPECT_DOUBLE_EQ(padded.usedWidth, 0.75);
    EXPECT_DOUBLE_EQ(padded.usedHeight, 1.0);
    EXPECT_EQ(padded.data[16 + 11], 111);

    // A PAL frame without rectangle textures.
    std::vector<uint8_t> pal(720 * 576 * 4);
    PixelBufferObj big;
    ASSERT_TRUE(DecoderGst::CopyFrame(MakeFrame(pal, 720, 576, 720 * 4), true, &big));
    EXPECT_EQ(big.width, 1024);
    EXPECT_EQ(big.height, 1024);
    EXPECT_GE(big.dataCapacity, 1024u * 1024 * 4);
    EXPECT_DOUBLE_EQ(big.usedWidth, 0.703125);
    EXPECT_DOUBLE_EQ(big.usedHeight, 0.5625);
    std::vector<uint8_t> uyvy(720 * 576 * 2);
    PixelBufferObj yuv;
    ASSERT_TRUE(
        DecoderGst::CopyFrame(MakeFrame(uyvy, 720, 576, 720 * 2, 0, Format::UYVY), true, &yuv));
    EXPECT_EQ(yuv.formatCode, PixelBufferObj::kFormatUYVY);
    EXPECT_EQ(yuv.rowBytes, 2048);
    EXPECT_DOUBLE_EQ(yuv.usedWidth, 718.0 / 1024);
}

// A movie over that cache, its position held here.
struct MovieRig {
    explicit MovieRig(bool flat = false) : movie(0, true) {
        cache.flat = flat;
        movie.SetPositionPointer(&position);
        movie.SetBufferManager(&cache);
        RectangleTexturesSupported.store(true);
    }
    // The texture flags are process-wide: later tests in this process see them as they were.
    ~MovieRig() {
        movie.SetBufferManager(nullptr);
        RectangleTexturesSupported.store(savedRectangle);
        YUVTexturesAccepted.store(savedYuv);
    }

    const bool savedRectangle = RectangleTexturesSupported.load();
    const bool savedYuv = YUVTexturesAccepted.load();

    // On a loaded machine a batch may wait long for its first frame; only a decoder that
    // delivers nothing for this long counts as stuck here (the stall tests use the real bound).
    static constexpr int kLoadedStallMs = 15000;
    static constexpr int kFrameBoundSeconds = 30;

    int Open(const std::string& path) {
        const int result = movie.Open(path.c_str());
        if (DecoderGst* decoder = movie.GetGstDecoder()) decoder->SetStallMs(kLoadedStallMs);
        return result;
    }
    // Decode steps until the frame is cached (bounded); a stalled decoder fails at once.
    bool DecodeUntilCached(uint32_t frame) {
        auto start = Clock::now();
        while (!cache.HasFrame(frame)) {
            if (movie.GetGstDecoder() && movie.GetGstDecoder()->HasStalled()) {
                ADD_FAILURE() << "the decoder stalled before frame " << frame;
                return false;
            }
            if (Clock::now() - start > std::chrono::seconds(kFrameBoundSeconds)) return false;
            movie.DecodeStep(nullptr);
        }
        return true;
    }
    // The picture number the cached frame shows; 0 when not cached or unreadable.
    uint32_t Shown(uint32_t frame) { return cache.Shown(frame); }

    ReadingCache cache;
    QFXMovieGst movie;
    alignas(8) double position = 0.0;
};

bool IsFlat(const std::string& name) { return name.rfind("flat", 0) == 0; }

TEST(QFXMovieGst, EveryClipOpensWithFfprobesSizeFrameCountAndRate) {
    auto clips = tvtest::LoadClipFacts();
    ASSERT_FALSE(clips.empty());
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        MovieRig rig;
        EXPECT_EQ(rig.Open(tvtest::ClipPath(clip.name)), QFXMovie::kOpenOk);
        ExpectMovieMatchesClip(rig.movie, clip);
    }
}

TEST(QFXMovieGst, SettledSeeksLandOnTheFrameAtThePosition) {
    // Frame indices from 0: first and last, neighbours of the only keyframe, B-frame runs, and
    // jumps back and forth.
    for (const auto& clip : tvtest::LoadClipFacts()) {
        SCOPED_TRACE(clip.name);
        MovieRig rig(IsFlat(clip.name));
        ASSERT_EQ(rig.Open(tvtest::ClipPath(clip.name)), QFXMovie::kOpenOk);
        const int n = clip.frames;
        std::vector<int> indices = {0, n - 1, 1,     n / 2, n / 2 + 1, n / 2 - 1,
                                    2, 3,     n - 2, n / 3, 0};
        for (int k : indices) {
            if (k < 0 || k >= n) continue;
            SCOPED_TRACE("frame index " + std::to_string(k));
            rig.movie.FlushBuffers();
            const double rate = 1.0;
            rig.movie.Seek((k + 0.5) / clip.Fps(), &rate);
            const uint32_t frame = rig.movie.TimeToFrame(rig.position, nullptr);
            ASSERT_EQ(frame, uint32_t(k + 1));
            // A batch of just that frame, as the policy asks for a frame it misses, asked again
            // while it is missing (a slow machine leaves a seek running for the next batch).
            DecodeRequest request;
            request.startFrame = request.endFrame = frame;
            request.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagUrgent;
            request.manager = &rig.cache;
            const auto asked = Clock::now();
            do {
                rig.movie.Decode(&request);
            } while (!rig.cache.HasFrame(frame) &&
                     Clock::now() - asked < std::chrono::seconds(MovieRig::kFrameBoundSeconds));
            ASSERT_FALSE(rig.movie.GetGstDecoder()->HasStalled());
            EXPECT_EQ(rig.Shown(frame), frame + clip.firstShown - 1);
        }
    }
}

TEST(QFXMovieGst, EveryDeliveredFrameShowsItsOwnNumber) {
    for (const char* name :
         {"ntsc_2997.mkv", "h264_long_gop.mp4", "flat_lossless.mkv", "odd_width.mkv"}) {
        SCOPED_TRACE(name);
        auto clip = tvtest::FindClip(name);
        MovieRig rig(IsFlat(name));
        rig.cache.SetPixelBufferCount(clip.frames);
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(clip.frames);
        for (int k = 1; k <= clip.frames; ++k) {
            rig.cache.SetCurrentFrame(k);
            ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
        }
        for (int k = 1; k <= clip.frames; ++k) EXPECT_EQ(rig.Shown(k), uint32_t(k));
        EXPECT_EQ(rig.movie.GetGstDecoder()->GetRejectedCount(), 0u);
    }
}

// Without rectangle textures frames are padded to powers of two, whether the converter elements
// made them (odd_width.mkv: 4:4:4) or the decoder converted its pictures itself (ProRes).
TEST(QFXMovieGst, PaddedFramesWithoutRectangleTextures) {
    const struct {
        const char* name;
        int width, height, paddedWidth, paddedHeight;
        bool convertsPictures;
    } cases[] = {
        {"odd_width.mkv", 321, 181, 512, 256, false},
        {"prores_2997.mov", 320, 240, 512, 256, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRig rig;
        RectangleTexturesSupported.store(false);
        ASSERT_EQ(rig.Open(tvtest::ClipPath(c.name)), QFXMovie::kOpenOk);
        EXPECT_EQ(rig.movie.GetGstDecoder()->ConvertsPictures(), c.convertsPictures);
        rig.cache.SetCurrentFrame(1);
        ASSERT_TRUE(rig.DecodeUntilCached(1));
        const ReadingCache::Stored* s = rig.cache.Find(1);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->layout.padded);
        EXPECT_EQ(s->layout.width, c.paddedWidth);
        EXPECT_EQ(s->layout.height, c.paddedHeight);
        EXPECT_EQ(s->layout.rowBytes, c.paddedWidth * 4);
        EXPECT_DOUBLE_EQ(s->layout.usedWidth, double(c.width) / c.paddedWidth);
        EXPECT_DOUBLE_EQ(s->layout.usedHeight, double(c.height) / c.paddedHeight);
        EXPECT_EQ(s->shown, 1u);
    }
}

TEST(QFXMovieGst, RefusesWhatItCannotPlayQuicklyAndTheFactoryTriesTheOtherBackEnd) {
    for (const char* name : {"garbage.mp4", "audio_only.mka", "missing.mp4", "playlist.m3u8"}) {
        SCOPED_TRACE(name);
        MovieRig rig;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.movie.Open(tvtest::ClipPath(name).c_str()), QFXMovie::kOpenFailed);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("GStreamer cannot open " + tvtest::ClipPath(name) + ": "),
                  std::string::npos)
            << printed;
        // Refused by what was found, not by waiting out the open's time-out.
        EXPECT_FALSE(RefusedByTheOpenTimeOut(printed)) << printed;
        EXPECT_FALSE(rig.movie.IsOpen());
        EXPECT_EQ(rig.movie.GetFrameCount(), 1);
        EXPECT_EQ(rig.movie.GetWidth(), 0);

        QFXMovie* slot = nullptr;
        OpenMovieFile(&slot, nullptr, 0);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeGst);
        OpenMovieFile(&slot, tvtest::ClipPath(name).c_str(), 0);
        EXPECT_FALSE(slot->IsOpen());
        if (std::string(name) != "missing.mp4") {
            EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
        }
        delete slot;
    }
    EXPECT_EQ(QFXMovieGst(0, true).Open(nullptr), QFXMovie::kOpenNoPath);
}

TEST(QFXMovieGst, FactoryKeepsAGstMovieThatOpened) {
    QFXMovie* slot = nullptr;
    OpenMovieFile(&slot, nullptr, 0);
    QFXMovie* first = slot;
    OpenMovieFile(&slot, tvtest::ClipPath("frames_5.mp4").c_str(), 0);
    EXPECT_EQ(slot, first);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(slot->GetFrameCount(), 5);
    delete slot;
}

TEST(QFXMovieGst, ASecondFileReusesTheDecoder) {
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("frames_12.mp4")), QFXMovie::kOpenOk);
    DecoderGst* decoder = rig.movie.GetGstDecoder();
    rig.cache.SetCurrentFrame(11);
    ASSERT_TRUE(rig.DecodeUntilCached(12));
    ASSERT_EQ(rig.Open(tvtest::ClipPath("mjpeg_intra.avi")), QFXMovie::kOpenOk);
    EXPECT_EQ(rig.movie.GetGstDecoder(), decoder);
    EXPECT_EQ(rig.movie.GetFrameCount(), 60);
    EXPECT_EQ(rig.cache.CachedCount(), 0);  // the old file's frames are gone
    rig.cache.SetCurrentFrame(40);
    ASSERT_TRUE(rig.DecodeUntilCached(40));
    EXPECT_EQ(rig.Shown(40), 40u);
    rig.movie.Close();
    EXPECT_FALSE(rig.movie.IsOpen());
}

TEST(QFXMovieGst, TimeToFrameCoversTheWholeLength) {
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    double fraction = -1;
    EXPECT_EQ(rig.movie.TimeToFrame(0.0, &fraction), 1u);
    EXPECT_DOUBLE_EQ(fraction, 0.0);
    EXPECT_EQ(rig.movie.TimeToFrame(1.01, &fraction), 26u);
    EXPECT_NEAR(fraction, 0.25, 1e-9);
    EXPECT_EQ(rig.movie.TimeToFrame(1.0, nullptr), 26u);  // a frame's start belongs to it
    EXPECT_EQ(rig.movie.TimeToFrame(rig.movie.GetLength() - 1e-9, nullptr), 150u);
    EXPECT_EQ(rig.movie.TimeToFrame(rig.movie.GetLength(), nullptr), 150u);
    EXPECT_EQ(rig.movie.TimeToFrame(-0.5, nullptr), 0u);
    EXPECT_EQ(rig.movie.TimeToFrame(std::nan(""), nullptr), 0u);
}

}  // namespace

namespace {

TEST(QFXMovieGst, PlayingForwardFromTheStartNeverSeeksAJumpBackSeeksOnce) {
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    // Room for every frame: what the pipeline delivers past a batch's end stays cached, and the
    // next batch starts where it stands.
    rig.cache.SetPixelBufferCount(200);
    DecoderGst* decoder = rig.movie.GetGstDecoder();
    for (uint32_t k = 1; k <= 120; ++k) {
        rig.cache.SetCurrentFrame(k);
        ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
        EXPECT_EQ(rig.Shown(k), k);
    }
    // The pipeline stood prerolled at the first frame: the first batch plays on from there.
    EXPECT_EQ(decoder->GetSeekCount(), 0u);
    rig.movie.FlushBuffers();
    rig.cache.SetCurrentFrame(30);
    ASSERT_TRUE(rig.DecodeUntilCached(30));
    EXPECT_EQ(rig.Shown(30), 30u);
    EXPECT_EQ(decoder->GetSeekCount(), 1u);
}

// A decoder holding much memory decodes the first frames once at the open, so that its own
// pictures are in memory before the deck plays: the open returns with them cached, they are the
// right pictures, and play from the start shows every frame.
TEST(QFXMovieGst, ADecoderHoldingMuchMemoryIsWarmedUpAtTheOpen) {
    struct Lowered {
        Lowered() { DecoderGst::warmUpHeldBytes.store(0); }
        ~Lowered() { DecoderGst::warmUpHeldBytes.store(DecoderGst::kWarmUpHeldBytes); }
    } lowered;
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    DecoderGst* decoder = rig.movie.GetGstDecoder();
    const uint32_t warmed = static_cast<uint32_t>(std::min<int64_t>(
        int64_t{DecoderGst::kWarmUpFramesPerThread} * std::max(1, decoder->GetDecoderThreads()),
        rig.movie.GetFrameCount()));
    EXPECT_GE(decoder->GetStoredCount(), warmed);
    // Those the cache kept (the pipeline's run past the end may have pushed a few out) are the
    // right pictures.
    int cached = 0;
    for (uint32_t k = 1; k <= warmed; ++k) {
        if (!rig.cache.HasFrame(k)) continue;
        ++cached;
        EXPECT_EQ(rig.Shown(k), k) << k;
    }
    EXPECT_GT(cached, 0);
    rig.movie.FlushBuffers();
    for (uint32_t k = 1; k <= 60; ++k) {
        rig.cache.SetCurrentFrame(k);
        ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
        EXPECT_EQ(rig.Shown(k), k);
    }
}

TEST(QFXMovieGst, ASmallDecoderIsNotWarmedUp) {
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    EXPECT_EQ(rig.movie.GetGstDecoder()->GetStoredCount(), 0u);
}

// The pipeline runs on a little past a batch's end before its pause takes, so the next batch,
// planned meanwhile, may start among frames it already delivered: with those cached it goes on
// from where the pipeline stands instead of seeking back (for a long group of pictures, a decode
// from its keyframe that left the deck showing an old frame for half a second).
TEST(QFXMovieGst, ABatchStartingAmongFramesAlreadyDeliveredGoesOnWithoutASeek) {
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    rig.cache.SetPixelBufferCount(200);
    DecoderGst* decoder = rig.movie.GetGstDecoder();
    auto batch = [&](uint32_t first, uint32_t last) {
        DecodeRequest request;
        request.startFrame = first;
        request.endFrame = last;
        request.flags = DecodeRequest::kFlagRunToEnd;
        request.manager = &rig.cache;
        rig.movie.Decode(&request);
    };
    batch(1, 10);
    uint32_t delivered = 10;
    while (rig.cache.HasFrame(delivered + 1)) ++delivered;
    ASSERT_TRUE(rig.cache.HasFrame(10));
    const uint32_t first = delivered - 2, last = delivered + 8;
    batch(first, last);
    EXPECT_EQ(decoder->GetSeekCount(), 0u)
        << "the batch from " << first << " sought although " << delivered << " was delivered";
    for (uint32_t f = first; f <= last; ++f) EXPECT_EQ(rig.Shown(f), f) << f;

    // Once those frames are gone from the cache the batch seeks for them.
    rig.movie.FlushBuffers();
    batch(last - 1, last + 5);
    EXPECT_EQ(decoder->GetSeekCount(), 1u);
    EXPECT_EQ(rig.Shown(last - 1), last - 1);
}

TEST(QFXMovieGst, KeyframeBoundsComeFromTheIndex) {
    const struct {
        const char* clip;
        uint32_t frame;
        bool known;
        uint32_t first, last;
    } cases[] = {
        {"hevc_50fps.mp4", 30, true, 26, 50},  // keyframes 1, 26, 51, 76 (every half second)
        {"hevc_50fps.mp4", 26, true, 26, 50},
        {"hevc_50fps.mp4", 25, true, 1, 25},
        {"h264_late_start.ts", 30, false, 0, 0},  // no index
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " frame " + std::to_string(c.frame));
        MovieRig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(c.clip)), QFXMovie::kOpenOk);
        uint32_t first = 0, last = 0;
        ASSERT_EQ(rig.movie.GetKeyframeBounds(c.frame, &first, &last), c.known);
        if (c.known) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
        // Past the last frame nothing is known.
        EXPECT_FALSE(rig.movie.GetKeyframeBounds(rig.movie.GetFrameCount() + 1, &first, &last));
    }
    // The last keyframe's group runs to the last frame.
    MovieRig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("hevc_50fps.mp4")), QFXMovie::kOpenOk);
    uint32_t first = 0, last = 0;
    const uint32_t end = static_cast<uint32_t>(rig.movie.GetFrameCount());
    ASSERT_TRUE(rig.movie.GetKeyframeBounds(end, &first, &last));
    EXPECT_LE(first, end);
    EXPECT_EQ(last, end);
}

TEST(QFXMovieGst, KeyframeBoundsAreFfprobesKeyframesOrNotKnown) {
    // From the index the header gives, in presentation order (B-frames, an edit list hiding the
    // first keyframe, all-intra); not known where the index is only what was read so far
    // (MPEG-PS marks every packet read a keyframe, FLV adds its last stamp, Matroska its
    // clusters).
    for (const char* name :
         {"hevc_50fps.mp4", "h264_edit_list.mp4", "ntsc_2997.mp4", "mjpeg_intra.avi"}) {
        SCOPED_TRACE(name);
        MovieRig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        ExpectGroupsOf(rig.movie, tvtest::FindClip(name));
    }
    for (const char* name : {"mpeg2_ps.mpg", "h264_bframes.flv", "ntsc_2997.mkv"}) {
        SCOPED_TRACE(name);
        MovieRig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        for (uint32_t f : {1u, 20u, 60u})
            EXPECT_FALSE(rig.movie.GetKeyframeBounds(f, nullptr, nullptr)) << f;
    }
}

TEST(QFXMovieGst, AJumpForwardSeeksOnlyPastAKeyframe) {
    // A seek decodes from the keyframe before the target: with none between where the pipeline
    // stands and the target, decoding on gets there sooner. Files without an index (MPEG-TS)
    // cannot tell and seek.
    const struct {
        const char* clip;
        uint32_t from, to;
        uint64_t seeks;
    } cases[] = {
        {"h264_long_gop.mp4", 5, 120, 0},  // one keyframe, at the start
        {"hevc_50fps.mp4", 5, 20, 0},      // keyframes 1, 27, 52, 77: none up to 20
        {"hevc_50fps.mp4", 5, 90, 1},      // past 77
        {"h264_late_start.ts", 5, 90, 1},  // no index
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " to " + std::to_string(c.to));
        MovieRig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(c.clip)), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(30);
        rig.cache.SetCurrentFrame(c.from);
        ASSERT_TRUE(rig.DecodeUntilCached(c.from));
        rig.cache.SetCurrentFrame(c.to);
        ASSERT_TRUE(rig.DecodeUntilCached(c.to));
        EXPECT_EQ(rig.Shown(c.to), c.to);
        EXPECT_EQ(rig.movie.GetGstDecoder()->GetSeekCount(), c.seeks);
    }
}

}  // namespace

namespace {

TEST(QFXMovieGst, DeliversUyvyWhenYuvTexturesAreAccepted) {
    MovieRig rig;
    YUVTexturesAccepted.store(true);
    ASSERT_EQ(rig.Open(tvtest::ClipPath("frames_5.mp4")), QFXMovie::kOpenOk);
    rig.cache.SetCurrentFrame(1);
    ASSERT_TRUE(rig.DecodeUntilCached(1));
    const ReadingCache::Stored* s = rig.cache.Find(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->layout.formatCode, PixelBufferObj::kFormatUYVY);
    EXPECT_EQ(s->layout.width, 160);
    EXPECT_EQ(s->layout.rowBytes, 160 * 2);
    YUVTexturesAccepted.store(false);
}

// The decoder's pictures, converted in one pass into the cache's frames (10-bit 4:2:2, 4:2:0 in
// limited and full range), are the frames the converter elements made of them before, in both
// cache formats: packed 4:2:2 within rounding (the elements dither when they narrow 10 bits),
// B G R A within the elements' darker 8-bit matrix.
TEST(QFXMovieGst, PicturesConvertedInOnePassAreTheConverterElementsFrames) {
    struct PassPictures {
        ~PassPictures() { GstVideoPipeline::SetPassPicturesForTest(true); }
    } restore;
    constexpr uint32_t kFrames = 12;
    for (const char* name : {"prores_2997.mov", "h264_long_gop.mp4", "mjpeg_intra.avi"}) {
        for (bool uyvy : {false, true}) {
            // The elements leave full-range BT.601 pictures in full range in packed 4:2:2, which is
            // limited (PackedFramesShowTheColoursOfTheirBgraFrames checks the engine's own).
            const bool fullRange = std::string(name) == "mjpeg_intra.avi";
            if (uyvy && fullRange) continue;
            SCOPED_TRACE(std::string(name) + (uyvy ? " UYVY" : " BGRA"));
            std::map<uint32_t, std::vector<uint8_t>> frames[2];  // [passed as decoded]
            for (bool pass : {true, false}) {
                GstVideoPipeline::SetPassPicturesForTest(pass);
                MovieRig rig;
                YUVTexturesAccepted.store(uyvy);
                rig.cache.keepPixels = true;
                rig.cache.SetPixelBufferCount(kFrames);
                ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
                EXPECT_EQ(rig.movie.GetGstDecoder()->ConvertsPictures(), pass);
                for (uint32_t k = 1; k <= kFrames; ++k) {
                    rig.cache.SetCurrentFrame(k);
                    ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
                    const ReadingCache::Stored* s = rig.cache.Find(k);
                    ASSERT_NE(s, nullptr);
                    EXPECT_EQ(s->layout.formatCode,
                              uyvy ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatBGRA);
                    if (!uyvy) {
                        EXPECT_EQ(s->shown, k);
                    }
                    frames[pass][k] = s->pixels;
                }
            }
            int worst = 0;
            for (uint32_t k = 1; k <= kFrames; ++k) {
                const std::vector<uint8_t>& ours = frames[1][k];
                const std::vector<uint8_t>& theirs = frames[0][k];
                ASSERT_EQ(ours.size(), theirs.size()) << k;
                ASSERT_FALSE(ours.empty());
                for (size_t i = 0; i < ours.size(); ++i) {
                    const int d = int(ours[i]) - int(theirs[i]);
                    // Never darker than the elements, and only as much lighter as their matrix.
                    EXPECT_GE(d, uyvy ? -1 : 0) << "frame " << k << " byte " << i;
                    if (d < (uyvy ? -1 : 0)) break;
                    worst = std::max(worst, d);
                }
            }
            EXPECT_LE(worst, uyvy ? 1 : 4);
        }
    }
}

// A frame cached as packed 4:2:2 shows, through its textures' conversion (BT.601, limited
// range), the colours of the same frame cached as B G R A: pictures in BT.709 and in full range
// are re-coded for it (packed as decoded, HD colours shifted and full-range ones stretched by
// 20 levels and more). The converter elements re-code another matrix too; a change of range
// alone they leave undone, and the engine converts such pictures itself.
TEST(QFXMovieGst, PackedFramesShowTheColoursOfTheirBgraFrames) {
    struct PassPictures {
        ~PassPictures() { GstVideoPipeline::SetPassPicturesForTest(true); }
    } restore;
    constexpr uint32_t kFrame = 3;
    const struct {
        const char* clip;
        bool pass;  // converted by the engine in one pass, else by the converter elements
        int tolerance;
    } cases[] = {
        {"colour_bt709.mp4", true, 3},
        {"colour_full.avi", true, 3},
        // They re-code through 8-bit R G B clipped to its range: colours at its edge (testsrc2's
        // yellow) come out up to 13 levels off (44 without the re-coding).
        {"colour_bt709.mp4", false, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + (c.pass ? ", one pass" : ", converter elements"));
        GstVideoPipeline::SetPassPicturesForTest(c.pass);
        std::vector<uint8_t> pixels[2];  // [packed 4:2:2]
        int rowBytes[2] = {};
        for (bool uyvy : {false, true}) {
            MovieRig rig;
            YUVTexturesAccepted.store(uyvy);
            rig.cache.keepPixels = true;
            ASSERT_EQ(rig.Open(tvtest::ClipPath(c.clip)), QFXMovie::kOpenOk);
            EXPECT_EQ(rig.movie.GetGstDecoder()->ConvertsPictures(), c.pass);
            rig.cache.SetCurrentFrame(kFrame);
            ASSERT_TRUE(rig.DecodeUntilCached(kFrame));
            const ReadingCache::Stored* s = rig.cache.Find(kFrame);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->layout.formatCode,
                      uyvy ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatBGRA);
            pixels[uyvy] = s->pixels;
            rowBytes[uyvy] = s->layout.rowBytes;
        }
        // The first pixel of each pair, where both formats hold the pair's own chroma, inside
        // areas of one colour (at edges the converter elements' interpolated chroma differs).
        auto bgra = [&](int x, int y) {
            return pixels[0].data() + size_t(y) * rowBytes[0] + size_t(x) * 4;
        };
        auto flat = [&](int x, int y) {
            for (auto [dx, dy] :
                 {std::pair{-2, 0}, std::pair{2, 0}, std::pair{0, -2}, std::pair{0, 2}}) {
                for (int i = 0; i < 3; ++i)
                    if (std::abs(int(bgra(x, y)[i]) - int(bgra(x + dx, y + dy)[i])) > 2)
                        return false;
            }
            return true;
        };
        int worst = 0, worstX = 0, worstY = 0, compared = 0;
        for (int y = 2; y < 238; ++y) {
            for (int x = 2; x < 318; x += 2) {
                if (!flat(x, y)) continue;
                ++compared;
                const uint8_t* p = pixels[1].data() + size_t(y) * rowBytes[1] + size_t(x) * 2;
                const uint8_t* q = bgra(x, y);
                const double luma = (p[1] - 16) * 255.0 / 219, cb = (p[0] - 128) * 255.0 / 224,
                             cr = (p[2] - 128) * 255.0 / 224;
                const double rgb[3] = {luma + 1.772 * cb, luma - 0.344136 * cb - 0.714136 * cr,
                                       luma + 1.402 * cr};  // B, G, R
                for (int i = 0; i < 3; ++i) {
                    const int d =
                        std::abs(int(std::lround(std::clamp(rgb[i], 0.0, 255.0))) - int(q[i]));
                    if (d > worst) worst = d, worstX = x, worstY = y;
                }
            }
        }
        EXPECT_GT(compared, 320 * 240 / 4);  // most of the picture is flat colour
        EXPECT_LE(worst, c.tolerance) << "at " << worstX << ", " << worstY;
    }
}

// Where textures take only R G B, decks cache packed frames when asked (the engine asks: the
// uploader converts them), else B G R A; where textures take packed frames, always packed.
TEST(QFXMovieGst, PackedFramesAreCachedWhereAskedOrWhereTexturesTakeThem) {
    const bool saved = PackedFramesForRGBTextures.load();
    const struct {
        bool yuvTextures, packedForRgb, packed;
    } cases[] = {
        {false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "YUV textures " << c.yuvTextures
                                          << ", packed for R G B " << c.packedForRgb);
        MovieRig rig;
        YUVTexturesAccepted.store(c.yuvTextures);
        PackedFramesForRGBTextures.store(c.packedForRgb);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
        EXPECT_EQ(rig.movie.GetGstDecoder()->DeliversUyvy(), c.packed);
        rig.cache.SetCurrentFrame(2);
        ASSERT_TRUE(rig.DecodeUntilCached(2));
        const ReadingCache::Stored* s = rig.cache.Find(2);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->layout.formatCode,
                  c.packed ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatBGRA);
    }
    PackedFramesForRGBTextures.store(saved);
}

TEST(QFXMovieGst, WithoutAnH264DecoderTheFileGoesToTheOtherBackEnd) {
    ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
    GstVideoPipeline::SetBufferHookForTest(nullptr);
    H264DecodersOff off;
    ASSERT_TRUE(off.Any());
    QFXMovie* slot = nullptr;
    OpenMovieFile(&slot, nullptr, 0);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    OpenMovieFile(&slot, tvtest::ClipPath("h264_long_gop.mp4").c_str(), 0);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Refused by what was found, not by waiting out the open's time-out; FFmpeg plays it.
    EXPECT_NE(printed.find("GStreamer cannot open "), std::string::npos) << printed;
    EXPECT_FALSE(RefusedByTheOpenTimeOut(printed)) << printed;
    EXPECT_EQ(slot->GetTypeCode(), QFXMovie::kTypeFFmpeg);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(slot->GetFrameCount(), 150);
    delete slot;
}

}  // namespace
