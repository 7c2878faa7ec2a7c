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

    Smoother& GetSmoother(int component) { return m_smoothers[component]; }

private:
    const float* m_source;
    std::array<Smoother, kComponents> m_smoothers;
};
