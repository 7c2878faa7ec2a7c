#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "H264DecodersOff.h"
#include "playback/doubles/TempDir.h"
#include "playback/gst/GstVideoPipeline.h"
#include "support/TestClips.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOpenTimeoutMs = 10000;
// A refusal must come from what the pipeline found, not from waiting out the open's time-out:
// refusals are given a long time-out and must end well before it (a bound loose enough for a
// busy machine's GStreamer start-up).
constexpr int kRefusalTimeoutMs = 60000;
constexpr auto kRefusalBound = std::chrono::seconds(20);

// Collects what the pipeline delivers: the frame number from the time stamp and the one the
// picture shows.
class Recorder : public GstVideoPipeline::Listener {
public:
    explicit Recorder(double fps, bool flat = false) : fps_(fps), flat_(flat) {}

    void OnFrame(const GstVideoPipeline::Frame& f) override {
        uint32_t shown = 0;
        size_t need = f.offset + size_t(f.stride) * (f.height - 1) + size_t(f.width) * 4;
        const uint8_t* rows = f.data + f.offset;
        int stride = f.stride;
        // A picture passed as decoded is read once converted, as the decoder converts it.
        std::vector<uint8_t> converted;
        if (f.picture.format != PictureConvert::Source::None) {
            stride = f.width * 4;
            converted.resize(size_t(stride) * f.height);
            rows = PictureConvert::Convert(f.picture, PictureConvert::Target::BGRA,
                                           converted.data(), stride)
                       ? converted.data()
                       : nullptr;
            need = 0;
        }
        if (f.format == GstVideoPipeline::PixelFormat::BGRA && rows && f.size >= need) {
            shown = flat_ ? tvtest::ReadFlatColour(rows, f.width, f.height, stride)
                          : tvtest::ReadBarcode(rows, f.width, f.height, stride);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (f.picture.format != PictureConvert::Source::None) ++passed_;
        if (frames_.empty())
            firstPicture_ = f.picture;  // its layout only: the data goes with the call
        // Numbered from the first frame's own presentation time, as the decoder numbers them.
        long stamped = std::lround((f.ptsNs - firstPtsNs_) * 1e-9 * fps_) + 1;
        frames_.push_back({stamped, shown});
        cond_.notify_all();
    }
    void OnEndOfStream() override {
        std::lock_guard<std::mutex> hold(mutex_);
        eos_ = true;
        cond_.notify_all();
    }
    void OnWake() override {}
    void SetFirstPts(int64_t ns) {
        std::lock_guard<std::mutex> hold(mutex_);
        firstPtsNs_ = ns;
    }

    bool WaitEos(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return eos_; });
    }
    bool WaitFrames(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return frames_.size() >= n; });
    }
    PictureConvert::Picture FirstPicture() {
        std::lock_guard<std::mutex> hold(mutex_);
        return firstPicture_;
    }
    std::vector<std::pair<long, uint32_t>> Frames() {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_;
    }
    // Frames that came as the decoder's own pictures.
    int Passed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return passed_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        passed_ = 0;
        frames_.clear();
        eos_ = false;
    }

private:
    double fps_;
    bool flat_;
    int64_t firstPtsNs_ = 0;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::pair<long, uint32_t>> frames_;  // (number from the time stamp, number shown)
    int passed_ = 0;
    PictureConvert::Picture firstPicture_;
    bool eos_ = false;
};

bool IsFlat(const std::string& name) { return name.rfind("flat", 0) == 0; }

TEST(GstVideoPipeline, EveryClipMatchesFfprobeAndPlaysEachFrameOnceInOrder) {
    auto clips = tvtest::LoadClipFacts();
    ASSERT_FALSE(clips.empty()) << "no clips in " << tvtest::ClipDir();
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        Recorder recorder(clip.Fps(), IsFlat(clip.name));
        GstVideoPipeline pipeline;
        std::string error;
        ASSERT_TRUE(
            pipeline.Open(tvtest::ClipPath(clip.name), false, &recorder, kOpenTimeoutMs, &error))
            << error;
        const auto& info = pipeline.GetInfo();
        recorder.SetFirstPts(info.firstPtsNs);
        EXPECT_EQ(info.width, clip.width);
        EXPECT_EQ(info.height, clip.height);
        EXPECT_GE(info.stride, info.width * 4);
        EXPECT_EQ(int64_t(info.fpsNum) * clip.rateDen, int64_t(clip.rateNum) * info.fpsDen);
        ASSERT_GT(info.durationNs, 0);
        EXPECT_EQ(std::lround(info.durationNs * 1e-9 * clip.Fps()), clip.frames) << info.durationNs;

        // Paused: the appsink holds the first frame back.
        EXPECT_FALSE(recorder.WaitFrames(1, 100));
        ASSERT_TRUE(pipeline.Play());
        ASSERT_TRUE(recorder.WaitEos(20000));
        auto frames = recorder.Frames();
        ASSERT_EQ(int(frames.size()), clip.frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, long(i + 1)) << "time stamp of delivery " << i;
            EXPECT_EQ(frames[i].second, uint32_t(i + clip.firstShown))
                << "picture of delivery " << i;
        }
        std::string busError;
        EXPECT_FALSE(pipeline.PollError(&busError)) << busError;
        pipeline.Close();
        EXPECT_FALSE(pipeline.IsOpen());
    }
}

TEST(GstVideoPipeline, AccurateSeekLandsOnTheFrameAtThatTime) {
    struct Case {
        const char* clip;
        std::vector<int> frames;  // 1-based frame numbers to seek to
    };
    // Long-GOP clips with B-frames put most frames far from a keyframe.
    const Case cases[] = {
        {"h264_long_gop.mp4", {1, 2, 3, 4, 77, 149, 150, 5, 1}},
        {"ntsc_2997.mkv", {1, 2, 45, 89, 90, 30}},
        {"ntsc_2997.mp4", {1, 2, 45, 89, 90, 30}},
        {"mjpeg_intra.avi", {1, 31, 60}},
        {"frames_12.mp4", {1, 6, 11, 12}},
    };
    for (const auto& c : cases) {
        auto clip = tvtest::FindClip(c.clip);
        Recorder recorder(clip.Fps());
        GstVideoPipeline pipeline;
        std::string error;
        ASSERT_TRUE(
            pipeline.Open(tvtest::ClipPath(c.clip), false, &recorder, kOpenTimeoutMs, &error))
            << error;
        recorder.SetFirstPts(pipeline.GetInfo().firstPtsNs);
        for (int k : c.frames) {
            SCOPED_TRACE(std::string(c.clip) + " frame " + std::to_string(k));
            ASSERT_TRUE(pipeline.Pause());
            // A quarter into the frame: the decoder restamps a frame that starts before the
            // seek position to that position, which still rounds to the frame's own number.
            int64_t start = int64_t(std::llround((k - 1 + 0.25) * 1e9 / clip.Fps()));
            ASSERT_TRUE(pipeline.SeekAccurate(start, kOpenTimeoutMs));
            recorder.Clear();
            ASSERT_TRUE(pipeline.Play());
            ASSERT_TRUE(recorder.WaitFrames(1, 10000));
            auto first = recorder.Frames().front();
            EXPECT_EQ(first.first, k);
            EXPECT_EQ(first.second, uint32_t(k));
        }
    }
}

TEST(GstVideoPipeline, VideoBranchDurationIgnoresLongerAudio) {
    auto clip = tvtest::FindClip("audio_longer.mkv");
    Recorder recorder(clip.Fps());
    GstVideoPipeline pipeline;
    std::string error;
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath(clip.name), false, &recorder, kOpenTimeoutMs, &error))
        << error;
    EXPECT_NEAR(pipeline.GetInfo().durationNs * 1e-9, 2.0, 0.05);
    ASSERT_TRUE(pipeline.Play());
    EXPECT_TRUE(recorder.WaitEos(10000));
    EXPECT_EQ(int(recorder.Frames().size()), clip.frames);
}

TEST(GstVideoPipeline, RefusesWhatIsNoPlayableVideoQuickly) {
    // A FIFO nothing writes to: an open that waits for a writer never comes back.
    TempDir dir;
    const std::string fifo = dir.File("fifo.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;  // part of the reason, or null
    } cases[] = {
        {tvtest::ClipPath("garbage.mp4"), nullptr},
        {tvtest::ClipPath("audio_only.mka"), "no video"},
        {tvtest::ClipPath("no_such_file.mp4"), "no such file"},
        {tvtest::ClipDir(), "no such file"},  // a folder is not a file
        {"", "no such file"},
        {fifo, "no such file"},
        {tvtest::ClipPath("playlist.m3u8"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder(25);
        GstVideoPipeline pipeline;
        std::string error;
        auto start = Clock::now();
        EXPECT_FALSE(pipeline.Open(c.path, false, &recorder, kRefusalTimeoutMs, &error));
        EXPECT_LT(Clock::now() - start, kRefusalBound);
        EXPECT_FALSE(error.empty());
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        EXPECT_FALSE(pipeline.IsOpen());
        // Nothing that fetches other locations was plugged.
        for (const auto& name : pipeline.GetElementFactoryNames()) {
            EXPECT_EQ(name.find("hls"), std::string::npos) << name;
            EXPECT_EQ(name.find("dash"), std::string::npos) << name;
            EXPECT_EQ(name.find("http"), std::string::npos) << name;
        }
    }
}

// What the open hook puts over the host path once the pipeline has checked it.
std::string gSwapIn;
void SwapInOverPath(const std::string& path) {
    EXPECT_EQ(std::rename(gSwapIn.c_str(), path.c_str()), 0) << gSwapIn;
}

class GstVideoPipelineSwap : public ::testing::Test {
protected:
    void TearDown() override {
        GstVideoPipeline::SetOpenHookForTest(nullptr);
        gSwapIn.clear();
    }
};

TEST_F(GstVideoPipelineSwap, AFifoRenamedOverTheCheckedPathChangesNothing) {
    const auto clip = tvtest::FindClip("frames_12.mp4");
    ASSERT_GT(clip.frames, 0) << "no clips in " << tvtest::ClipDir();
    TempDir dir;
    const std::string path = dir.File("deck.mp4");
    std::filesystem::copy_file(tvtest::ClipPath(clip.name), path);
    gSwapIn = dir.File("fifo");
    ASSERT_EQ(mkfifo(gSwapIn.c_str(), 0600), 0);
    GstVideoPipeline::SetOpenHookForTest(SwapInOverPath);

    Recorder recorder(clip.Fps());
    GstVideoPipeline pipeline;
    std::string error;
    auto opened = std::async(std::launch::async, [&] {
        return pipeline.Open(path, false, &recorder, kOpenTimeoutMs, &error);
    });
    if (opened.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits on the FIFO";
        // A writer that comes and goes ends the reader's wait with an end of file.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    ASSERT_TRUE(opened.get()) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the hook did not run";

    // The file that was checked plays whole, every picture as it was made.
    recorder.SetFirstPts(pipeline.GetInfo().firstPtsNs);
    EXPECT_EQ(pipeline.GetInfo().width, clip.width);
    ASSERT_TRUE(pipeline.Play());
    ASSERT_TRUE(recorder.WaitEos(20000));
    const auto frames = recorder.Frames();
    ASSERT_EQ(int(frames.size()), clip.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].first, long(i + 1)) << "time stamp of delivery " << i;
        EXPECT_EQ(frames[i].second, uint32_t(i + 1)) << "picture of delivery " << i;
    }
    pipeline.Close();
    EXPECT_FALSE(pipeline.IsOpen());
}

TEST(GstVideoPipeline, ReopeningLeavesNoDescriptorBehind) {
    const std::string path = tvtest::ClipPath("frames_5.mp4");
    ASSERT_GT(tvtest::FindClip("frames_5.mp4").frames, 0) << "no clips in " << tvtest::ClipDir();
    auto openFiles = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++n;
        }
        return n;
    };
    Recorder recorder(25);
    GstVideoPipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.Open(path, false, &recorder, kOpenTimeoutMs, &error)) << error;
    pipeline.Close();
    const int before = openFiles();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pipeline.Open(path, false, &recorder, kOpenTimeoutMs, &error)) << error;
        EXPECT_FALSE(pipeline.Open(path + ".missing", false, &recorder, kOpenTimeoutMs, &error));
    }
    pipeline.Close();
    EXPECT_EQ(openFiles(), before);
}

TEST(GstVideoPipeline, RefusesH264WhenItsDecoderIsRankedNone) {
    ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
    H264DecodersOff off;
    ASSERT_TRUE(off.Any());

    Recorder recorder(25);
    GstVideoPipeline pipeline;
    std::string error;
    auto start = Clock::now();
    EXPECT_FALSE(pipeline.Open(tvtest::ClipPath("h264_long_gop.mp4"), false, &recorder,
                               kRefusalTimeoutMs, &error));
    EXPECT_LT(Clock::now() - start, kRefusalBound);
    EXPECT_NE(error.find("video/x-h264"), std::string::npos) << error;
    // Other codecs still play.
    EXPECT_TRUE(pipeline.Open(tvtest::ClipPath("mjpeg_intra.avi"), false, &recorder, kOpenTimeoutMs,
                              &error))
        << error;
}

TEST(GstVideoPipeline, OffersUyvyOnlyWhenAsked) {
    // A 4:2:0 source: videoconvert keeps it in YUV when it may.
    Recorder recorder(25);
    GstVideoPipeline pipeline;
    std::string error;
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath("frames_5.mp4"), true, &recorder, kOpenTimeoutMs, &error))
        << error;
    EXPECT_EQ(pipeline.GetInfo().format, GstVideoPipeline::PixelFormat::UYVY);
    EXPECT_GE(pipeline.GetInfo().stride, 2 * 160);
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath("frames_5.mp4"), false, &recorder, kOpenTimeoutMs, &error))
        << error;
    EXPECT_EQ(pipeline.GetInfo().format, GstVideoPipeline::PixelFormat::BGRA);
}

// A decoder gets as many frame threads as its pictures fit in the limit, at least one, at most
// every core; without a limit or a known picture size, every core.
TEST(GstVideoPipeline, DecoderThreadsFitTheMemoryLimit) {
    const uint64_t hd = 1920 * 1080 * 3 / 2, uhd = 3840 * 2160 * 3 / 2, limit = 128u << 20;
    const uint64_t prores = 1920 * 1080 * 4;  // 10-bit 4:2:2
    struct Case {
        uint64_t picture;
        bool intra;
        uint64_t limit;
        int cores, threads;
    } cases[] = {
        {hd, false, limit, 8, 5},     // 3 MB x (4 + 7 x 5) = 121 MB
        {prores, true, limit, 8, 4},  // 8 MB x (4 + 3 x 4) = 127 MB
        {prores, false, limit, 8, 1},
        {uhd, false, limit, 8, 1},  // even one thread is more: the least is one
        {uhd, false, 1, 8, 1},
        {hd, false, 1u << 30, 8, 8},  // never more than the cores
        {uhd, false, 0, 8, 8},        // no limit: every core
        {0, false, limit, 8, 8},      // picture size unknown: every core
        {hd, false, limit, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GstVideoPipeline::DecoderThreadsFor(c.picture, c.intra, c.limit, c.cores),
                  c.threads)
            << c.picture << " bytes, intra " << c.intra << ", limit " << c.limit;
    }
    for (int threads : {1, 2, 8}) {
        const uint64_t held = GstVideoPipeline::DecoderHeldBytes(hd, threads, false);
        EXPECT_EQ(GstVideoPipeline::DecoderThreadsFor(hd, false, held, 16), threads);
        EXPECT_EQ(GstVideoPipeline::DecoderThreadsFor(hd, false, held - 1, 16),
                  threads - 1 > 0 ? threads - 1 : 1);
    }
}

// The converter runs on every core behind a queue of kQueuedPictures, the appsink queues at most
// kSinkBuffers frames, the decoder gets the threads its memory limit allows, and what the
// pipeline holds is counted: a picture the listener converts itself passes the converters, and
// the appsink holds it in place of a converted frame.
TEST(GstVideoPipeline, ThreadsAndHeldMemoryAreSetAsPlanned) {
    Recorder recorder(25);
    GstVideoPipeline pipeline;
    std::string error;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    pipeline.SetMemoryLimit(1);  // less than any picture: one thread
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath("frames_5.mp4"), false, &recorder, kOpenTimeoutMs, &error))
        << error;
    const GstVideoPipeline::Info& info = pipeline.GetInfo();
    EXPECT_TRUE(info.fused);  // 8-bit 4:2:0
    EXPECT_FALSE(info.narrowed);
    EXPECT_EQ(info.format, GstVideoPipeline::PixelFormat::BGRA);
    EXPECT_EQ(info.stride, 160 * 4);
    EXPECT_EQ(info.convertThreads, 1);  // the listener converts on the streaming thread
    EXPECT_EQ(info.sinkBuffers, GstVideoPipeline::kSinkBuffers);
    EXPECT_EQ(info.queuedPictures, GstVideoPipeline::kQueuedPictures);
    EXPECT_EQ(info.decoderThreads, 1);
    EXPECT_FALSE(info.sliceThreads);  // H.264: frame threads
    const uint64_t picture = 160 * 120 * 3 / 2;
    EXPECT_EQ(info.heldBytes, GstVideoPipeline::DecoderHeldBytes(picture, 1, false) +
                                  GstVideoPipeline::kQueuedPictures * picture +
                                  GstVideoPipeline::kConvertedFramesHeld * picture);

    pipeline.SetMemoryLimit(0);  // no limit: every core
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath("frames_5.mp4"), true, &recorder, kOpenTimeoutMs, &error))
        << error;
    EXPECT_EQ(pipeline.GetInfo().decoderThreads, cores);
    EXPECT_EQ(pipeline.GetInfo().format, GstVideoPipeline::PixelFormat::UYVY);
    EXPECT_EQ(pipeline.GetInfo().stride, 160 * 2);

    // 8-bit planar 4:2:2 is converted by the converters, on every core, into frames of its own.
    pipeline.SetMemoryLimit(1);
    ASSERT_TRUE(
        pipeline.Open(tvtest::ClipPath("dnxhd.mov"), false, &recorder, kOpenTimeoutMs, &error))
        << error;
    const GstVideoPipeline::Info& dnx = pipeline.GetInfo();
    EXPECT_FALSE(dnx.fused);
    EXPECT_FALSE(dnx.narrowed);  // 8-bit pictures pass the first converter
    EXPECT_EQ(dnx.convertThreads, cores);
    const uint64_t dnxPicture = 1280 * 720 * 2, converted = uint64_t(dnx.stride) * dnx.height;
    EXPECT_EQ(dnx.heldBytes, GstVideoPipeline::DecoderHeldBytes(
                                 dnxPicture, dnx.sliceThreads ? 1 : dnx.decoderThreads, true) +
                                 GstVideoPipeline::kQueuedPictures * dnxPicture +
                                 GstVideoPipeline::kConvertedFramesHeld * converted);
}

// 10-bit 4:2:2 pictures reach the listener as decoded, in the decoder's own buffers, in either
// delivered format, and are counted as the appsink holds them; converted, each shows its frame. A
// memory limit below one picture still gives a ProRes decoder every core: its slice threads share
// one picture.
TEST(GstVideoPipeline, DeepPicturesReachTheListenerAsDecoded) {
    for (bool uyvy : {false, true}) {
        Recorder recorder(30000.0 / 1001.0);
        GstVideoPipeline pipeline;
        pipeline.SetMemoryLimit(1);
        std::string error;
        ASSERT_TRUE(pipeline.Open(tvtest::ClipPath("prores_2997.mov"), uyvy, &recorder,
                                  kOpenTimeoutMs, &error))
            << error;
        const GstVideoPipeline::Info& info = pipeline.GetInfo();
        EXPECT_TRUE(info.fused);
        EXPECT_FALSE(info.narrowed);
        EXPECT_EQ(info.format,
                  uyvy ? GstVideoPipeline::PixelFormat::UYVY : GstVideoPipeline::PixelFormat::BGRA);
        const uint64_t picture = 320 * 240 * 4;  // 10-bit 4:2:2
        // ProRes decodes on slice threads: every core, the pictures of one.
        EXPECT_TRUE(info.sliceThreads);
        EXPECT_EQ(info.decoderThreads,
                  static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        EXPECT_EQ(info.heldBytes, GstVideoPipeline::DecoderHeldBytes(picture, 1, true) +
                                      GstVideoPipeline::kQueuedPictures * picture +
                                      GstVideoPipeline::kConvertedFramesHeld * picture);
        if (uyvy) continue;
        recorder.SetFirstPts(info.firstPtsNs);
        ASSERT_TRUE(pipeline.Play());
        ASSERT_TRUE(recorder.WaitFrames(3, kOpenTimeoutMs));
        for (const auto& [stamped, shown] : recorder.Frames())
            EXPECT_EQ(shown, uint32_t(stamped)) << stamped;
        // The decoder rendered into its own buffers, whose rows run on below the picture (its
        // codec's alignment): a copy into a buffer of the caps' layout, made on the decoder's
        // thread for each picture, would start the chroma right after the last row.
        const PictureConvert::Picture first = recorder.FirstPicture();
        EXPECT_GT(first.offset[1], size_t(first.stride[0]) * 240)
            << "the decoder copied its pictures";
    }
}

// A stream whose pictures change format midway (4:2:0, then 4:4:4, then 4:2:0 again, as a cut
// of two recordings) switches between the listener's conversion and the converter elements at
// each change: every frame comes, in order, showing its own number.
TEST(GstVideoPipeline, APictureFormatChangeMidStreamSwitchesTheConversion) {
    TempDir dir;
    const char* formats[] = {"yuv420p", "yuv444p", "yuv420p"};
    const int perPart = 20;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        // Barcodes numbered across the parts, each part a stream of its own.
        const std::string part = dir.File("part" + std::to_string(i) + ".mkv");
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i \"nullsrc=s=160x120:r=25,trim=end_frame=" +
            std::to_string(3 * perPart) +
            ",format=gray,geq=lum='255*mod(floor((N+1)/pow(2\\,floor(X*10/"
            "W)))\\,2)',trim=start_frame=" +
            std::to_string(i * perPart) + ":end_frame=" + std::to_string((i + 1) * perPart) +
            ",setpts=PTS-STARTPTS\" -c:v libx264 -preset veryfast -g 10 -bf 0 -pix_fmt " +
            formats[i] + " '" + part + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        list += "file '" + part + "'\n";
    }
    {
        FILE* f = std::fopen(dir.File("parts.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(list.c_str(), f);
        std::fclose(f);
    }
    const std::string clip = dir.File("cut.mkv");
    const std::string concat = "ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" +
                               dir.File("parts.txt") + "' -c copy '" + clip + "'";
    ASSERT_EQ(std::system(concat.c_str()), 0);

    Recorder recorder(25);
    GstVideoPipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.Open(clip, false, &recorder, kOpenTimeoutMs, &error)) << error;
    EXPECT_TRUE(pipeline.GetInfo().fused);
    recorder.SetFirstPts(pipeline.GetInfo().firstPtsNs);
    ASSERT_TRUE(pipeline.Play());
    ASSERT_TRUE(recorder.WaitEos(30000));
    const auto frames = recorder.Frames();
    ASSERT_EQ(frames.size(), size_t(3 * perPart));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].first, long(i + 1));
        EXPECT_EQ(frames[i].second, uint32_t(i + 1)) << i;
    }
    // The 4:2:0 parts came as decoded; the 4:4:4 part went through the converter elements.
    EXPECT_EQ(recorder.Passed(), 2 * perPart);
}

}  // namespace
