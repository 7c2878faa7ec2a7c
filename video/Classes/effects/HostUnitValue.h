#pragma once

// A value in [0, 1] read live from the host's block (cross-fader, up-fader, effect value).
// The host is another process: a value outside [0, 1] is clamped, a non-finite one keeps the
// last finite value seen. Render thread only; no lock (each owner keeps its own instance).
class HostUnitValue {
public:
    explicit HostUnitValue(double initial = 1.0);

    // Reads the double behind p (no alignment assumed); null answers the last value unchanged.
    double Read(const double* p);
    // Takes a value already read; answers what the reader should use.
    double Accept(double v);
    double Last() const { return last_; }

private:
    double last_;
};
