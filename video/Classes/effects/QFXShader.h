#pragma once

class ShaderProgram;

// The interface through which a builder hands an effect or transition its program.
// Threads: render thread only. Destroying it does nothing to the program.
class QFXShader {
public:
    virtual ~QFXShader() = default;
    // Here it only stores the pointer; shader effects take a copy of their own.
    virtual void SetProgram(ShaderProgram* program);

protected:
    ShaderProgram* program_ = nullptr;
};
