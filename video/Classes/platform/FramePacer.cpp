/*
 * Static rules turn a refresh rate or a frame rate into a period, and a period into a wait; an
 * instance only times a frame with its injected clock.
 */
#include "platform/FramePacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

double FramePacer::EffectiveRefresh(double refreshHz) {
    // !(x > 1.0) also catches NaN, which fails every comparison.
    if (!(refreshHz > 1.0) || !std::isfinite(refreshHz)) return kDefaultRefreshHz;
    return refreshHz;
}

int FramePacer::PeriodForRefresh(double refreshHz) {
    return std::max(1, static_cast<int>(1000.0 / EffectiveRefresh(refreshHz)));
}

int FramePacer::PeriodForRate(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return PeriodForRefresh(0.0);
    return std::max(1, static_cast<int>(std::min(1000.0 / fps, 1e9)));
}

FramePacer::Wait FramePacer::WaitAfter(bool vsync, int periodMs, int64_t elapsedMs) {
    const int64_t period = std::max(1, periodMs);
    const int64_t elapsed = std::max<int64_t>(0, elapsedMs);
    if (vsync) {
        // For example, with period 16 and elapsed 20: 16 - 4 = 12, less the 5 ms margin gives 7.
        // With elapsed 14 the wait is 2, below the margin, so it is kept.
        int64_t wait = period - elapsed % period;
        if (wait >= kVsyncMarginMs) wait -= kVsyncMarginMs;
        return {wait == 0 ? 1 : static_cast<int>(wait), true};
    }
    const int64_t wait = period - elapsed;
    if (wait > 0) return {static_cast<int>(wait), true};
    return {kLateFrameSleepMs, false};
}

FramePacer::FramePacer(Clock clock) : clock_(std::move(clock)) {}

void FramePacer::FrameStart() { start_ = clock_(); }

int64_t FramePacer::Elapsed() const { return clock_() - start_; }
