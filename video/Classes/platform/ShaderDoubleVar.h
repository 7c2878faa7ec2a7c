#pragma once
// A double sent as a float uniform, never smoothed.
// Threads: the render thread only.

#include "platform/ShaderVar.h"

class ShaderDoubleVar : public ShaderVar {
public:
    ShaderDoubleVar(int location, const double* source) : ShaderVar(location), source_(source) {}
    void Apply() override;

private:
    const double* source_;
};
