#pragma once
// A four-float uniform; the source points at four floats.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloat4Var : public ShaderVar {
public:
    ShaderFloat4Var(int location, const float* source) : ShaderVar(location), source_(source) {}
    void Apply() override;

private:
    const float* source_;
};
