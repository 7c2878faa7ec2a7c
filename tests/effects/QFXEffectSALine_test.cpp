#include "effects/QFXEffectSALine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Bins on the heap, exactly as many as given, so a read past either end shows under ASan.
float Sample(const std::vector<float>& bins, float u) {
    const std::vector<float> exact(bins);
    return QFXEffectSALine::SampleBins(exact.data(), static_cast<int>(exact.size()), u);
}

TEST(SpectrumCurve, PassesThroughEveryBinAndStaysBetweenNeighbours) {
    const std::vector<float> bins = {0.1f, 0.9f, 0.3f, 0.7f, 0.2f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Sample(bins, k / 4.0f), bins[k], 1e-5f) << k;
    const float between = Sample(bins, 0.125f);
    EXPECT_GT(between, 0.1f);
    EXPECT_LT(between, 0.9f);
    // Close to the end the last bin is approached, never read past.
    EXPECT_NEAR(Sample(bins, 0.9999f), 0.2f, 1e-2f);
}

TEST(SpectrumCurve, ShortSpectraStayInsideTheirBins) {
    struct Case {
        std::vector<float> bins;
        float u;
        float want;
    };
    const Case cases[] = {
        {{0.6f}, 0.0f, 0.6f},  // one bin: a flat line
        {{0.6f}, 0.7f, 0.6f},       {{0.2f, 0.8f}, 0.0f, 0.2f},
        {{0.2f, 0.8f}, 0.5f, 0.5f},  // symmetric between the two
        {{}, 0.5f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(Sample(c.bins, c.u), c.want, 1e-5f);
}

}  // namespace
