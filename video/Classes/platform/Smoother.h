#pragma once
// Eases one value in [0, 1] toward a target, once per frame.
// Threads: the render thread that owns the effect; no lock.

class Smoother {
public:
    static constexpr double kDefaultRate = 5.0;
    static constexpr double kDefaultDamping = 0.95;
    static constexpr double kDefaultMinStep = 0.1;
    // Results closer than this to 0 or 1 snap to it.
    static constexpr double kSnap = 0.001;

    Smoother() = default;
    Smoother(double rate, double damping) : rate_(rate), damping_(damping) {}

    double Target() const { return target_; }
    // A non-finite target is ignored (the previous one stays).
    void SetTarget(double target);
    double Current() const { return current_; }
    void SetCurrent(double current) { current_ = current; }
    double Rate() const { return rate_; }
    void SetRate(double rate) { rate_ = rate; }
    double Damping() const { return damping_; }
    void SetDamping(double damping) { damping_ = damping; }
    double MinStep() const { return minStep_; }
    void SetMinStep(double minStep) { minStep_ = minStep; }
    double Step() const { return step_; }

    // Moves the current value toward the target and answers it. A current value that is not
    // finite lands on the target.
    double Update();

private:
    double rate_ = kDefaultRate;
    double damping_ = kDefaultDamping;
    double minStep_ = kDefaultMinStep;
    double current_ = 0.0;
    double target_ = 0.0;
    double step_ = 0.0;
};
