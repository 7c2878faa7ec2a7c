#pragma once
// One uniform of a ShaderProgram bound to a value that lives elsewhere; ShaderProgram::Bind
// applies every listed variable with the program current. Variables are owned by whoever makes
// them, not by the program that lists them.
// Threads: the render thread only (Apply issues GL); the source is read without a lock.

class ShaderVar {
public:
    explicit ShaderVar(int location) : location_(location) {}
    virtual ~ShaderVar() = default;
    ShaderVar(const ShaderVar&) = delete;
    ShaderVar& operator=(const ShaderVar&) = delete;

    // Reads the source and uploads it to the location of the current program.
    virtual void Apply() = 0;

    int Location() const { return location_; }

protected:
    int location_;
};
