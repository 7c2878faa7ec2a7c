/*
 * Turns raw host values into a [0, 1] reading that keeps the last good one.
 */
#include "effects/HostUnitValue.h"

#include <cmath>
#include <cstring>

HostUnitValue::HostUnitValue(double initial) : last_(0.0) { Accept(initial); }

double HostUnitValue::Read(const double* p) {
    if (!p) return last_;
    double v;
    std::memcpy(&v, p, sizeof v);  // the block stores doubles at 4-byte alignment
    return Accept(v);
}

double HostUnitValue::Accept(double v) {
    // With a last value of 0.4, NaN answers 0.4, and 1.3 stores and answers 1.0.
    if (!std::isfinite(v)) return last_;
    last_ = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    return last_;
}
