// Files whose frames stop before their declared end (an MP4 cut short with its index first) or
// whose data is damaged mid-stream: the decoder names the first missing frame once, keeps what
// it could decode, and does not go looking past an early end again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playback/DecodeRequest.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/TempDir.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/GstVideoPipeline.h"
#include "playback/gst/QFXMovieGst.h"

namespace {

constexpr uint32_t kFrames = 100;  // 4 s at 25 fps, a keyframe every 10 frames

// A clip with its index first (so a cut keeps the declared length), made with ffmpeg.
bool MakeClip(const std::string& path) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=4 -c:v libx264 -preset "
        "veryfast "
        "-g 10 -bf 0 -pix_fmt yuv420p -movflags +faststart '" +
        path + "'";
    return std::system(command.c_str()) == 0;
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Played {
    uint32_t lastCached = 0;  // the highest frame in the cache
    std::vector<uint32_t> missing;
    std::string printed;
    uint32_t earlyEnd = 0;
    uint64_t seeks = 0;
};

// Opens the file and asks for every frame in order, in batches of ten, then once more for the
// frames from the early end on (the last ten when there is none).
Played PlayThrough(const std::string& path) {
    Played result;
    FakeFrameCache cache{nullptr};
    QFXMovieGst movie(0, true);
    movie.SetBufferManager(&cache);
    testing::internal::CaptureStdout();
    if (movie.Open(path.c_str()) == QFXMovie::kOpenOk) {
        movie.GetGstDecoder()->SetStallMs(15000);
        cache.SetPixelBufferCount(static_cast<int>(kFrames) + 10);  // keeps every frame
        EXPECT_EQ(movie.GetFrameCount(), static_cast<int>(kFrames)) << "the declared length";
        for (uint32_t first = 1; first <= kFrames; first += 10) {
            DecodeRequest batch;
            batch.startFrame = first;
            batch.endFrame = first + 9;
            batch.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
            batch.manager = &cache;
            movie.Decode(&batch);
        }
        const uint64_t seeks = movie.GetGstDecoder()->GetSeekCount();
        const uint32_t earlyEnd = movie.GetGstDecoder()->GetEarlyEnd();
        DecodeRequest again;
        again.startFrame = earlyEnd != 0 ? earlyEnd : kFrames - 9;
        again.endFrame = kFrames;
        again.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
        again.manager = &cache;
        movie.Decode(&again);
        result.seeks = movie.GetGstDecoder()->GetSeekCount() - seeks;
        result.earlyEnd = movie.GetGstDecoder()->GetEarlyEnd();
    }
    result.printed = testing::internal::GetCapturedStdout();
    for (uint32_t k = 1; k <= kFrames; ++k) {
        if (cache.HasFrame(k))
            result.lastCached = k;
        else
            result.missing.push_back(k);
    }
    movie.SetBufferManager(nullptr);
    return result;
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class BrokenFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
        ASSERT_TRUE(MakeClip(dir.File("whole.mp4")));
        bytes = ReadAll(dir.File("whole.mp4"));
        ASSERT_GT(bytes.size(), 10000u);
    }
    TempDir dir;
    std::vector<char> bytes;
};

TEST_F(BrokenFile, WholeClipPlaysWithoutALine) {
    const Played p = PlayThrough(dir.File("whole.mp4"));
    EXPECT_TRUE(p.missing.empty());
    EXPECT_EQ(p.printed.find("cannot show all"), std::string::npos) << p.printed;
    EXPECT_EQ(p.earlyEnd, 0u);
}

// Cut at 30, 60 and 95 %: the frames before the cut play, the first one after it is named once,
// and asking for the frames past the cut again sends no seek.
TEST_F(BrokenFile, CutShortWithTheIndexFirstNamesTheFirstMissingFrame) {
    for (int percent : {30, 60, 95}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        const std::string path = dir.File("cut" + std::to_string(percent) + ".mp4");
        WriteAll(path,
                 std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() * percent / 100));
        const Played p = PlayThrough(path);
        ASSERT_GT(p.lastCached, 0u) << p.printed;
        ASSERT_LT(p.lastCached, kFrames) << p.printed;
        const std::string line = "GStreamer cannot show all of " + path +
                                 ": the file ends before its declared length; frame " +
                                 std::to_string(p.lastCached + 1) + " is the first missing";
        EXPECT_EQ(Count(p.printed, line), 1u) << p.printed;
        EXPECT_EQ(Count(p.printed, "cannot show all"), 1u) << p.printed;
        EXPECT_EQ(p.earlyEnd, p.lastCached + 1);
        EXPECT_EQ(p.seeks, 0u) << "no seek past the early end";
    }
}

// Bytes overwritten in the middle of the picture data: the decoder carries on to the end, and
// when frames were lost the first of them is named once.
TEST_F(BrokenFile, DamagedMidStreamCarriesOnAndNamesTheFirstLostFrame) {
    std::vector<char> damaged = bytes;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000 && i < damaged.size(); ++i)
        damaged[i] = char(0xA5);
    const std::string path = dir.File("damaged.mp4");
    WriteAll(path, damaged);
    const Played p = PlayThrough(path);
    EXPECT_EQ(p.lastCached, kFrames) << "frames after the damage still play: " << p.printed;
    EXPECT_LE(Count(p.printed, "cannot show all"), 1u) << p.printed;
    if (!p.missing.empty()) {
        EXPECT_NE(
            p.printed.find("frame " + std::to_string(p.missing.front()) + " is the first missing"),
            std::string::npos)
            << p.printed;
    }
}

}  // namespace
