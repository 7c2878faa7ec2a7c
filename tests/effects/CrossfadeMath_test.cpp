/*
 * Checks CrossfadeMath against hand-worked values. FitQuad takes a source aspect a and an output
 * aspect o and writes the corners (x0, y0) and (x1, y1) of the area the picture covers. When
 * either aspect is zero, negative, infinite or NaN it answers false and writes nothing. Weights
 * turns two levels, a position p and two visibility flags into a left and a right weight.
 */
#include "effects/CrossfadeMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct FitCase {
    float a, o;
    float x0, y0, x1, y1;
};

TEST(CrossfadeMathFitQuad, EachCaseOfTheTable) {
    // Rows follow the branches named beside them. For a = 0.5, o = 1 the width is a / o = 0.5,
    // centred on 0.5, so x runs from 0.25 to 0.75. y may leave 0..1, as in -0.25 to 1.25 for a =
    // 1.5, o = 2.
    const FitCase cases[] = {
        {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},    // same aspect: the unit square
        {0.5f, 1.0f, 0.25f, 0.0f, 0.75f, 1.0f},  // o <= 1, a < 1, a < o
        {0.8f, 0.5f, 0.0f, 0.5f - 0.5f * 0.5f / 0.8f, 1.0f, 0.5f + 0.5f * 0.5f / 0.8f},  // a >= o
        {2.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},  // o <= 1, a >= 1
        {2.0f, 0.5f, 0.0f, 0.25f, 1.0f, 0.75f},
        {0.5f, 2.0f, 0.375f, 0.0f, 0.625f, 1.0f},     // o > 1, a <= 1
        {1.5f, 2.0f, 0.125f, -0.25f, 0.875f, 1.25f},  // o > 1, 1 < a <= o
        {3.0f, 2.0f, 0.0f, -0.5f, 1.0f, 1.5f},        // o > 1, a > o
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "a=" << c.a << " o=" << c.o);
        // Seeded with -9 so that a branch that leaves a corner unwritten fails instead of matching
        // by chance.
        float x0 = -9, y0 = -9, x1 = -9, y1 = -9;
        ASSERT_TRUE(CrossfadeMath::FitQuad(c.a, c.o, x0, y0, x1, y1));
        EXPECT_FLOAT_EQ(x0, c.x0);
        EXPECT_FLOAT_EQ(y0, c.y0);
        EXPECT_FLOAT_EQ(x1, c.x1);
        EXPECT_FLOAT_EQ(y1, c.y1);
    }
}

TEST(CrossfadeMathFitQuad, BrokenAspectLeavesTheQuadUnchanged) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[] = {0.0f, -1.0f, -0.0f, inf, -inf, nan};
    for (float b : bad) {
        // which = 0 passes the bad value as the source aspect and 1 passes it as the output
        // aspect, with the other aspect at 1.
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(testing::Message()
                         << "bad=" << b << " as " << (which ? "output" : "source"));
            // Distinct seeds, compared exactly, catch a write to any single corner.
            float x0 = 0.1f, y0 = 0.2f, x1 = 0.3f, y1 = 0.4f;
            EXPECT_FALSE(which ? CrossfadeMath::FitQuad(1.0f, b, x0, y0, x1, y1)
                               : CrossfadeMath::FitQuad(b, 1.0f, x0, y0, x1, y1));
            EXPECT_EQ(x0, 0.1f);
            EXPECT_EQ(y0, 0.2f);
            EXPECT_EQ(x1, 0.3f);
            EXPECT_EQ(y1, 0.4f);
        }
    }
}

struct WeightCase {
    double L, R, p;
    bool leftVisible, rightVisible;
    double wL, wR;
};

TEST(CrossfadeMathWeights, FormulaAtTheEdgesAndTheMiddle) {
    const double k23 = 2.0 / 3.0;
    // Equal levels fade linearly: p = 0.25 gives 0.75 and 0.25. With one level at zero, the other
    // side stays full up to the middle and then fades (L = 1, R = 0 gives 1 at p = 0.25 and 0.5 at
    // p = 0.75). A hidden side leaves the other at its level.
    const WeightCase cases[] = {
        {1.0, 1.0, 0.25, true, true, 0.75, 0.25},  // equal levels: linear
        {1.0, 1.0, 0.0, true, true, 1.0, 0.0},
        {1.0, 1.0, 1.0, true, true, 0.0, 1.0},
        {1.0, 0.0, 0.75, true, true, 0.5, 0.0},  // k = 1: full up to the middle, then fade
        {1.0, 0.0, 0.25, true, true, 1.0, 0.0},
        {0.0, 1.0, 0.25, true, true, 0.0, 0.5},
        {0.5, 1.0, 0.5, true, true, 0.5 * k23, 1.0 * k23},
        {0.0, 0.0, 0.5, true, true, 0.0, 0.0},     // both levels 0: black
        {1.0, 1.0, 0.25, true, false, 1.0, 0.25},  // right invisible: left stays at its level
        {1.0, 1.0, 0.25, false, true, 0.75, 1.0},  // left invisible: right stays at its level
        {0.5, 0.5, 0.5, true, true, 0.25, 0.25},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "L=" << c.L << " R=" << c.R << " p=" << c.p
                                        << " vis=" << c.leftVisible << c.rightVisible);
        double wL = -1, wR = -1;
        CrossfadeMath::Weights(c.L, c.R, c.p, c.leftVisible, c.rightVisible, wL, wR);
        EXPECT_NEAR(wL, c.wL, 1e-12);
        EXPECT_NEAR(wR, c.wR, 1e-12);
    }
}

}  // namespace
