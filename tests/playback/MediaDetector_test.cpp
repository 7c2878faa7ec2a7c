#include <gtest/gtest.h>

#include "playback/gst/MediaDetector.h"
#include "support/TestClips.h"

namespace {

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        MediaDetector::VideoFacts facts;
        ASSERT_TRUE(MediaDetector::Probe(tvtest::ClipPath(c.clip), true, &facts));
        EXPECT_EQ(int64_t(facts.fpsNum) * c.fpsDen, int64_t(c.fpsNum) * facts.fpsDen);
        EXPECT_NEAR(facts.durationNs * 1e-9, c.seconds, 0.002);
    }
    MediaDetector::VideoFacts facts;
    EXPECT_FALSE(MediaDetector::Probe(tvtest::ClipPath("audio_only.mka"), true, &facts));
    EXPECT_FALSE(MediaDetector::Probe(tvtest::ClipPath("no_such_file.mkv"), true, &facts));
}

}  // namespace
