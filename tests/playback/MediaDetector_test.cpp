/*
 * Tests MediaDetector's probing of video files, each test on its own. The pure helpers
 * ParseDurationTag and DisplayOrder are checked against tables of inputs, while Probe runs on
 * sample clips and must report the video stream's own frame rate, duration, picture size, keyframe
 * and slice facts and display order. Further cases check that a FIFO is refused without blocking
 * and that a name with a protocol prefix is opened only as a plain file in the working folder,
 * which InFolder sets for the test's span.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "playback/doubles/TempDir.h"
#include "playback/gst/MediaDetector.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/TestClips.h"

namespace {

// Rows use hours:minutes:seconds with an optional fraction. For example "01:02:03.5" gives 3600 +
// 120 + 3.5 = 3723.5 s. A minute of 61, a lone seconds field, trailing junk, an empty string and
// an oversized hour field each give -1.
TEST(MediaDetector, ParsesTheDurationTag) {
    const struct {
        const char* text;
        int64_t ns;
    } cases[] = {
        {"00:00:02.000000000", 2000000000},
        {"01:02:03.5", 3723500000000},
        {"00:00:00.033366666", 33366666},
        {"00:00:07", 7000000000},
        {"00:61:00.0", -1},
        {"2.0", -1},
        {"00:00:02.0x", -1},
        {"", -1},
        {"99999999999:00:00", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaDetector::ParseDurationTag(c.text), c.ns) << c.text;
    }
    EXPECT_EQ(MediaDetector::ParseDurationTag(nullptr), -1);
}

TEST(MediaDetector, ReadsTheVideoStreamsOwnRateAndDuration) {
    const struct {
        const char* clip;
        int fpsNum, fpsDen;
        double seconds;
    } cases[] = {
        {"audio_longer.mkv", 25, 1, 2.0},  // the audio runs to 5 s
        {"ntsc_2997.mp4", 30000, 1001, 90 * 1001 / 30000.0},
        {"ntsc_2997.mkv", 30000, 1001, 90 * 1001 / 30000.0},
        // No index: measured from the stream's own first and last time stamps, not from 0.
        {"h264_late_start.ts", 25, 1, 4.0},
        {"h264_offset.m2ts", 25, 1, 12.0},
        {"mpeg2_ps.mpg", 25, 1, 2.4},
        {"h264_bframes.flv", 25, 1, 2.4},
        {"mpeg4_bframes.avi", 25, 1, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        MediaDetector::VideoFacts facts;
        ASSERT_TRUE(MediaDetector::Probe(tvtest::ClipPath(c.clip), true, &facts));
        // Comparing cross-products checks the rates as fractions without reducing them, so
        // 60000/2002 still matches 30000/1001. The int64_t casts keep the products from
        // overflowing.
        EXPECT_EQ(int64_t(facts.fpsNum) * c.fpsDen, int64_t(c.fpsNum) * facts.fpsDen);
        // The tolerance is 2 ms. For the NTSC clips, 90 frames at 30000/1001 fps last 3.003 s.
        EXPECT_NEAR(facts.durationNs * 1e-9, c.seconds, 0.002);
    }
    MediaDetector::VideoFacts facts;
    // Probe fails when there is no video stream to read and when the file is missing.
    EXPECT_FALSE(MediaDetector::Probe(tvtest::ClipPath("audio_only.mka"), true, &facts));
    EXPECT_FALSE(MediaDetector::Probe(tvtest::ClipPath("no_such_file.mkv"), true, &facts));
}

TEST(MediaDetector, AFifoIsRefusedWithoutWaitingForAWriter) {
    // Nothing ever writes to it: an open that waits for a writer never comes back.
    TempDir dir;
    const std::string fifo = dir.File("clip.mp4");
    // The pipe is never opened for writing, so this test only finishes if Probe and OpenPlainFile
    // return without a writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    MediaDetector::VideoFacts facts;
    EXPECT_FALSE(MediaDetector::Probe(fifo, true, &facts));
    AVFormatContext* ctx = nullptr;
    EXPECT_LT(MediaDetector::OpenPlainFile(fifo, &ctx), 0);
    // A failed open must leave the context pointer null.
    EXPECT_EQ(ctx, nullptr);
}

TEST(MediaDetector, DisplayOrderOfPicturesInDecodeOrder) {
    using Order = std::vector<uint32_t>;
    const struct {
        const char* name;
        std::string types;
        Order order;
    } cases[] = {
        {"two B-frames per reference", "IPBBPBB", {0, 3, 1, 2, 6, 4, 5}},
        {"a closed GOP after an open one", "IPBBIBB", {0, 3, 1, 2, 6, 4, 5}},
        {"one B-frame", "IPBPB", {0, 2, 1, 4, 3}},
        {"no B-frame: shown as they come", "IPPIP", {}},
        {"S-VOPs count as references", "ISBB", {0, 3, 1, 2}},
        {"ends on a reference", "IPBBP", {0, 3, 1, 2, 4}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        // Each entry is the display position of the picture at that decode index, with references
        // held back until the B-frames after them are shown. For "IPBPB": I→0, P→2, B→1, P→4, B→3.
        // An order without B-frames yields an empty vector.
        EXPECT_EQ(MediaDetector::DisplayOrder(std::vector<char>(c.types.begin(), c.types.end())),
                  c.order)
            << c.name;
    }
}

TEST(MediaDetector, AviWithBFramesGetsItsDisplayOrder) {
    MediaDetector::VideoFacts facts;
    ASSERT_TRUE(MediaDetector::Probe(tvtest::ClipPath("mpeg4_bframes.avi"), true, &facts));
    // The clip has one entry per picture, 100 in all, and its first GOP follows the IPBBPBB
    // pattern.
    ASSERT_EQ(facts.displayOrder.size(), 100u);
    const std::vector<uint32_t> head(facts.displayOrder.begin(), facts.displayOrder.begin() + 7);
    EXPECT_EQ(head, (std::vector<uint32_t>{0, 3, 1, 2, 6, 4, 5}));
    ASSERT_TRUE(MediaDetector::Probe(tvtest::ClipPath("mjpeg_intra.avi"), true, &facts));
    EXPECT_TRUE(facts.displayOrder.empty());
}

// The decoder's picture size, whether every picture is a keyframe and whether the format cuts
// each picture into slices, which size and kind its threads.
TEST(MediaDetector, PictureSizeBytesAndIntraOnly) {
    const struct {
        const char* clip;
        // 4:2:0 at 8 bits is 1.5 bytes per pixel, giving 115200 bytes. 10-bit 4:2:2 uses two
        // 2-byte samples per pixel, giving 307200 bytes.
        uint64_t pictureBytes;
        bool intraOnly, sliced;
    } cases[] = {
        {"h264_long_gop.mp4", 320 * 240 * 3 / 2, false, false},
        {"mjpeg_intra.avi", 320 * 240 * 3 / 2, true, false},  // 4:2:0 full range
        {"prores_2997.mov", 320 * 240 * 4, true, true},       // 10-bit 4:2:2
    };
    for (const auto& c : cases) {
        MediaDetector::VideoFacts facts;
        ASSERT_TRUE(MediaDetector::Probe(tvtest::ClipPath(c.clip), true, &facts)) << c.clip;
        EXPECT_EQ(facts.pictureBytes, c.pictureBytes) << c.clip;
        EXPECT_EQ(facts.intraOnly, c.intraOnly) << c.clip;
        EXPECT_EQ(facts.slicedPictures, c.sliced) << c.clip;
        EXPECT_EQ(facts.width, 320) << c.clip;
        EXPECT_EQ(facts.height, 240) << c.clip;
    }
}

// Restores the working folder when the test ends.
struct InFolder {
    // The old folder is stored in saved before the change, so the destructor can return to it.
    explicit InFolder(const std::string& path) : saved(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InFolder() { std::filesystem::current_path(saved); }
    std::filesystem::path saved;
};

TEST(MediaDetector, ANameWithAProtocolPrefixIsOnlyAFileName) {
    // Two clips and, beside them, a file named as libavformat's concatenation of them, holding
    // a third clip: its own 150 frames, never the 5 + 12 of the others.
    TempDir dir;
    namespace fs = std::filesystem;
    fs::copy_file(tvtest::ClipPath("frames_5.mp4"), dir.File("a.mp4"));
    fs::copy_file(tvtest::ClipPath("frames_12.mp4"), dir.File("b.mp4"));
    const std::string name = "concat:a.mp4|b.mp4";
    fs::copy_file(tvtest::ClipPath("h264_long_gop.mp4"), dir.File(name));
    // The relative name resolves inside the temp folder. Since here is declared after dir, it is
    // destroyed first, so the folder is restored before the temp folder goes away.
    InFolder here(dir.Path());
    MediaDetector::VideoFacts facts;
    ASSERT_TRUE(MediaDetector::Probe(name, true, &facts));
    // The clip's 150 frames span 6 s, which is neither the 5 nor the 12 frames of a.mp4 and b.mp4.
    EXPECT_NEAR(facts.durationNs * 1e-9, 6.0, 0.002);
    QFXMovieGst movie(0, true);
    ASSERT_EQ(movie.Open(name.c_str()), QFXMovie::kOpenOk);
    EXPECT_EQ(movie.GetFrameCount(), 150);

    // Names that are URLs or other protocols are looked for as files, and there are none.
    for (const char* other :
         {"concat:a.mp4|a.mp4", "subfile,,start,0,end,0,,:a.mp4", "file:a.mp4"}) {
        // Each of these names would only work if read as a protocol, since no file by that exact
        // name exists, so Probe must fail.
        EXPECT_FALSE(MediaDetector::Probe(other, true, &facts)) << other;
    }
}

}  // namespace
