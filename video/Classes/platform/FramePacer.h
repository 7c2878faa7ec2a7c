#pragma once
// Frame pacing of a render thread: the frame period from the monitor's refresh or a fixed rate,
// and how long to wait after a frame before the swap. The clock is injected so the rules can be
// checked without a real display.
// Threads: one FramePacer belongs to one render thread; the static rules are pure.

#include <cstdint>
#include <functional>

class FramePacer {
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;

    // Refresh assumed when the monitor's cannot be read, or reads 0 or 1 (the display default).
    static constexpr double kDefaultRefreshHz = 60.0;
    // With vsync, the wait ends this much early so the swap lands before the next refresh.
    static constexpr int kVsyncMarginMs = 5;
    // A late frame at a fixed rate sleeps this long before the swap.
    static constexpr int kLateFrameSleepMs = 2;

    struct Wait {
        int ms;              // how long to wait before the swap
        bool interruptible;  // true: a wake or stop of the render task cuts it short
        bool operator==(const Wait&) const = default;
    };

    // The refresh rule: 0, 1, negative or unreadable (NaN) rates count as 60 Hz.
    static double EffectiveRefresh(double refreshHz);
    // trunc(1000 / refresh), never below 1 ms (a refresh above 1000 Hz would give 0).
    static int PeriodForRefresh(double refreshHz);
    // trunc(1000 / frames per second), never below 1 ms; `fps` must be positive.
    static int PeriodForRate(double fps);
    // The wait after a frame that took `elapsedMs`.
    // vsync: period - (elapsed mod period), less the margin when at least the margin, 1 when 0.
    // fixed rate: period - elapsed when positive, else a plain sleep of kLateFrameSleepMs.
    static Wait WaitAfter(bool vsync, int periodMs, int64_t elapsedMs);

    explicit FramePacer(Clock clock);
    // Marks the start of a frame.
    void FrameStart();
    // Milliseconds since FrameStart.
    int64_t Elapsed() const;
    // The wait for the frame started last.
    Wait FrameDone(bool vsync, int periodMs) const { return WaitAfter(vsync, periodMs, Elapsed()); }

private:
    Clock clock_;
    int64_t start_ = 0;
};
