#pragma once
// A three-float uniform; the source points at three floats.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloat3Var : public ShaderVar {
public:
    ShaderFloat3Var(int location, const float* source) : ShaderVar(location), m_source(source) {}
    void Apply() override;

private:
    const float* m_source;
};
