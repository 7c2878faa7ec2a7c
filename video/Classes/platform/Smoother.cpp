/*
 * Eases current_ toward target_. The step jumps up to match a large gap and otherwise decays by
 * damping toward minStep_. Results near 0 or 1 snap to the end.
 */
#include "platform/Smoother.h"

#include <algorithm>
#include <cmath>

void Smoother::SetTarget(double target) {
    if (std::isfinite(target)) target_ = target;
}

double Smoother::Update() {
    if (!std::isfinite(current_)) {
        // A NaN would otherwise stick for good: every blend with it is NaN again.
        current_ = target_;
    } else if (target_ != current_) {
        // With rate 5, a gap of 0.1 gives x 0.5, and a gap of 0.3 caps at 1, which jumps straight
        // to the target.
        const double x = std::min(std::fabs(target_ - current_) * rate_, 1.0);
        if (x > step_)
            step_ = x;
        else if (step_ > minStep_)
            step_ = (step_ - minStep_) * damping_ + minStep_;
        else
            step_ = minStep_;
        current_ = step_ * target_ + (1.0 - step_) * current_;
    }
    if (current_ < kSnap) current_ = 0.0;
    if (current_ > 1.0 - kSnap) current_ = 1.0;
    return current_;
}
