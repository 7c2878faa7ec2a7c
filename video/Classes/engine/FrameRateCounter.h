#pragma once
// Counts drawn frames and answers a rate once more than a second has passed since the last
// report: the frames counted since then, this one included, divided by the seconds elapsed.
// Threads: the render thread only.

class FrameRateCounter {
public:
    static constexpr double kReportAfterSeconds = 1.0;

    // Counts one frame at time t (seconds since the first frame); true with `rate` set when a
    // report is due.
    bool Count(double t, double& rate);

private:
    int frames_ = 0;
    double last_ = 0.0;
};
