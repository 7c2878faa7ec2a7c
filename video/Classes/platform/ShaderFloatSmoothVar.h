#pragma once
// A float uniform eased toward its source through a Smoother at every Apply.
// Threads: the render thread only.

#include "platform/ShaderVar.h"
#include "platform/Smoother.h"

class ShaderFloatSmoothVar : public ShaderVar {
public:
    ShaderFloatSmoothVar(int location, const float* source, double rate, double damping)
        : ShaderVar(location), source_(source), smoother_(rate, damping) {}
    void Apply() override;

    Smoother& GetSmoother() { return smoother_; }

private:
    const float* source_;
    Smoother smoother_;
};
