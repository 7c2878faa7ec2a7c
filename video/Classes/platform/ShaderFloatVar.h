#pragma once
// A float uniform.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloatVar : public ShaderVar {
public:
    ShaderFloatVar(int location, const float* source) : ShaderVar(location), source_(source) {}
    void Apply() override;

private:
    const float* source_;
};
