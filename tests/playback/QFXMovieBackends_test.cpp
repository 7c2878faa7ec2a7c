// What both movie back-ends must agree on, as one typed test over each: the frame a settled deck
// draws on every clip, and the picture it draws between the frames of a variable frame rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "playback/doubles/ReadingCache.h"
#include "playback/doubles/ReferencePictures.h"
#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;

struct GstBackend {
    using Movie = QFXMovieGst;
    // On a loaded machine a batch may wait long for its first frame; only a decoder that
    // delivers nothing for this long counts as stuck here (the stall tests use the real bound).
    static constexpr int kLoadedStallMs = 15000;
    static void Opened(Movie& movie) {
        if (DecoderGst* decoder = movie.GetGstDecoder()) decoder->SetStallMs(kLoadedStallMs);
    }
    static bool GaveUp(Movie& movie) {
        return movie.GetGstDecoder() && movie.GetGstDecoder()->HasStalled();
    }
};

struct FFmpegBackend {
    using Movie = QFXMovieFFmpeg;
    static void Opened(Movie&) {}
    static bool GaveUp(Movie& movie) {
        return movie.GetFFmpegDecoder() && movie.GetFFmpegDecoder()->HasGivenUp();
    }
};

// A movie of the back-end over a reading cache, its position held here.
template <typename Backend>
struct BackendRig {
    explicit BackendRig(bool flat = false) : movie(0, true) {
        InitQuickTime();
        cache.flat = flat;
        movie.SetPositionPointer(&position);
        movie.SetBufferManager(&cache);
        RectangleTexturesSupported.store(true);
        YUVTexturesAccepted.store(false);
    }
    // The texture flags are process-wide: later tests in this process see them as they were.
    ~BackendRig() {
        movie.SetBufferManager(nullptr);
        RectangleTexturesSupported.store(savedRectangle);
        YUVTexturesAccepted.store(savedYuv);
    }
    const bool savedRectangle = RectangleTexturesSupported.load();
    const bool savedYuv = YUVTexturesAccepted.load();

    static constexpr int kBoundSeconds = 30;

    int Open(const std::string& path) {
        const int result = movie.Open(path.c_str());
        Backend::Opened(movie);
        return result;
    }
    // Decode steps until the condition holds; bounded generously for a loaded machine, and a
    // decoder that gave the file up fails at once.
    template <typename Done>
    bool DecodeUntil(Done done) {
        const auto start = Clock::now();
        while (!done()) {
            if (Backend::GaveUp(movie)) {
                ADD_FAILURE() << "the decoder gave the file up";
                return false;
            }
            if (Clock::now() - start > std::chrono::seconds(kBoundSeconds)) return false;
            movie.DecodeStep(nullptr);
        }
        return true;
    }
    // The frame number the deck would draw at its position (the cached frame at or before it).
    uint32_t Drawn(double* mix = nullptr) {
        GLTextureObj* before = nullptr;
        GLTextureObj* after = nullptr;
        double m = -1;
        movie.GetFrameTextures(&before, &after, &m);
        const uint32_t drawn = before ? before->frameNumber : 0;
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
        if (mix) *mix = m;
        return drawn;
    }
    void SettleAt(double seconds) {
        const double rate = 1.0;
        movie.Seek(seconds, &rate);
    }

    ReadingCache cache;
    typename Backend::Movie movie;
    alignas(8) double position = 0.0;
};

// Pictures of a variable-frame-rate clip that rounding to the movie's frame rate may put the
// deck behind.
constexpr uint32_t kRoundingPictures = 3;

// A whole picture matches FFmpeg's own decode of it but for rounding in the colour conversion;
// block damage (a picture decoded without its references) leaves whole blocks far off.
constexpr int kPixelTolerance = 40;
constexpr int kDamagedShare = 1000;  // more than this share of the pixels off is damage

// Decode steps in a row that change nothing: the deck has settled.
constexpr int kSettledSteps = 4;

// A sanitizer build takes minutes over every picture of a variable-frame-rate clip; there the
// same kinds of position are checked on every fourth picture and on both sides of each gap.
#if defined(TV_SANITIZED_BUILD)
constexpr bool kEveryPicture = false;
#else
constexpr bool kEveryPicture = true;
#endif
constexpr size_t kPictureStride = 4;

// Whether picture i of a variable-frame-rate clip has a gap of more than half a second on
// either side.
bool BesideAGap(const std::vector<double>& times, size_t i) {
    constexpr double kGap = 0.5;
    return (i + 1 < times.size() && times[i + 1] - times[i] > kGap) ||
           (i > 0 && times[i] - times[i - 1] > kGap);
}

bool IsFlat(const std::string& name) { return name.rfind("flat", 0) == 0; }

// The clip's keyframes, or six spread over them when it has more (intra-only clips).
std::vector<int> FewKeyframes(const tvtest::ClipFacts& clip) {
    std::vector<int> keys = clip.keyframes;
    if (keys.size() > 6) {
        std::vector<int> few;
        for (size_t i = 0; i < 6; ++i) few.push_back(keys[i * (keys.size() - 1) / 5]);
        keys = few;
    }
    return keys;
}

// Positions a DJ's host jumps between: the first, second and last frame, both neighbours of
// each keyframe (a few of them on intra-only clips) and the middle of each GOP. Answers them
// in a jumping order: from both ends of the list inwards, so each step jumps far, forwards
// and backwards in turn.
std::vector<int> JumpingPositions(const tvtest::ClipFacts& clip) {
    const int n = clip.frames;
    const std::vector<int> keys = FewKeyframes(clip);
    std::vector<int> frames = {1, 2, 3, n};
    for (size_t i = 0; i < keys.size(); ++i) {
        frames.push_back(keys[i] - 1);
        frames.push_back(keys[i] + 1);
        const int gopEnd = i + 1 < keys.size() ? keys[i + 1] : n + 1;
        frames.push_back((keys[i] + gopEnd) / 2);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    frames.erase(
        std::remove_if(frames.begin(), frames.end(), [n](int f) { return f < 1 || f > n; }),
        frames.end());
    std::vector<int> order;
    for (size_t lo = 0, hi = frames.size(); lo < hi;) {
        order.push_back(frames[lo++]);
        if (lo < hi) order.push_back(frames[--hi]);
    }
    return order;
}

template <typename Backend>
class MovieBackend : public ::testing::Test {};

using Backends = ::testing::Types<GstBackend, FFmpegBackend>;
class BackendNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, GstBackend> ? "GStreamer" : "FFmpeg";
    }
};
TYPED_TEST_SUITE(MovieBackend, Backends, BackendNames);

TYPED_TEST(MovieBackend, SettledPositionsShowTheirFrameOnEveryClip) {
    // The deck settles at the start of each frame in turn, the cache kept between jumps as a
    // playing deck keeps it: the frame it would draw is that frame, whole (its pixels those of
    // FFmpeg's own decode), and every frame decoded on the way shows its own number and is whole.
    // Then the frame before each keyframe once more, not cached, reached backwards after playing
    // on past the keyframe: an open GOP's leading frames refer to the GOP before.
    auto clips = tvtest::LoadClipFacts();
    ASSERT_FALSE(clips.empty());
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        const ReferencePictures reference =
            ReferencePictures::Decode(tvtest::ClipPath(clip.name), clip.width, clip.height);
        EXPECT_EQ(reference.Count(), clip.frames) << "FFmpeg's own decode";
        BackendRig<TypeParam> rig(IsFlat(clip.name));
        rig.cache.reference = &reference;
        rig.cache.referenceTolerance = kPixelTolerance;
        // One clip's fault must not hide the others'.
        if (rig.Open(tvtest::ClipPath(clip.name)) != QFXMovie::kOpenOk ||
            rig.movie.GetFrameCount() != clip.frames) {
            ADD_FAILURE() << "not opened with " << clip.frames << " frames";
            continue;
        }
        rig.cache.SetPixelBufferCount(24);
        auto settle = [&](int k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            rig.SettleAt((k - 1) / clip.Fps());
            if (!rig.DecodeUntil([&] { return rig.cache.HasFrame(uint32_t(k)); })) {
                ADD_FAILURE() << "never cached";
                return false;
            }
            double mix = -1;
            EXPECT_EQ(rig.Drawn(&mix), uint32_t(k));
            EXPECT_NEAR(mix, 0.0, 1e-9);
            EXPECT_EQ(rig.cache.Shown(k), uint32_t(k + clip.firstShown - 1));
            EXPECT_TRUE(rig.cache.ComparedWithReference(uint32_t(k)));
            return true;
        };
        bool settled = true;
        for (int k : JumpingPositions(clip)) {
            if (!(settled = settle(k))) break;
        }
        for (int key : FewKeyframes(clip)) {
            if (!settled || key < 3 || key > clip.frames - 2) continue;
            rig.movie.FlushBuffers();
            settled = settle(key + 2) && settle(key - 1);
        }
        // Every frame stored on the way was whole.
        EXPECT_EQ(rig.cache.UnlikeReference(clip.width * clip.height / kDamagedShare),
                  std::vector<uint32_t>{})
            << "frames whose pixels were unlike FFmpeg's";
        for (uint32_t f = 1; f <= uint32_t(clip.frames); ++f) {
            if (rig.cache.Find(f)) {
                EXPECT_EQ(rig.cache.Shown(f), f + clip.firstShown - 1) << "cached frame " << f;
            }
        }
    }
}

TYPED_TEST(MovieBackend, AStreamedFilesLengthIsMeasuredWithOneLine) {
    // Files written to a pipe state no duration: both back-ends measure it, say so once, and
    // play to the last frame. Files that state theirs are not read through at the open.
    const std::string backend = BackendNames::GetName<TypeParam>(0);
    const struct {
        const char* clip;
        bool measured;
    } cases[] = {
        {"streamed_vp8.webm", true}, {"streamed_vp9.webm", true}, {"streamed_h264.mkv", true},
        {"vp8.webm", false},         {"ntsc_2997.mkv", false},    {"h264_long_gop.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        const tvtest::ClipFacts clip = tvtest::FindClip(c.clip);
        ASSERT_GT(clip.frames, 0);
        const std::string path = tvtest::ClipPath(c.clip);
        BackendRig<TypeParam> rig;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const int opened = rig.Open(path);
        std::fflush(stdout);
        const std::string said = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, QFXMovie::kOpenOk) << said;
        EXPECT_EQ(rig.movie.GetFrameCount(), clip.frames);
        const std::string line = backend + " measured the length of " + path +
                                 ", which states none: " + std::to_string(clip.frames) +
                                 " frames\n";
        EXPECT_EQ(said.find(" measured the length of ") != std::string::npos, c.measured) << said;
        if (c.measured) {
            EXPECT_NE(said.find(line), std::string::npos) << said;
            EXPECT_EQ(said.find(line), said.rfind(line)) << "said once";
        }
        // The last frame shows at the last position.
        const int last = clip.frames;
        rig.SettleAt((last - 1) / clip.Fps());
        ASSERT_TRUE(rig.DecodeUntil([&] { return rig.cache.HasFrame(uint32_t(last)); }));
        EXPECT_EQ(rig.Drawn(), uint32_t(last));
        EXPECT_EQ(rig.cache.Shown(last), uint32_t(last));
    }
}

TYPED_TEST(MovieBackend, VariableFrameRateShowsThePictureAtThePosition) {
    // Pictures at irregular times, with gaps of seconds, numbered by the movie's frame rate: a
    // deck settled anywhere draws the last picture at or before its position, or a neighbour
    // where pictures closer than a frame share or swap a number by rounding (a run of them at
    // an average rate of 13 fps); never one from far before (a gap's frames have no picture of
    // their own, the one before stands for them) and never one not yet due.
    for (const char* name : {"vfr.mp4", "vfr.mkv"}) {
        SCOPED_TRACE(name);
        const std::vector<double> times = tvtest::PictureTimes(name);
        ASSERT_EQ(times.size(), 100u);
        BackendRig<TypeParam> rig;
        ASSERT_EQ(rig.Open(tvtest::ClipPath(name)), QFXMovie::kOpenOk);
        rig.cache.SetPixelBufferCount(24);
        // Just after each picture, half-way to the next, and inside the gaps; in a jumping order.
        std::vector<double> positions;
        for (size_t i = 0; i < times.size(); ++i) {
            if (!kEveryPicture && i % kPictureStride != 0 && !BesideAGap(times, i)) continue;
            positions.push_back(times[i] + 0.002);
            if (i + 1 < times.size()) positions.push_back((times[i] + times[i + 1]) / 2);
        }
        std::vector<double> order;
        for (size_t lo = 0, hi = positions.size(); lo < hi;) {
            order.push_back(positions[lo++]);
            if (lo < hi) order.push_back(positions[--hi]);
        }
        int exactOrPrevious = 0;
        for (double at : order) {
            if (at > rig.movie.GetLength()) continue;
            SCOPED_TRACE(::testing::Message() << "at " << at << " s");
            // Pictures are numbered from 1 in their order.
            const uint32_t wanted =
                uint32_t(std::upper_bound(times.begin(), times.end(), at) - times.begin());
            rig.SettleAt(at);
            // Settled: it shows the wanted picture, or decode steps in a row change nothing.
            uint32_t shown = 0;
            int idle = 0;
            int cached = -1;
            rig.DecodeUntil([&] {
                const uint32_t drawn = rig.Drawn();
                const uint32_t now = drawn != 0 ? rig.cache.Shown(drawn) : 0;
                const int count = rig.cache.CachedCount();
                idle = now == shown && count == cached ? idle + 1 : 0;
                shown = now;
                cached = count;
                return shown == wanted || idle >= kSettledSteps;
            });
            EXPECT_LE(shown, wanted + 1);
            EXPECT_GE(shown + kRoundingPictures, wanted);
            if (shown == wanted || shown + 1 == wanted) ++exactOrPrevious;
        }
        EXPECT_GE(exactOrPrevious, int(order.size()) * 7 / 10);
    }
}

}  // namespace
