#pragma once
// A 4-float uniform, each component eased toward its source through its own Smoother.
// Threads: the render thread only.

#include "platform/ShaderVar.h"
#include "platform/Smoother.h"

#include <array>

class ShaderFloat4SmoothVar : public ShaderVar {
public:
    static constexpr int kComponents = 4;

    ShaderFloat4SmoothVar(int location, const float* source, double rate, double damping);
    void Apply() override;

    Smoother& GetSmoother(int component) { return smoothers_[component]; }

private:
    const float* source_;
    std::array<Smoother, kComponents> smoothers_;
};
