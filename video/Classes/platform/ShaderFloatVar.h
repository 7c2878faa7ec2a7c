#pragma once
// A float uniform.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderFloatVar : public ShaderVar {
public:
    ShaderFloatVar(int location, const float* source) : ShaderVar(location), m_source(source) {}
    void Apply() override;

private:
    const float* m_source;
};
