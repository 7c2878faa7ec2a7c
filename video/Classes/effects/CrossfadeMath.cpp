/*
 * Places a source picture of one aspect inside an output frame of another, and weighs the two
 * pictures of a crossfade; both functions work from their arguments alone.
 */
#include "effects/CrossfadeMath.h"

#include <algorithm>
#include <cmath>

bool CrossfadeMath::FitQuad(float a, float o, float& x0, float& y0, float& x1, float& y1) {
    // A zero or broken aspect would divide by zero below; keep the last good fit instead.
    if (!(std::isfinite(a) && a > 0.0f && std::isfinite(o) && o > 0.0f)) return false;
    float nx0 = 0.0f, nx1 = 1.0f, ny0 = 0.0f, ny1 = 1.0f;
    if (o <= 1.0f) {
        if (a < 1.0f && a < o) {
            nx0 = 0.5f - 0.5f * a / o;
            nx1 = 0.5f + 0.5f * a / o;
        } else if (a < 1.0f) {
            ny0 = 0.5f - 0.5f * o / a;
            ny1 = 0.5f + 0.5f * o / a;
        } else {
            ny0 = 0.5f - 0.5f * o;
            ny1 = 0.5f + 0.5f * o;
        }
    } else {
        if (a <= 1.0f) {
            nx0 = 0.5f - 0.5f * a / o;
            nx1 = 0.5f + 0.5f * a / o;
        } else if (a <= o) {
            // Example a = 1.5, o = 2: x spans 0.125 to 0.875 and y spans -0.25 to 1.25.
            nx0 = 0.5f - 0.5f * a / o;
            nx1 = 0.5f + 0.5f * a / o;
            ny0 = 0.5f - 0.5f * a;
            ny1 = 0.5f + 0.5f * a;
        } else {
            ny0 = 0.5f - 0.5f * o;
            ny1 = 0.5f + 0.5f * o;
        }
    }
    x0 = nx0;
    x1 = nx1;
    y0 = ny0;
    y1 = ny1;
    return true;
}

void CrossfadeMath::Weights(double L, double R, double p, bool leftVisible, bool rightVisible,
                            double& leftWeight, double& rightWeight) {
    leftWeight = L;
    rightWeight = R;
    const double s = L + R;
    if (s == 0.0) return;
    // k is the larger level's share of the sum, from 0.5 to 1, and each curve passes through level
    // * k at p = 0.5. Example L = 1, R = 0.5: k = 2/3, so at p = 0.5 the left weighs 0.667 and the
    // right 0.333.
    const double k = (L > R ? L : R) / s;
    if (rightVisible)
        leftWeight = p < 0.5 ? L * (1.0 - 2.0 * p + 2.0 * p * k) : L * 2.0 * k * (1.0 - p);
    if (leftVisible)
        rightWeight = p < 0.5 ? R * 2.0 * p * k : R * (2.0 * p - 1.0 + 2.0 * k * (1.0 - p));
}
