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
    Smoother(double rate, double damping) : m_rate(rate), m_damping(damping) {}

    double Target() const { return m_target; }
    // A non-finite target is ignored (the previous one stays).
    void SetTarget(double target);
    double Current() const { return m_current; }
    void SetCurrent(double current) { m_current = current; }
    double Rate() const { return m_rate; }
    void SetRate(double rate) { m_rate = rate; }
    double Damping() const { return m_damping; }
    void SetDamping(double damping) { m_damping = damping; }
    double MinStep() const { return m_minStep; }
    void SetMinStep(double minStep) { m_minStep = minStep; }
    double Step() const { return m_step; }

    // Moves the current value toward the target and answers it. A current value that is not
    // finite lands on the target.
    double Update();

private:
    double m_rate = kDefaultRate;
    double m_damping = kDefaultDamping;
    double m_minStep = kDefaultMinStep;
    double m_current = 0.0;
    double m_target = 0.0;
    double m_step = 0.0;
};
