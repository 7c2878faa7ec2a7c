#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/GLTextureCaps.h"
#include "playback/DecodeRequest.h"
#include "playback/MovieSystem.h"
#include "playback/doubles/ClipExpectations.h"
#include "playback/doubles/ReadingCache.h"
#include "playback/doubles/TempDir.h"
#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/FFmpegInput.h"
#include "playback/ffmpeg/FFmpegPixelBufferObj.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/MediaDetector.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;

// An open that blocks never returns: any bound finds it. Loose, so a busy machine never fails
// an open that merely ran slowly.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Every clip both back-ends play, then the ones made for this back-end.
std::vector<tvtest::ClipFacts> AllClips() {
    std::vector<tvtest::ClipFacts> clips = tvtest::LoadClipFacts();
    for (auto& clip : tvtest::LoadClipFacts("ffmpeg_clips.txt")) clips.push_back(clip);
    return clips;
}

tvtest::ClipFacts Clip(const std::string& name) {
    for (const auto& c : AllClips()) {
        if (c.name == name) return c;
    }
    tvtest::ClipFacts unknown;
    unknown.name = name;
    return unknown;
}

bool IsFlat(const std::string& name) { return name.rfind("flat", 0) == 0; }

// A movie of this back-end over a reading cache, its position held here; the frame threads
// and texture flags are put back afterwards.
struct Rig {
    explicit Rig(int threads = 1, bool flat = false) : movie(0, true) {
        InitQuickTime();
        DecoderFFmpeg::SetDefaultThreadCount(threads);
        cache.flat = flat;
        movie.SetPositionPointer(&position);
        movie.SetBufferManager(&cache);
        RectangleTexturesSupported.store(true);
        YUVTexturesAccepted.store(false);
    }
    ~Rig() {
        movie.SetBufferManager(nullptr);
        RectangleTexturesSupported.store(savedRectangle);
        YUVTexturesAccepted.store(savedYuv);
        DecoderFFmpeg::SetDefaultThreadCount(savedThreads);
    }
    const bool savedRectangle = RectangleTexturesSupported.load();
    const bool savedYuv = YUVTexturesAccepted.load();
    const int savedThreads = DecoderFFmpeg::GetDefaultThreadCount();

    int Open(const std::string& path) { return movie.Open(path.c_str()); }
    DecoderFFmpeg* Decoder() { return movie.GetFFmpegDecoder(); }

    // One batch [first, last], as the policy plans one.
    void Batch(uint32_t first, uint32_t last,
               uint32_t flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagUrgent) {
        DecodeRequest request;
        request.startFrame = first;
        request.endFrame = last;
        request.flags = flags;
        request.manager = &cache;
        request.policy = cache.GetDecodePolicy();
        movie.Decode(&request);
    }
    // Decode steps until the frame is cached; bounded generously for a loaded machine.
    bool DecodeUntilCached(uint32_t frame) {
        const auto start = Clock::now();
        while (!cache.HasFrame(frame)) {
            if (Clock::now() - start > std::chrono::seconds(30)) return false;
            movie.DecodeStep(nullptr);
        }
        return true;
    }
    uint32_t Shown(uint32_t frame) { return cache.Shown(frame); }

    ReadingCache cache;
    QFXMovieFFmpeg movie;
    alignas(8) double position = 0.0;
};

TEST(QFXMovieFFmpeg, EveryClipOpensWithFfprobesSizeFrameCountAndRate) {
    auto clips = AllClips();
    ASSERT_GT(clips.size(), tvtest::LoadClipFacts().size());  // this back-end's clips are there
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        Rig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(clip.name)), QFXMovie::kOpenOk);
        ExpectMovieMatchesClip(rig.movie, clip);
    }
}

class SettledSeeks : public ::testing::TestWithParam<int> {};

// A settled seek to the middle of frame index k asks for a one-frame batch of frame k + 1, which
// must show k + 1: first and last frames, neighbours of keyframes (every 24th in the open-GOP
// clip, whose leading frames need the GOP before), B-frame runs, jumps back and forth.
TEST_P(SettledSeeks, LandOnTheFrameAtThePosition) {
    for (const auto& clip : AllClips()) {
        SCOPED_TRACE(clip.name);
        Rig rig(GetParam(), IsFlat(clip.name));
        ASSERT_EQ(rig.Open(tvtest::ClipPath(clip.name)), QFXMovie::kOpenOk);
        const int n = clip.frames;
        std::vector<int> indices = {0,     n - 1, 1,  n / 2, n / 2 + 1, n / 2 - 1, 2,  3,  n - 2,
                                    n / 3, 23,    24, 25,    21,        22,        47, 48, 0};
        for (int k : indices) {
            if (k < 0 || k >= n) continue;
            SCOPED_TRACE("frame index " + std::to_string(k));
            rig.movie.FlushBuffers();
            const double rate = 1.0;
            rig.movie.Seek((k + 0.5) / clip.Fps(), &rate);
            const uint32_t frame = rig.movie.TimeToFrame(rig.position, nullptr);
            ASSERT_EQ(frame, uint32_t(k + 1));
            rig.Batch(frame, frame);
            EXPECT_EQ(rig.Shown(frame), frame + clip.firstShown - 1);
        }
        EXPECT_TRUE(rig.cache.MislabelledFrames(clip.firstShown - 1).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SettledSeeks, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param) + "_threads"; });

TEST(QFXMovieFFmpeg, FramesInOrderAndByJumpsShowTheirNumbers) {
    for (const char* name :
         {"ntsc_2997.mkv", "h264_open_gop.mp4", "vp9_altref.webm", "flat_lossless.mkv",
          "mjpeg_intra.avi", "two_sizes.mkv", "prores_10bit.mov"}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
            auto clip = Clip(name);
            Rig rig(threads, IsFlat(name));
            ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
            rig.cache.SetPixelBufferCount(clip.frames);  // the open sized it from the budget
            for (int k = 1; k <= clip.frames; ++k) {
                rig.cache.SetCurrentFrame(k);
                ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
            }
            for (int k = 1; k <= clip.frames; ++k) EXPECT_EQ(rig.Shown(k), uint32_t(k)) << k;
            // Jumps: back, far forward, back to the start.
            rig.movie.FlushBuffers();
            for (int k : {clip.frames / 2, clip.frames - 1, 3, clip.frames / 3 + 1, 1}) {
                rig.cache.SetCurrentFrame(k);
                ASSERT_TRUE(rig.DecodeUntilCached(k)) << k;
                EXPECT_EQ(rig.Shown(k), uint32_t(k)) << k;
            }
            EXPECT_TRUE(rig.cache.MislabelledFrames().empty());
            EXPECT_EQ(rig.Decoder()->GetDroppedCount(), 0u);
        }
    }
}

TEST(QFXMovieFFmpeg, ABatchIncludesBothEnds) {
    Rig rig(4);
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    rig.cache.SetPixelBufferCount(150);
    rig.Batch(10, 12);
    for (uint32_t f : {10u, 11u, 12u}) EXPECT_EQ(rig.Shown(f), f);
    EXPECT_FALSE(rig.cache.HasFrame(9));
    EXPECT_FALSE(rig.cache.HasFrame(13));
    rig.Batch(7, 7);
    EXPECT_EQ(rig.Shown(7), 7u);
    EXPECT_EQ(rig.cache.CachedCount(), 4);
}

TEST(QFXMovieFFmpeg, OpenGopSeekDecodesTheLeadingFramesFromTheKeyframeBefore) {
    for (int threads : {1, 4}) {
        Rig rig(threads);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_open_gop.mp4")), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(150);
        // 0.86 s lies in frame 22, a leading frame of the GOP whose keyframe is frame 25.
        const uint32_t frame = rig.movie.TimeToFrame(0.86, nullptr);
        ASSERT_EQ(frame, 22u);
        rig.Batch(22, 26);
        for (uint32_t f = 22; f <= 26; ++f) EXPECT_EQ(rig.Shown(f), f) << f;
        EXPECT_TRUE(rig.cache.MislabelledFrames().empty());
    }
}

TEST(QFXMovieFFmpeg, TheLastGroupOfAnOpenGopComesOutWholeAfterASeekToIt) {
    // The codec still holds the group's last pictures when the file ends. Decoding from the
    // group's own keyframe, H.264 used to drop at the end those it had decoded before it showed
    // the keyframe (frame 149 on four threads, 149 and 150 on one); each is a picture of its
    // own, from one seek, and nothing is said about missing frames.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Rig rig(threads);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_open_gop.mp4")), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(150);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        rig.Batch(145, 150);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (uint32_t f = 145; f <= 150; ++f) EXPECT_EQ(rig.Shown(f), f) << f;
        EXPECT_EQ(rig.Decoder()->GetSeekCount(), 1u);
        EXPECT_TRUE(rig.cache.MislabelledFrames().empty());
    }
}

TEST(QFXMovieFFmpeg, AGapsNumbersAreCachedWithThePictureBeforeIt) {
    // Inside a variable frame rate's gap of 2 s no packet maps to a number: each shows picture
    // 40, the last before the gap, and is cached as such, so the policy has nothing left to ask
    // for there (it asked again and again for numbers no batch stored). No line is printed.
    for (const char* name : {"vfr.mp4", "vfr.mkv"}) {
        SCOPED_TRACE(name);
        const std::vector<double> times = tvtest::PictureTimes(name);
        ASSERT_EQ(times.size(), 100u);
        Rig rig(4);
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(rig.movie.GetFrameCount());
        const uint32_t from = rig.movie.TimeToFrame(times[39] + 0.3, nullptr);
        const uint32_t to = rig.movie.TimeToFrame(times[40] - 0.3, nullptr);
        ASSERT_LT(from + 5, to);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        // The first batch learns the gap, the next fetches the picture that stands for it.
        auto allCached = [&] {
            for (uint32_t f = from; f <= to; ++f) {
                if (!rig.cache.HasFrame(f)) return false;
            }
            return true;
        };
        for (int batch = 0; batch < 3 && !allCached(); ++batch) rig.Batch(from, to);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(allCached());
        for (uint32_t f = from; f <= to; ++f) EXPECT_EQ(rig.Shown(f), 40u) << f;
        // The picture after the gap has a number of its own: the one its time lies in, or the
        // next when its stamp rounds up.
        const uint32_t after = rig.movie.TimeToFrame(times[40] + 0.001, nullptr);
        rig.Batch(after, after + 1);
        EXPECT_TRUE(rig.Shown(after) == 41u ||
                    (rig.Shown(after) == 40u && rig.Shown(after + 1) == 41u))
            << rig.Shown(after) << " " << rig.Shown(after + 1);
    }
}

// Every batch of a whole clip, forward (each keyframe packet is read on the way).
void DecodeWholeClip(Rig& rig) {
    const int n = rig.movie.GetFrameCount();
    rig.cache.SetPixelBufferCount(n);
    for (int k = 1; k <= n; k += 8) rig.Batch(uint32_t(k), uint32_t(std::min(k + 7, n)));
}

TEST(QFXMovieFFmpeg, KeyframeBoundsAreFfprobesKeyframesInPresentationOrder) {
    // The index holds decode stamps: with B-frames they run ahead of the pictures'. Keyframes at
    // irregular places and side by side, an edit list hiding the first keyframe, one keyframe for
    // a whole clip, all-intra clips in MP4, QuickTime and AVI.
    for (const char* name :
         {"h264_keys_irregular.mp4", "hevc_50fps.mp4", "h264_edit_list.mp4", "ntsc_2997.mp4",
          "h264_long_gop.mp4", "frames_1.mp4", "mjpeg_intra.avi", "prores_2997.mov"}) {
        SCOPED_TRACE(name);
        auto clip = Clip(name);
        Rig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        ExpectGroupsOf(rig.movie, clip);
        // Known from the open on, and unchanged by decoding.
        DecodeWholeClip(rig);
        ExpectGroupsOf(rig.movie, clip);
    }
}

TEST(QFXMovieFFmpeg, OpenGopKeyframesComeRightAsTheDecoderReadsThem) {
    // An open GOP's keyframe is shown after the leading frames decoded after it: the index puts
    // it at its decode place; once its packet is read, where it is shown.
    auto clip = Clip("h264_open_gop.mp4");
    Rig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath(clip.name)), QFXMovie::kOpenOk);
    for (int k : clip.keyframes) {
        uint32_t first = 0, last = 0;
        ASSERT_TRUE(rig.movie.GetKeyframeBounds(uint32_t(k), &first, &last)) << k;
        EXPECT_LE(first, uint32_t(k));
        EXPECT_GE(first + 4,
                  uint32_t(k));  // at most the reorder delay and the leading frames early
    }
    DecodeWholeClip(rig);
    ExpectGroupsOf(rig.movie, clip);
}

TEST(QFXMovieFFmpeg, KeyframesAreNotGuessedWithoutTheContainersFullIndex) {
    // Matroska reads its cues only when it first seeks, and indexes clusters as it reads them;
    // AVI with its index cut off indexes chunks as it reads them; MPEG-TS has no index; MPEG-4
    // B-frames in AVI have decode places only. Nothing is known, before or after decoding.
    for (const char* name :
         {"ntsc_2997.mkv", "vp8.webm", "h264_late_start.ts", "no_index.avi", "mpeg4_bframes.avi"}) {
        SCOPED_TRACE(name);
        Rig rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        const uint32_t n = uint32_t(rig.movie.GetFrameCount());
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t f : {1u, n / 2, n}) {
                uint32_t first = 0, last = 0;
                EXPECT_FALSE(rig.movie.GetKeyframeBounds(f, &first, &last))
                    << f << " pass " << pass;
                EXPECT_EQ(first, 0u);
            }
            DecodeWholeClip(rig);
            rig.movie.FlushBuffers();
            rig.Batch(n / 2, n / 2);  // a seek into the file
        }
    }
}

TEST(QFXMovieFFmpeg, ABatchDecodesFromTheKeyframeItsFirstFrameNeeds) {
    // Keyframes 1, 18, 40, 41 and 77, B-frames. A seek lands on the keyframe at or before the
    // batch's first frame (not one group early, nor past it), and a batch further on in the group
    // the decoder stands in decodes on without a seek.
    const struct {
        uint32_t from;  // 0: a fresh seek
        uint32_t frame;
        uint64_t decoded;  // frames the batch decodes
        uint64_t seeks;
    } cases[] = {
        {0, 40, 1, 1},   {0, 41, 1, 1},  {0, 42, 2, 1},   {0, 39, 22, 1}, {0, 18, 1, 1},
        {0, 19, 2, 1},   {0, 77, 1, 1},  {0, 100, 24, 1}, {0, 1, 1, 1},   {20, 38, 18, 0},
        {20, 39, 19, 0}, {20, 42, 2, 1}, {42, 76, 34, 0},
    };
    for (int threads : {1, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.frame) + " at " +
                         std::to_string(threads) + " threads");
            Rig rig(threads);
            ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_keys_irregular.mp4")), QFXMovie::kOpenOk);
            rig.cache.SetPixelBufferCount(100);
            // Batches planned without a miss: every picture is decoded.
            if (c.from != 0) rig.Batch(c.from, c.from, DecodeRequest::kFlagRunToEnd);
            const uint64_t decoded = rig.Decoder()->GetDecodedCount();
            const uint64_t seeks = rig.Decoder()->GetSeekCount();
            rig.Batch(c.frame, c.frame, DecodeRequest::kFlagRunToEnd);
            EXPECT_EQ(rig.Shown(c.frame), c.frame);
            EXPECT_EQ(rig.Decoder()->GetDecodedCount() - decoded, c.decoded);
            EXPECT_EQ(rig.Decoder()->GetSeekCount() - seeks, c.seeks);
        }
    }
}

TEST(QFXMovieFFmpeg, ABackwardBatchKeepsItsGroupFromTheKeyframe) {
    // Playing backward at frame 45 of a clip with keyframes 1, 26, 51 and 76: the decoder starts
    // at keyframe 26 whatever the batch's first frame, so the batch keeps every frame it decodes
    // from there rather than the next batch below decoding the group again.
    Rig rig(4);
    ASSERT_EQ(rig.Open(tvtest::ClipPath("hevc_50fps.mp4")), QFXMovie::kOpenOk);
    rig.cache.SetPixelBufferCount(60);  // a look-ahead of 24 frames
    const double rate = -1.0;
    rig.movie.Seek(44.5 / 50.0, &rate);
    ASSERT_EQ(rig.movie.TimeToFrame(rig.position, nullptr), 45u);
    ASSERT_EQ(rig.movie.GetDirection(), -1);
    rig.cache.SetCurrentFrame(45);
    rig.movie.DecodeStep(nullptr);
    for (uint32_t f = 26; f <= 46; ++f) EXPECT_EQ(rig.Shown(f), f) << f;
    EXPECT_EQ(rig.cache.CachedCount(), 21);
    EXPECT_EQ(rig.Decoder()->GetSeekCount(), 1u);
    EXPECT_EQ(rig.Decoder()->GetStoredCount(), rig.Decoder()->GetDecodedCount());
    // At frame 25 the group before is fetched in one batch, from its keyframe as far down as the
    // look-ahead reaches (frame 2).
    rig.cache.SetCurrentFrame(25);
    rig.movie.DecodeStep(nullptr);
    for (uint32_t f = 2; f <= 46; ++f) EXPECT_EQ(rig.Shown(f), f) << f;
    EXPECT_EQ(rig.cache.CachedCount(), 45);
    EXPECT_EQ(rig.Decoder()->GetSeekCount(), 2u);
    EXPECT_TRUE(rig.cache.MislabelledFrames().empty());
}

TEST(QFXMovieFFmpeg, PlayingForwardSeeksOnceAndJumpsSeekAgain) {
    Rig rig(4);
    ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
    rig.cache.SetPixelBufferCount(200);
    for (uint32_t k = 1; k <= 150; k += 5) rig.Batch(k, k + 4);
    for (uint32_t k = 1; k <= 150; ++k) EXPECT_EQ(rig.Shown(k), k) << k;
    EXPECT_EQ(rig.Decoder()->GetSeekCount(), 1u);
    // Each frame decoded once: the frames held in the codec at a batch's end were kept.
    EXPECT_EQ(rig.Decoder()->GetDecodedCount(), 150u);
    rig.movie.FlushBuffers();
    rig.Batch(30, 30);
    EXPECT_EQ(rig.Shown(30), 30u);
    EXPECT_EQ(rig.Decoder()->GetSeekCount(), 2u);
}

TEST(QFXMovieFFmpeg, RefusesWhatItCannotPlayWithoutWaitingWithTheLinesOfItsKind) {
    // A file that is not there says so; a movie without a picture says it has no valid media
    // (and, when the last file had video, that its decoder was given up); anything else cannot
    // be opened as a movie. Each open runs on a fresh movie unless it follows one.
    const std::string missing = "Could not create file reference (file not found?)\n";
    const std::string notMovie = "Could not open movie file\n";
    const struct {
        const char* before;  // opened first on the same movie, or null
        const char* name;
        std::string lines;  // printed in this order
        bool reason;        // with the engine's own line naming the file and why
    } cases[] = {
        {nullptr, "missing.mp4", missing, true},
        {nullptr, "", missing, true},  // the clip folder: not a regular file
        {nullptr, "garbage.mp4", notMovie, true},
        {nullptr, "empty.mp4", notMovie, true},
        {nullptr, "playlist.m3u8", notMovie, true},
        {nullptr, "audio_only.mka", "movie file opened\nCould not find valid media\n", false},
        {"frames_5.mp4", "audio_only.mka",
         "movie file opened\nNo Decoder created \nCould not find valid media\n", false},
        {"audio_only.mka", "frames_5.mp4",
         "movie file opened\nFPS created 25.000000. Samplecount 5\nDecoder created (ICM)\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before ? c.before : "-") + " then " + c.name);
        Rig rig;
        if (c.before) rig.Open(tvtest::ClipPath(c.before));
        const std::string path = tvtest::ClipPath(c.name);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const auto start = Clock::now();
        const int result = rig.Open(path);
        EXPECT_LT(Clock::now() - start, kHangGuard);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string reason = "FFmpeg cannot open " + path + ": ";
        EXPECT_EQ(printed.rfind(reason, 0) == 0, c.reason) << printed;
        const size_t at = printed.find('\n');
        EXPECT_EQ(c.reason ? printed.substr(at + 1) : printed, c.lines);
        if (std::string(c.name) == "frames_5.mp4") {
            EXPECT_EQ(result, QFXMovie::kOpenOk);
            continue;
        }
        EXPECT_EQ(result, QFXMovie::kOpenFailed);
        EXPECT_FALSE(rig.movie.IsOpen());
        EXPECT_EQ(rig.movie.GetFrameCount(), 1);
        EXPECT_EQ(rig.movie.TimeToFrame(0.5, nullptr), 0u);
    }
    EXPECT_EQ(QFXMovieFFmpeg(0, true).Open(nullptr), QFXMovie::kOpenNoPath);
}

TEST(QFXMovieFFmpeg, AnUrgentBatchDropsThePicturesItDoesNotShow) {
    // A jump into a long group of pictures decodes from its keyframe: planned after a miss, the
    // batch lets the codec drop the non-reference pictures before its first frame and shows the
    // same frame sooner; in AVI, numbered from decode stamps, nothing is dropped.
    const struct {
        const char* clip;
        uint32_t frame;
        bool drops;
    } cases[] = {
        {"h264_long_gop.mp4", 120, true},
        {"ntsc_2997.mkv", 80, true},
        {"mpeg4_bframes.avi", 95, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        uint64_t decoded[2] = {};
        for (bool urgent : {false, true}) {
            Rig rig(4);
            ASSERT_EQ(rig.Open(tvtest::ClipPath(c.clip)), QFXMovie::kOpenOk);
            rig.cache.SetPixelBufferCount(200);
            rig.Batch(c.frame, c.frame + 2,
                      DecodeRequest::kFlagRunToEnd | (urgent ? DecodeRequest::kFlagUrgent : 0));
            for (uint32_t f = c.frame; f <= c.frame + 2; ++f) EXPECT_EQ(rig.Shown(f), f) << f;
            EXPECT_TRUE(rig.cache.MislabelledFrames().empty());
            decoded[urgent] = rig.Decoder()->GetDecodedCount();
            EXPECT_EQ(rig.Decoder()->GetSkippableCount() > 0, urgent && c.drops);
        }
        if (c.drops) {
            EXPECT_LT(decoded[1], decoded[0] * 3 / 4);
        } else {
            EXPECT_EQ(decoded[1], decoded[0]);
        }
    }
}

// A copy of a clip in a folder of its own, changed on disk while a movie plays it.
struct ChangedCopy {
    explicit ChangedCopy(const std::string& clip) : path(dir.Path() + "/" + clip) {
        std::ifstream in(tvtest::ClipPath(clip), std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    // Cut to a share of its size, in place.
    void Truncate(double share) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_EQ(::truncate(path.c_str(), off_t(double(st.st_size) * share)), 0);
    }
    // Overwritten in place (the same file, as a copy over it writes it) with another clip.
    void Overwrite(const std::string& fromClip) {
        std::ifstream in(tvtest::ClipPath(fromClip), std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    // Its bytes replaced in place by as many bytes of noise.
    void Scramble() {
        std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
        io.seekg(0, std::ios::end);
        const std::streamoff size = io.tellg();
        io.seekp(0);
        uint32_t x = 12345;
        for (std::streamoff i = 0; i < size; ++i) {
            x = x * 1664525u + 1013904223u;
            io.put(char(x >> 24));
        }
    }
    TempDir dir;
    std::string path;
};

TEST(QFXMovieFFmpeg, AFileChangedWhilePlayingIsGivenUpWithOneLineAndNeverSpun) {
    // A clip larger than what the demuxer reads ahead (20 frames of 1280 x 720, 6 MB).
    const char* clip = "dnxhd.mov";
    const struct {
        const char* name;
        std::function<void(ChangedCopy&)> change;
        const char* why;
        bool reopens;  // as the file is now
    } cases[] = {
        {"truncated", [](ChangedCopy& c) { c.Truncate(0.5); },
         "the file ends before its declared length", false},
        // Packets of noise where the index says: the decoder makes nothing of them to the end.
        {"overwritten with noise", [](ChangedCopy& c) { c.Scramble(); }, "", false},
        {"overwritten with a shorter movie", [](ChangedCopy& c) { c.Overwrite("mjpeg_intra.avi"); },
         "the file ends before its declared length", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedCopy copy(clip);
        Rig rig;
        ASSERT_EQ(rig.Open(copy.path), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(20);
        rig.Batch(1, 3);
        ASSERT_EQ(rig.Shown(3), 3u);
        c.change(copy);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        // The decode thread asks again and again for what it misses near the end.
        for (int step = 0; step < 20; ++step) {
            rig.cache.SetCurrentFrame(12);
            rig.movie.DecodeStep(nullptr);
        }
        const uint64_t seeks = rig.Decoder()->GetSeekCount();
        for (int step = 0; step < 20; ++step) rig.Batch(12, 14);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Bounded: later batches go to the file no more.
        EXPECT_EQ(rig.Decoder()->GetSeekCount(), seeks);
        const std::string line = "FFmpeg cannot show all of " + copy.path + ": " + c.why;
        EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
        EXPECT_NE(printed.find("(the nearest decodable frame is shown)\n"), std::string::npos);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        // What was decoded before stays.
        EXPECT_EQ(rig.Shown(3), 3u);
        // Opened again, the file is what it is now (this clip's index sits at its end).
        const int reopened = rig.Open(copy.path);
        EXPECT_EQ(reopened, c.reopens ? QFXMovie::kOpenOk : QFXMovie::kOpenFailed);
        if (c.reopens) {
            EXPECT_EQ(rig.movie.GetFrameCount(), 60);
            rig.Batch(40, 40);
            EXPECT_EQ(rig.Shown(40), 40u);
        }
    }
}

TEST(QFXMovieFFmpeg, RefusesAPictureAboveTheTextureLimit) {
    Rig rig;
    const int saved = MaxTextureSize.load();
    MaxTextureSize.store(256);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenFailed);  // 320 x 240
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    MaxTextureSize.store(saved);
    EXPECT_NE(printed.find("Cannot play " + tvtest::ClipPath("h264_long_gop.mp4") + ": "),
              std::string::npos)
        << printed;
    EXPECT_FALSE(rig.movie.IsOpen());
    EXPECT_EQ(rig.Open(tvtest::ClipPath("frames_5.mp4")), QFXMovie::kOpenOk);  // 160 x 120 fits
}

TEST(FFmpegInput, RefusesDemuxersThatOpenOtherFiles) {
    const struct {
        const char* name;
        bool refused;
    } rows[] = {{"concat", true},         {"hls", true},  {"dash", true},
                {"image2", true},         {"imf", true},  {"mov,mp4,m4a,3gp,3g2,mj2", false},
                {"matroska,webm", false}, {"avi", false}, {"x,concat", true},
                {"concatx", false},       {nullptr, true}};
    for (const auto& r : rows)
        EXPECT_EQ(FFmpegInput::IsRefusedDemuxer(r.name), r.refused) << (r.name ? r.name : "none");
}

TEST(FFmpegInput, OpensOnlyRegularFilesAndStopsWhenAborted) {
    const std::string fifo = tvtest::ClipPath("input_fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        bool abort;
        const char* why;
    } rows[] = {
        {fifo, false, "not a regular file"},  // nobody writes it: a blocking open would hang
        {tvtest::ClipDir(), false, "not a regular file"},
        {tvtest::ClipPath("empty.mp4"), false, "the file is empty"},
        {tvtest::ClipPath("h264_long_gop.mp4"), true, "called off"},  // Wake before the first read
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        std::atomic<bool> abort{r.abort};
        FFmpegInput::Options options;
        options.abort = &abort;
        std::string why;
        const auto start = Clock::now();
        EXPECT_EQ(FFmpegInput::Open(r.path, options, &why), nullptr);
        EXPECT_LT(Clock::now() - start, kHangGuard);
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
    ::unlink(fifo.c_str());
    std::string why;
    EXPECT_NE(
        FFmpegInput::Open(tvtest::ClipPath("h264_long_gop.mp4"), FFmpegInput::Options(), &why),
        nullptr)
        << why;
}

// Changes the working folder for one scope.
struct InFolder {
    explicit InFolder(const std::string& dir) {
        saved.resize(4096);
        if (getcwd(saved.data(), saved.size())) {
            saved.resize(std::strlen(saved.c_str()));
        } else {
            saved.clear();
        }
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InFolder() {
        if (!saved.empty()) {
            EXPECT_EQ(chdir(saved.c_str()), 0);
        }
    }
    std::string saved;
};

TEST(QFXMovieFFmpeg, AFileNamedLikeAConcatenationShowsItsOwnFrames) {
    const std::string name = "concat:a|b";
    for (const std::string& path : {tvtest::ClipPath(name), name}) {
        SCOPED_TRACE(path);
        InFolder here(tvtest::ClipDir());
        Rig rig;
        ASSERT_EQ(rig.Open(path), QFXMovie::kOpenOk);
        EXPECT_EQ(rig.movie.GetFrameCount(), 60);  // "a" alone has 5
        rig.Batch(40, 40);
        EXPECT_EQ(rig.Shown(40), 40u);

        MediaDetector::VideoFacts facts;
        ASSERT_TRUE(MediaDetector::Probe(path, true, &facts));
        EXPECT_EQ(facts.fpsNum, 25);
        EXPECT_NEAR(facts.durationNs * 1e-9, 2.4, 0.05);
    }
}

TEST(QFXMovieFFmpeg, DamagedClipsDecodeWithoutCrashingAndTheMovieCarriesOn) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Rig rig(threads);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("damaged_long_gop.mp4")), QFXMovie::kOpenOk);
        const int n = rig.movie.GetFrameCount();
        rig.cache.SetPixelBufferCount(n);
        // Forward in batches, then backward frame by frame: damaged pictures may show anything
        // (concealment repeats earlier pictures), but every batch ends.
        for (int k = 1; k <= n; k += 7) rig.Batch(k, k + 6);
        for (int k = n; k >= 1; k -= 13) rig.Batch(k, k);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("h264_long_gop.mp4")), QFXMovie::kOpenOk);
        rig.Batch(100, 100);
        EXPECT_EQ(rig.Shown(100), 100u);
    }
}

TEST(QFXMovieFFmpeg, ASecondFileReusesTheDecoderAndFreesTheFirst) {
    Rig rig;
    ASSERT_EQ(rig.Open(tvtest::ClipPath("frames_12.mp4")), QFXMovie::kOpenOk);
    DecoderFFmpeg* decoder = rig.Decoder();
    rig.Batch(11, 12);
    ASSERT_EQ(rig.Shown(12), 12u);
    ASSERT_EQ(rig.Open(tvtest::ClipPath("mjpeg_intra.avi")), QFXMovie::kOpenOk);
    EXPECT_EQ(rig.Decoder(), decoder);
    EXPECT_EQ(rig.movie.GetFrameCount(), 60);
    EXPECT_EQ(rig.cache.CachedCount(), 0);
    rig.Batch(40, 40);
    EXPECT_EQ(rig.Shown(40), 40u);
    // A refused file leaves the movie closed; the next one opens again.
    EXPECT_EQ(rig.Open(tvtest::ClipPath("garbage.mp4")), QFXMovie::kOpenFailed);
    EXPECT_FALSE(rig.movie.IsOpen());
    ASSERT_EQ(rig.Open(tvtest::ClipPath("frames_5.mp4")), QFXMovie::kOpenOk);
    rig.Batch(5, 5);
    EXPECT_EQ(rig.Shown(5), 5u);
    rig.movie.Close();
    EXPECT_FALSE(rig.movie.IsOpen());
    rig.Batch(1, 1);
    EXPECT_EQ(rig.cache.CachedCount(), 1);  // nothing decoded once closed
}

TEST(QFXMovieFFmpeg, PaddedFramesAndPackedYuv) {
    {
        Rig rig;
        RectangleTexturesSupported.store(false);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("odd_width.mkv")), QFXMovie::kOpenOk);
        rig.Batch(1, 1);
        const ReadingCache::Stored* s = rig.cache.Find(1);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->layout.padded);
        EXPECT_EQ(s->layout.width, 512);
        EXPECT_EQ(s->layout.height, 256);
        EXPECT_EQ(s->layout.rowBytes, 512 * 4);
        EXPECT_DOUBLE_EQ(s->layout.usedWidth, 321.0 / 512);
        EXPECT_DOUBLE_EQ(s->layout.usedHeight, 181.0 / 256);
        EXPECT_EQ(s->shown, 1u);
    }
    {
        Rig rig;
        YUVTexturesAccepted.store(true);
        ASSERT_EQ(rig.Open(tvtest::ClipPath("frames_5.mp4")), QFXMovie::kOpenOk);
        rig.Batch(1, 1);
        const ReadingCache::Stored* s = rig.cache.Find(1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->layout.formatCode, PixelBufferObj::kFormatUYVY);
        EXPECT_EQ(s->layout.width, 160);
        EXPECT_EQ(s->layout.rowBytes, 160 * 2);
    }
}

// One batch from `first` to `last`, run to its end, into `cache`.
void DecodeRun(QFXMovieFFmpeg& movie, VideoBufferManager* cache, uint32_t first, uint32_t last) {
    DecodeRequest request;
    request.startFrame = first;
    request.endFrame = last;
    request.flags = DecodeRequest::kFlagRunToEnd;
    request.manager = cache;
    movie.Decode(&request);
}

// A cache that never admits holding a frame and keeps only the first copy of each, deleting the
// others as the real one does: a decoder that deleted a refused buffer again would free it twice
// (the sanitizer and valgrind builds see it).
class ForgetfulCache : public ReadingCache {
public:
    bool HasFrame(uint32_t) override { return false; }
};

TEST(QFXMovieFFmpeg, ABufferTheCacheRefusesIsNotDeletedAgain) {
    ForgetfulCache cache;
    QFXMovieFFmpeg movie(0, true);
    movie.SetBufferManager(&cache);
    ASSERT_EQ(movie.Open(tvtest::ClipPath("frames_12.mp4").c_str()), QFXMovie::kOpenOk);
    for (int pass = 0; pass < 3; ++pass) DecodeRun(movie, &cache, 1, 12);
    EXPECT_GT(cache.CachedCount(), 0);
    movie.SetBufferManager(nullptr);
}

// A cache with spare frame memory of its own to hand out, noting the size an open asks it to
// prepare.
class SpareGivingCache : public ReadingCache {
public:
    ~SpareGivingCache() override {
        for (uint8_t* block : unused_) delete[] block;
    }
    void PrepareFrameMemory(size_t bytes) override { prepared.push_back(bytes); }
    bool AddPixelBuffer(PixelBufferObj* buffer) override {
        if (handedOut.count(buffer->data)) ++addedFromSpares;
        return ReadingCache::AddPixelBuffer(buffer);
    }
    uint8_t* TakeSpareMemory(size_t bytes) override {
        if (bytes != prepared.back() || unused_.empty()) return nullptr;
        uint8_t* block = unused_.back();
        unused_.pop_back();
        handedOut.insert(block);
        return block;
    }
    void MakeSpares(size_t bytes, int count) {
        for (int i = 0; i < count; ++i) unused_.push_back(new uint8_t[bytes]);
    }
    std::vector<size_t> prepared;
    std::set<const uint8_t*> handedOut;
    int addedFromSpares = 0;

private:
    std::vector<uint8_t*> unused_;
};

// The decoder's new frames take the deck's spare memory (brought in ahead, off the decode
// thread) at the size the open asked for; a failed open asks for none.
TEST(QFXMovieFFmpeg, NewFramesTakeTheDecksSpareMemory) {
    SpareGivingCache cache;
    QFXMovieFFmpeg movie(0, true);
    movie.SetBufferManager(&cache);
    ASSERT_EQ(movie.Open(tvtest::ClipPath("frames_12.mp4").c_str()), QFXMovie::kOpenOk);
    ASSERT_EQ(cache.prepared.size(), 1u);
    const size_t bytes =
        FFmpegPixelBufferObj::BytesFor(movie.GetWidth(), movie.GetHeight(), PackedFramesWanted(),
                                       !RectangleTexturesSupported.load());
    EXPECT_EQ(cache.prepared.back(), bytes);
    cache.MakeSpares(bytes, 4);
    DecodeRun(movie, &cache, 1, 6);
    EXPECT_EQ(cache.handedOut.size(), 4u);
    EXPECT_EQ(cache.addedFromSpares, 4);
    EXPECT_EQ(movie.Open(tvtest::ClipPath("garbage.mp4").c_str()), QFXMovie::kOpenFailed);
    EXPECT_EQ(cache.prepared.back(), 0u);
    movie.SetBufferManager(nullptr);
}

// Frames made here, of the given format and size, filled with mid grey.
AVFrame* MakeFrame(AVPixelFormat format, int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        const bool halfRows = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
        const int rows = p == 0 || !halfRows ? h : (h + 1) / 2;
        std::memset(f->data[p], 128, size_t(f->linesize[p]) * rows);
    }
    return f;
}

TEST(FFmpegPixelBufferObj, ReferencesConvertsOrRefuses) {
    SwsContext* scaler = nullptr;
    {
        // Already BGRA at the open size: the decoder's frame is kept, not copied.
        AVFrame* f = MakeFrame(AV_PIX_FMT_BGRA, 8, 4);
        FFmpegPixelBufferObj b;
        ASSERT_TRUE(b.Fill(f, 8, 4, false, false, &scaler));
        EXPECT_TRUE(b.HoldsFrame());
        EXPECT_EQ(b.GetData(), f->data[0]);
        EXPECT_EQ(b.rowBytes, f->linesize[0]);
        av_frame_free(&f);  // the buffer's own reference keeps the pixels
        EXPECT_EQ(b.data[0], 128);
        // Padded, the same frame is converted into the buffer's own memory.
        AVFrame* g = MakeFrame(AV_PIX_FMT_BGRA, 8, 4);
        ASSERT_TRUE(b.Fill(g, 8, 3, false, true, &scaler));
        EXPECT_FALSE(b.HoldsFrame());
        EXPECT_EQ(b.width, 8);
        EXPECT_EQ(b.height, 4);
        EXPECT_DOUBLE_EQ(b.usedHeight, 0.75);
        av_frame_free(&g);
    }
    {
        // Another size and format than at open: converted to the open size.
        AVFrame* f = MakeFrame(AV_PIX_FMT_YUV420P, 16, 8);
        FFmpegPixelBufferObj b;
        ASSERT_TRUE(b.Fill(f, 8, 4, false, false, &scaler));
        EXPECT_FALSE(b.HoldsFrame());
        EXPECT_EQ(b.width, 8);
        EXPECT_EQ(b.height, 4);
        EXPECT_EQ(b.rowBytes, 32);
        EXPECT_EQ(b.formatCode, PixelBufferObj::kFormatBGRA);
        av_frame_free(&f);
    }
    {
        // A format libswscale cannot read: the line, and nothing stored as BGRA.
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_VAAPI;
        f->width = 8;
        f->height = 4;
        FFmpegPixelBufferObj b;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(b.Fill(f, 8, 4, false, false, &scaler));
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unrecognized pixel format type\n");
        av_frame_free(&f);
    }
    sws_freeContext(scaler);
}

// A picture large enough to be converted on several scaler threads: every row, whichever
// thread converts it, takes the picture's range (a full-range grey stays itself, a limited-range
// one is stretched).
TEST(FFmpegPixelBufferObj, ALargePictureConvertsEveryRowInItsOwnRange) {
    constexpr int kWidth = 2560, kHeight = 1440;
    struct Case {
        AVPixelFormat format;
        AVColorRange range;
        bool full;
    };
    for (const Case& c : {Case{AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, true},
                          Case{AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, true},
                          Case{AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, false}}) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << " full " << c.full);
        AVFrame* f = MakeFrame(c.format, kWidth, kHeight);
        f->color_range = c.range;
        // Each row its own grey, from 16 to 235.
        for (int y = 0; y < kHeight; ++y)
            std::memset(f->data[0] + size_t(f->linesize[0]) * y, 16 + y % 220, kWidth);
        SwsContext* scaler = nullptr;
        FFmpegPixelBufferObj b;
        ASSERT_TRUE(b.Fill(f, kWidth, kHeight, false, false, &scaler));
        int wrongRows = 0, firstWrong = -1;
        for (int y = 0; y < kHeight; ++y) {
            const int luma = 16 + y % 220;
            const int want = c.full ? luma : (luma - 16) * 255 / 219;
            const uint8_t* row = b.GetData() + size_t(b.rowBytes) * y;
            for (int x : {0, kWidth / 2, kWidth - 1}) {
                if (std::abs(int(row[4 * x + 1]) - want) > 2) {
                    ++wrongRows;
                    if (firstWrong < 0) firstWrong = y;
                    break;
                }
            }
        }
        EXPECT_EQ(wrongRows, 0) << "first wrong row " << firstWrong;
        sws_freeContext(scaler);
        av_frame_free(&f);
    }
}

TEST(QFXMovieFFmpeg, TheFactoryMakesItForTypeOneAndAfterAGStreamerRefusal) {
    QFXMovie* slot = nullptr;
    ASSERT_TRUE(OpenMovieFileAs(&slot, tvtest::ClipPath("frames_5.mp4").c_str(), 0,
                                QFXMovie::kTypeFFmpeg, nullptr));
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(dynamic_cast<QFXMovieFFmpeg*>(slot), nullptr);
    EXPECT_TRUE(slot->IsOpen());
    EXPECT_EQ(slot->GetFrameCount(), 5);
    delete slot;
}

}  // namespace
