#include <gtest/gtest.h>

#include <cstdint>

#include "platform/FramePacer.h"

namespace {

struct WaitCase {
    bool vsync;
    int period;
    int64_t elapsed;
    FramePacer::Wait expected;
};

// The frame, timed by a clock the test moves.
TEST(FramePacerTest, WaitAfterFrameFollowsTheTable) {
    const WaitCase cases[] = {
        // vsync at 60 Hz: period - (elapsed mod period), less 5 when at least 5, never 0.
        {true, 16, 3, {8, true}},
        {true, 16, 13, {3, true}},
        {true, 16, 20, {7, true}},
        {true, 16, 21, {6, true}},
        {true, 16, 16, {11, true}},
        {true, 16, 11, {1, true}},
        {true, 16, 0, {11, true}},
        // fixed 25 fps: the rest of the period, or a plain 2 ms sleep for a late frame.
        {false, 40, 45, {2, false}},
        {false, 40, 40, {2, false}},
        {false, 40, 10, {30, true}},
        // a period that came out as 0 is treated as 1 ms.
        {true, 0, 7, {1, true}},
    };
    for (const WaitCase& c : cases) {
        int64_t now = 1000;
        FramePacer pacer([&now] { return now; });
        pacer.FrameStart();
        now += c.elapsed;
        EXPECT_EQ(pacer.FrameDone(c.vsync, c.period), c.expected)
            << "vsync " << c.vsync << " period " << c.period << " elapsed " << c.elapsed;
    }
}

TEST(FramePacerTest, PeriodFromRefreshAndRate) {
    const struct {
        double refresh;
        int period;
    } refreshes[] = {
        {60.0, 16},
        {144.0, 6},
        {75.0, 13},
        {0.0, 16},
        {1.0, 16},
        {-5.0, 16},
        {std::numeric_limits<double>::quiet_NaN(), 16},
        // Above 1000 Hz the truncated period would be 0: it stays 1 ms.
        {1001.0, 1},
        {5000.0, 1},
    };
    for (const auto& r : refreshes)
        EXPECT_EQ(FramePacer::PeriodForRefresh(r.refresh), r.period) << r.refresh << " Hz";

    EXPECT_EQ(FramePacer::PeriodForRate(25.0), 40);
    EXPECT_EQ(FramePacer::PeriodForRate(30.0), 33);
    EXPECT_EQ(FramePacer::PeriodForRate(2000.0), 1);
}

}  // namespace
