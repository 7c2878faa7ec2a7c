#pragma once
// A three-float uniform; the source points at three floats.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloat3Var : public ShaderVar {
public:
    ShaderFloat3Var(int location, const float* source) : ShaderVar(location), source_(source) {}
    void Apply() override;

private:
    const float* source_;
};
