#pragma once
// A float uniform eased toward its source through a Smoother at every Apply.
// Threads: the render thread only.

#include "platform/ShaderVar.h"
#include "platform/Smoother.h"

class ShaderFloatSmoothVar : public ShaderVar {
public:
    ShaderFloatSmoothVar(int location, const float* source, double rate, double damping)
        : ShaderVar(location), m_source(source), m_smoother(rate, damping) {}
    void Apply() override;

    Smoother& GetSmoother() { return m_smoother; }

private:
    const float* m_source;
    Smoother m_smoother;
};
