#pragma once
// One GLSL program (a vertex and a fragment shader, ARB shader objects) with a name and an
// ordered list of uniform bindings that are applied every time the program is bound.
// Threads: render thread only; every GL operation takes the process-wide GL lock, except
// SetVertexAttrib3f. The variables are not owned; the GL objects live until the context ends
// (a clone shares them).

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

class ShaderVar;

// Replaces text with the whole file (read as bytes; a regular file of at most
// DataFile::kMaxShaderBytes, opened without blocking). 0, or -1 when it cannot be read (text
// unchanged).
int ReadTextFile(const std::string& path, std::string& text);

class ShaderProgram {
public:
    explicit ShaderProgram(std::u16string name);
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    void SetVertexCode(std::string text) { vertexCode_ = std::move(text); }
    void SetFragmentCode(std::string text) { fragmentCode_ = std::move(text); }
    // 0, or -1 when the file cannot be opened (the code stays).
    int LoadVertexCodeFile(const std::string& path);
    int LoadFragmentCodeFile(const std::string& path);

    // Names the files the code came from: a failed build then first prints a line with the
    // program's name and the failing file, before the driver's log.
    void SetSourceFiles(std::string vertexFile, std::string fragmentFile) {
        vertexFile_ = std::move(vertexFile);
        fragmentFile_ = std::move(fragmentFile);
    }

    const std::string& VertexFile() const { return vertexFile_; }
    const std::string& FragmentFile() const { return fragmentFile_; }

    // Compiles both shaders and links the program; failures are printed and leave the failing
    // handles 0. Does nothing without GLSL.
    void Build();
    // Makes the program current (when GLSL is usable) and applies every variable in order.
    void Bind();
    void Unbind();

    void AddVariable(ShaderVar* var) { variables_.push_back(var); }

    // -1 without GLSL.
    int GetUniformLocation(const char* name);
    int GetAttribLocation(const char* name);
    void SetUniform1f(int location, float v);
    void SetUniform3f(int location, float x, float y, float z);
    void SetUniform1i(int location, int v);
    void SetVertexAttrib3f(int index, float x, float y, float z);

    // A program sharing this one's GL objects, name, code and status, with no variables.
    std::unique_ptr<ShaderProgram> Clone() const;

    const std::u16string& Name() const { return name_; }
    const std::string& VertexCode() const { return vertexCode_; }
    const std::string& FragmentCode() const { return fragmentCode_; }
    GLhandleARB ProgramHandle() const { return program_; }
    GLhandleARB VertexHandle() const { return vertex_; }
    GLhandleARB FragmentHandle() const { return fragment_; }
    int Status() const { return status_; }
    bool IsClone() const { return clone_; }
    const std::vector<ShaderVar*>& Variables() const { return variables_; }

private:
    // Compiles one shader; 0 (and the failure printed with errorText) when it does not compile.
    GLhandleARB Compile(GLenum kind, const std::string& code, const char* errorText,
                        const std::string& file);
    // The line naming the program and its file(s), when files were named.
    void PrintOrigin(const std::string& what) const;

    std::string vertexCode_;
    std::string fragmentCode_;
    std::u16string name_;
    std::string vertexFile_;
    std::string fragmentFile_;
    GLhandleARB program_ = 0;
    GLhandleARB vertex_ = 0;
    GLhandleARB fragment_ = 0;
    int status_ = 0;
    std::vector<ShaderVar*> variables_;
    bool clone_ = false;
};
