// The length of a stream whose container states none, read from its packets' time stamps.

#include "playback/StreamDuration.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "playback/doubles/TempDir.h"
#include "playback/gst/MediaDetector.h"
#include "support/TestClips.h"

namespace {

constexpr int kBoundMs = 60000;  // a hang guard: the clips here are read in milliseconds

// The stream's measured length in frames of the clip's rate, -2 when the file does not open.
double MeasuredFrames(const std::string& path, double fps, int timeoutMs = kBoundMs) {
    AVFormatContext* ctx = nullptr;
    if (MediaDetector::OpenPlainFile(path, &ctx) < 0) return -2;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int64_t ns = StreamDuration::Measure(ctx, index, timeoutMs);
    MediaDetector::Close(&ctx);
    return ns < 0 ? double(ns) : ns * 1e-9 * fps;
}

// Frames ffprobe decodes from the file.
int CountedFrames(const std::string& path) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 'file:" +
        path + "'";
    int frames = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%d", &frames) != 1) frames = -1;
        pclose(pipe);
    }
    return frames;
}

TEST(StreamDuration, FilesWrittenToAPipeAreMeasuredToTheirLastFrame) {
    // No duration in the header, no cue index: every frame counts, from the stream's first.
    TempDir dir;
    // Larger than the tail read first: the end is found from a seek near it, the start from
    // the first pictures.
    const std::string large = dir.File("raw_large.mkv");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                           "'testsrc2=s=320x240:r=25,trim=end_frame=40' -c:v rawvideo -pix_fmt "
                           "yuv420p -f matroska - > '" +
                           large + "'")
                              .c_str()),
              0);
    ASSERT_GT(int64_t(std::filesystem::file_size(large)), StreamDuration::kTailBytes);
    // The same stream cut short (a recording that was still being written): what is there.
    const std::string vp8 = tvtest::ClipPath("streamed_vp8.webm");
    const std::string cut = dir.File("cut.webm");
    std::filesystem::copy_file(vp8, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(vp8) * 6 / 10);
    const int cutFrames = CountedFrames(cut);
    ASSERT_GT(cutFrames, 10);
    ASSERT_LT(cutFrames, 150);

    const struct {
        std::string path;
        int frames;
    } cases[] = {
        {vp8, 150},
        {tvtest::ClipPath("streamed_vp9.webm"), 150},
        {tvtest::ClipPath("streamed_h264.mkv"), 150},  // B-frames
        {large, 40},
        {cut, cutFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_NEAR(MeasuredFrames(c.path, 25.0), c.frames, 0.01);
    }
}

TEST(StreamDuration, NoLengthFromWhatCannotBeReadWhole) {
    // A bound that passed gives no length (a part read would be a wrong one); so do a missing
    // stream and a file with no packets of it.
    const std::string clip = tvtest::ClipPath("streamed_vp8.webm");
    EXPECT_EQ(MeasuredFrames(clip, 25.0, 0), -1);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(MediaDetector::OpenPlainFile(clip, &ctx), 0);
    EXPECT_EQ(StreamDuration::Measure(ctx, -1, kBoundMs), -1);
    EXPECT_EQ(StreamDuration::Measure(ctx, int(ctx->nb_streams), kBoundMs), -1);
    EXPECT_EQ(StreamDuration::Measure(nullptr, 0, kBoundMs), -1);
    MediaDetector::Close(&ctx);
    // The header alone: the first packet is cut off.
    TempDir dir;
    const std::string header = dir.File("header.webm");
    std::filesystem::copy_file(clip, header);
    std::filesystem::resize_file(header, 200);
    const double frames = MeasuredFrames(header, 25.0);
    EXPECT_TRUE(frames == -1 || frames == -2) << frames;
}

}  // namespace
