#include "engine/FrameRateCounter.h"

bool FrameRateCounter::Count(double t, double& rate) {
    ++m_frames;
    const double elapsed = t - m_last;
    if (!(elapsed > kReportAfterSeconds))
        return false;
    rate = m_frames / elapsed;
    m_frames = 0;
    m_last = t;
    return true;
}
