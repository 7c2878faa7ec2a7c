#pragma once
// A four-float uniform; the source points at four floats.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloat4Var : public ShaderVar {
public:
    ShaderFloat4Var(int location, const float* source) : ShaderVar(location), m_source(source) {}
    void Apply() override;

private:
    const float* m_source;
};
