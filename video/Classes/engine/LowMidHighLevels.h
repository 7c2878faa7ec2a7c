#pragma once

#include <cstddef>

// A deck's low, mid and high levels, weighed from the host's eight spectrum bins every frame;
// effects read the three floats in place (data key 22), so they stay at one address.
// Threads: the render thread writes (Compute); effects read on the render thread.
struct LowMidHighLevels {
    static constexpr size_t kBins = 8;

    float values[3] = {0.0f, 0.0f, 0.0f};  // low, mid, high

    // bins: the host's eight floats (copied once, the host rewrites them at any time).
    void Compute(const float* bins);
    float Low() const { return values[0]; }
    float Mid() const { return values[1]; }
    float High() const { return values[2]; }
};
