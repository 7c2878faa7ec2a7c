/*
 * Computes the centre crossfade's weights in a static function, which ComputeWeights feeds with
 * the live levels, position and visibility; drawing is inherited from the plain crossfade.
 */
#include "effects/QFXEffectFaderCenter.h"

#include <algorithm>

QFXEffectFaderCenter::QFXEffectFaderCenter(EffectId id, const std::u16string& name,
                                           const std::u16string& className)
    : QFXEffectFader(id, name, className) {}

void QFXEffectFaderCenter::Weights(double L, double R, double p, bool leftVisible,
                                   bool rightVisible, double& leftWeight, double& rightWeight) {
    leftWeight = L;
    rightWeight = R;
    const double S = L + R;
    // With both levels at zero, both weights stay zero and no division happens.
    if (S == 0.0) return;
    // k lies between 0.5 and 1. At L = R = 1, k is 0.5; at p = 0.375 the left weight is 0.5 × 1 +
    // 0.5 × 0.5 = 0.75 and the right is 0.5 × 0.125 × 4 = 0.25, summing to 1. At p = 0.5 each
    // weight is 0.5.
    const double k = std::max(L, R) / S;
    if (rightVisible) {
        if (p < 0.25) {
            leftWeight = L;
        } else if (p < 0.5) {
            const double t = (p - 0.25) * 4.0;
            leftWeight = (1.0 - t) * L + t * L * k;
        } else if (p < 0.75) {
            leftWeight = L * k * (1.0 - (p - 0.5) * 4.0);
        } else {
            leftWeight = 0.0;
        }
    }
    if (leftVisible) {
        if (p <= 0.25) {
            rightWeight = 0.0;
        } else if (p <= 0.5) {
            rightWeight = R * k * (p - 0.25) * 4.0;
        } else if (p <= 0.75) {
            const double t = (p - 0.5) * 4.0;
            rightWeight = (1.0 - t) * R * k + t * R;
        } else {
            rightWeight = R;
        }
    }
}

void QFXEffectFaderCenter::ComputeWeights() {
    const bool leftVisible = leftSource_ && leftSource_->GetVisible();
    const bool rightVisible = rightSource_ && rightSource_->GetVisible();
    Weights(GetLeftLevel(), GetRightLevel(), GetPosition(false), leftVisible, rightVisible,
            leftWeight_, rightWeight_);
}

QFXEffect* QFXEffectFaderCenter::Clone() {
    return FinishClone(new QFXEffectFaderCenter(id_, name_, className_));
}
