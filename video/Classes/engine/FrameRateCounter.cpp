/*
 * Counts one frame; past one second since the last report, answers frames per elapsed second.
 */
#include "engine/FrameRateCounter.h"

bool FrameRateCounter::Count(double t, double& rate) {
    ++frames_;
    const double elapsed = t - last_;
    if (!(elapsed > kReportAfterSeconds)) return false;
    rate = frames_ / elapsed;
    frames_ = 0;
    last_ = t;
    return true;
}
