/*
 * Copies the eight bins once and weighs overlapping bins: with every bin at 1.0, low and mid come
 * to 0.9 and high to 1.0.
 */
#include "engine/LowMidHighLevels.h"

#include <cstring>

void LowMidHighLevels::Compute(const float* bins) {
    if (bins == nullptr) return;
    float b[kBins];
    std::memcpy(b, bins, sizeof b);
    const double low = 0.4 * b[0] + 0.3 * b[1] + 0.2 * b[2];
    const double mid = 0.4 * b[3] + 0.2 * b[2] + 0.3 * b[4];
    const double high = 0.1 * b[4] + 0.2 * b[5] + 0.3 * b[6] + 0.4 * b[7];
    values[0] = static_cast<float>(low);
    values[1] = static_cast<float>(mid);
    values[2] = static_cast<float>(high);
}
