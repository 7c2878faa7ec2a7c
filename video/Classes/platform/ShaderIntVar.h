#pragma once
// A 32-bit integer uniform.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

#include <cstdint>

class ShaderIntVar : public ShaderVar {
public:
    ShaderIntVar(int location, const int32_t* source) : ShaderVar(location), source_(source) {}
    void Apply() override;

private:
    const int32_t* source_;
};
