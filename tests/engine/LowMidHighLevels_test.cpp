/*
 * Checks how LowMidHighLevels folds eight spectrum bins into low, mid and high levels, and that a
 * call with no bins keeps the levels it already had.
 */
#include "engine/LowMidHighLevels.h"

#include <gtest/gtest.h>

namespace {

TEST(LowMidHighLevels, WeighsTheEightSpectrumBins) {
    struct Case {
        float bins[8];
        float low, mid, high;
    };
    // The cases fix the weights: low = 0.4·b0 + 0.3·b1 + 0.2·b2, mid = 0.2·b2 + 0.4·b3 + 0.3·b4,
    // high = 0.1·b4 + 0.2·b5 + 0.3·b6 + 0.4·b7. All ones give 0.9, 0.9 and 1.0, and bin 7 at 2
    // gives high 0.8.
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1}, 0.9f, 0.9f, 1.0f},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0f, 0.0f, 0.0f},
        {{1, 0, 0, 0, 0, 0, 0, 0}, 0.4f, 0.0f, 0.0f},
        {{0, 0, 1, 0, 0, 0, 0, 0}, 0.2f, 0.2f, 0.0f},  // bin 2 feeds low and mid
        {{0, 0, 0, 0, 1, 0, 0, 0}, 0.0f, 0.3f, 0.1f},  // bin 4 feeds mid and high
        {{0, 0, 0, 0, 0, 0, 0, 2}, 0.0f, 0.0f, 0.8f},
        {{0.5f, 0.25f, 0.125f, 1, 2, 3, 4, 5},
         0.4f * 0.5f + 0.3f * 0.25f + 0.2f * 0.125f,
         0.4f * 1 + 0.2f * 0.125f + 0.3f * 2,
         0.1f * 2 + 0.2f * 3 + 0.3f * 4 + 0.4f * 5},
    };
    for (const Case& c : cases) {
        LowMidHighLevels levels;
        levels.Compute(c.bins);
        EXPECT_FLOAT_EQ(levels.Low(), c.low);
        EXPECT_FLOAT_EQ(levels.Mid(), c.mid);
        EXPECT_FLOAT_EQ(levels.High(), c.high);
    }
}

TEST(LowMidHighLevels, NoBinsKeepTheLastLevels) {
    LowMidHighLevels levels;
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    levels.Compute(ones);
    // A null array changes nothing, so High is still the 1.0 from the ones.
    levels.Compute(nullptr);
    EXPECT_FLOAT_EQ(levels.High(), 1.0f);
}

}  // namespace
