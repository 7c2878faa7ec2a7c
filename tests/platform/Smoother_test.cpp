/*
 * Checks a smoother that moves Current toward Target by one step per Update. The step is distance
 * × rate capped at 1, and the move is distance × step. A step above that product decays as (step -
 * MinStep) × Damping + MinStep. The result is clamped to [0, 1], and values very near 0 or 1 snap
 * to them. A non-finite target is dropped, and a non-finite current jumps to the target.
 */
#include "platform/Smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Updates toward a target and the values each update answers.
struct UpdateRun {
    const char* what;
    double start;
    double target;
    std::vector<double> expected;
};

TEST(Smoother, DefaultsAreTheDocumentedOnes) {
    Smoother s;
    EXPECT_EQ(s.Rate(), 5.0);
    EXPECT_EQ(s.Damping(), 0.95);
    EXPECT_EQ(s.MinStep(), 0.1);
    EXPECT_EQ(s.Current(), 0.0);
    EXPECT_EQ(s.Target(), 0.0);
    EXPECT_EQ(s.Step(), 0.0);
    Smoother t(2.0, 0.5);
    EXPECT_EQ(t.Rate(), 2.0);
    EXPECT_EQ(t.Damping(), 0.5);
    EXPECT_EQ(t.MinStep(), 0.1);
}

TEST(Smoother, UpdateSequences) {
    // Small move: 0.1 × 5 = 0.5 gives 0.05; then the step becomes (0.5 - 0.1) × 0.95 + 0.1 = 0.48,
    // giving 0.05 + 0.05 × 0.48 = 0.074.
    const UpdateRun runs[] = {
        {"big jump lands at once (x capped at 1)", 0.0, 1.0, {1.0, 1.0}},
        {"small move eases: step 0.5 then 0.48", 0.0, 0.1, {0.05, 0.074}},
        {"tiny target snaps to 0", 0.0, 0.0005, {0.0, 0.0, 0.0, 0.0, 0.0}},
        {"target above 1 ends at 1", 0.0, 2.5, {1.0}},
        {"target below 0 ends at 0", 0.5, -3.0, {0.0}},
        {"near 1 snaps to 1", 0.999, 0.9995, {1.0}},
    };
    for (const UpdateRun& r : runs) {
        SCOPED_TRACE(r.what);
        Smoother s;
        s.SetCurrent(r.start);
        s.SetTarget(r.target);
        for (double want : r.expected) EXPECT_NEAR(s.Update(), want, 1e-12);
    }
}

TEST(Smoother, StepDecaysTowardMinimumAndGrowsOnlyOnLargerDistance) {
    Smoother s;
    s.SetTarget(0.1);
    s.Update();
    EXPECT_DOUBLE_EQ(s.Step(), 0.5);
    s.Update();
    EXPECT_DOUBLE_EQ(s.Step(), 0.48);
    s.Update();  // distance x 5 = 0.13 stays below the step: it decays
    EXPECT_DOUBLE_EQ(s.Step(), (0.48 - 0.1) * 0.95 + 0.1);
    // After 200 more updates the step has decayed, yet it stays at or above MinStep.
    for (int i = 0; i < 200; ++i) s.Update();
    EXPECT_GE(s.Step(), s.MinStep());
    // A new, larger distance raises the step again.
    s.SetTarget(0.0);
    s.Update();
    // Current is near 0.1 by now, so 0.1 × 5 = 0.5 exceeds the decayed step and replaces it.
    EXPECT_NEAR(s.Step(), 0.5, 1e-9);
}

TEST(Smoother, TargetEqualToCurrentKeepsStepAndOnlySnaps) {
    Smoother s;
    s.SetTarget(0.1);
    s.Update();  // step 0.5, current 0.05
    s.SetTarget(0.05);
    // Zero distance leaves the step as it was.
    EXPECT_DOUBLE_EQ(s.Update(), 0.05);
    EXPECT_DOUBLE_EQ(s.Step(), 0.5);
    Smoother tiny;
    tiny.SetCurrent(0.0004);
    tiny.SetTarget(0.0004);
    // Even with no distance to cover, a value this near 0 snaps to 0.
    EXPECT_EQ(tiny.Update(), 0.0);
}

TEST(Smoother, NonFiniteTargetIsIgnored) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double b : bad) {
        Smoother s;
        s.SetTarget(0.1);
        s.Update();
        s.SetTarget(b);
        // The non-finite target is dropped, so the next update runs as in the small-move case and
        // reaches 0.074.
        EXPECT_EQ(s.Target(), 0.1);
        EXPECT_NEAR(s.Update(), 0.074, 1e-12);
    }
}

TEST(Smoother, RecoversFromNonFiniteCurrent) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (double b : bad) {
        Smoother s;
        s.SetTarget(0.4);
        s.SetCurrent(b);
        // A NaN or infinite current lands on the target in one update and leaves a finite step, so
        // easing carries on from 0.4.
        EXPECT_EQ(s.Update(), 0.4);
        EXPECT_TRUE(std::isfinite(s.Step()));
        s.SetTarget(0.5);
        const double next = s.Update();
        EXPECT_TRUE(std::isfinite(next));
        EXPECT_GT(next, 0.4);
    }
}

}  // namespace
