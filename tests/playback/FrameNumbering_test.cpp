/*
 * Checks how FrameNumbering turns nanosecond times into 1-based frame numbers counted from the
 * first frame's own presentation time, rounded to the nearest frame, with 0 for anything before
 * frame 1, for no rate, or for a result beyond 32 bits. StartOffsetNs is checked as its inverse,
 * and KeyframeGroup as the span from a frame's keyframe to the frame before the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "playback/FrameNumbering.h"

namespace {

// Nanoseconds in one millisecond.
constexpr int64_t kMs = 1000000;

TEST(FrameNumbering, CountedFromTheFirstFramesOwnPresentationTime) {
    const struct {
        const char* name;
        int64_t timeNs, firstNs;
        int num, den;
        uint32_t frame;
    } cases[] = {
        {"first frame at zero", 0, 0, 25, 1, 1},
        {"MPEG-TS starting at 11.4 s", 11400 * kMs, 11400 * kMs, 25, 1, 1},
        {"... its 100th frame", 11400 * kMs + 99 * 40 * kMs, 11400 * kMs, 25, 1, 100},
        {"B-frame delay: first shown at 80 ms", 80 * kMs + 50 * 40 * kMs, 80 * kMs, 25, 1, 51},
        {"Matroska's millisecond time after a late start", 1470 * kMs + 33 * kMs, 1470 * kMs, 30000,
         1001, 2},
        {"a hair before the first frame", 11390 * kMs, 11400 * kMs, 25, 1, 1},
        {"a frame before the first", 11360 * kMs, 11400 * kMs, 25, 1, 0},
        {"no rate", 40 * kMs, 0, 0, 1, 0},
        {"beyond 32-bit numbers", INT64_MAX, INT64_MIN, 60000, 1, 0},
        {"far before the first", INT64_MIN, INT64_MAX, 25, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameNumbering::ForPresentationTime(c.timeNs, c.firstNs, c.num, c.den), c.frame)
            << c.name;
    }
}

TEST(FrameNumbering, AFramesStartMapsBackToThatFrame) {
    for (int num : {25, 50, 24000, 30000}) {
        // Rates above 100 are taken as NTSC-style, over 1001.
        const int den = num > 100 ? 1001 : 1;
        for (int64_t f : {1, 2, 3, 100, 12345}) {
            const int64_t first = 11400 * kMs;
            const int64_t start = FrameNumbering::StartOffsetNs(f, num, den);
            EXPECT_EQ(FrameNumbering::ForPresentationTime(first + start, first, num, den),
                      uint32_t(f))
                << num << " " << f;
        }
    }
    // Frame 26 starts 25 frames after frame 1: 25 x 40 ms = 1000 ms.
    EXPECT_EQ(FrameNumbering::StartOffsetNs(26, 25, 1), 1000 * kMs);
    EXPECT_EQ(FrameNumbering::StartOffsetNs(0, 25, 1), 0);
    EXPECT_EQ(FrameNumbering::StartOffsetNs(5, 0, 1), 0);
}

TEST(FrameNumbering, KeyframeGroupRunsFromItsKeyframeToTheFrameBeforeTheNext) {
    // The last keyframe's group runs to the frame count, 100. The keyframes 40 and 41 sit next to
    // each other, so frame 40's group is one frame long.
    const std::vector<uint32_t> keys = {3, 18, 40, 41, 77};
    const struct {
        uint32_t frame;
        bool known;
        uint32_t first, last;
    } cases[] = {
        {0, false, 0, 0},     {1, false, 0, 0},   {3, true, 3, 17},   {17, true, 3, 17},
        {18, true, 18, 39},   {40, true, 40, 40}, {41, true, 41, 76}, {77, true, 77, 100},
        {100, true, 77, 100}, {101, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t first = 0, last = 0;
        EXPECT_EQ(FrameNumbering::KeyframeGroup(keys, c.frame, 100, &first, &last), c.known)
            << c.frame;
        EXPECT_EQ(first, c.first) << c.frame;
        EXPECT_EQ(last, c.last) << c.frame;
    }
    uint32_t first = 0;
    EXPECT_FALSE(FrameNumbering::KeyframeGroup({}, 5, 100, &first, nullptr));
}

}  // namespace
