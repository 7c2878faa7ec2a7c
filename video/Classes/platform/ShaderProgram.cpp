/*
 * Holds vertex and fragment GLSL source, set as strings or read from files, and Build turns it
 * into one linked ARB program object. Build compiles the vertex shader, then the fragment shader,
 * then links. Any failure prints the origin line and the driver's log, deletes the objects made so
 * far and zeroes their handles. Bind makes the program current and then calls each listed
 * ShaderVar's Apply, so every variable uploads to this program. The uniform setters make the
 * program current only for their call and leave program 0 current. Clone copies handles, not GL
 * objects, so a clone and its original share one program.
 */
#include "platform/ShaderProgram.h"

#include "platform/DataFile.h"
#include "platform/GLCaps.h"
#include "platform/GLErrors.h"
#include "platform/GlobalGLMutex.h"
#include "platform/ShaderVar.h"
#include "platform/UtfConversion.h"

#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// Prints a shader object's info log (ARB object queries) when it has more than a terminator.
void PrintShaderLog(GLhandleARB handle) {
    // Nothing is printed without a handle or without GLSL.
    if (handle == 0 || !GLCaps::GLSLUsable()) return;
    MutexLock gl(*GlobalGLMutex());
    GLint length = 0;
    glGetObjectParameterivARB(handle, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // A length of 1 is only the terminator, so an empty log prints nothing.
    if (length <= 1) return;
    // The extra zeroed byte keeps the text terminated even if the driver fills all length bytes.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetInfoLogARB(handle, length, &written, log.data());
    std::printf("Shader InfoLog (%d):\n%s\n", length, log.data());
}

// Same as PrintShaderLog, but uses the core program-log queries.
void PrintProgramLog(GLhandleARB handle) {
    if (handle == 0 || !GLCaps::GLSLUsable()) return;
    MutexLock gl(*GlobalGLMutex());
    GLint length = 0;
    glGetProgramiv(handle, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return;
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(handle, length, &written, log.data());
    std::printf("Program InfoLog (%d):\n%s\n", length, log.data());
}

}  // namespace

// The reason DataFile::Read gives for a failure is dropped; callers see only 0 or -1.
int ReadTextFile(const std::string& path, std::string& text) {
    std::string why;
    return DataFile::Read(path, DataFile::kMaxShaderBytes, text, why) ? 0 : -1;
}

ShaderProgram::ShaderProgram(std::u16string name) : name_(std::move(name)) {}

int ShaderProgram::LoadVertexCodeFile(const std::string& path) {
    return ReadTextFile(path, vertexCode_);
}

int ShaderProgram::LoadFragmentCodeFile(const std::string& path) {
    return ReadTextFile(path, fragmentCode_);
}

void ShaderProgram::PrintOrigin(const std::string& what) const {
    // Programs built from strings print no origin line, only the error text and the driver's log.
    if (vertexFile_.empty() && fragmentFile_.empty()) return;
    std::string name("?");
    try {
        name = WStringToUtf8(name_);
    } catch (const std::exception&) {
        // A name that is not valid UTF-16 stays "?".
    }
    std::printf("Shader \"%s\": %s\n", name.c_str(), what.c_str());
}

GLhandleARB ShaderProgram::Compile(GLenum kind, const std::string& code, const char* errorText,
                                   const std::string& file) {
    GLhandleARB shader = glCreateShaderObjectARB(kind);
    // One string up to its terminator, as GL would read it.
    const GLcharARB* source = code.c_str();
    glShaderSourceARB(shader, 1, &source, nullptr);
    glCompileShaderARB(shader);
    ReportGLError();
    GLint status = 0;
    glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &status);
    // Holds the latest compile result; a build that reaches linking overwrites it with the link
    // status.
    status_ = status;
    // A failed shader is deleted here, so callers get 0 and never a handle to a dead object.
    if (status == 0) {
        PrintOrigin(file + " does not compile");
        std::printf("%s", errorText);
        PrintShaderLog(shader);
        glDeleteObjectARB(shader);
        return 0;
    }
    return shader;
}

void ShaderProgram::Build() {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable()) return;
    // Empty vertex code stops the build before any GL object is made; fragment_ and program_ keep
    // what they held.
    if (vertexCode_.empty()) {
        PrintOrigin(vertexFile_ + " is empty");
        std::printf("Empty Code Error:");
        PrintShaderLog(vertex_);
        vertex_ = 0;
        return;
    }
    vertex_ = Compile(GL_VERTEX_SHADER_ARB, vertexCode_, "Vertex Code Error:", vertexFile_);
    // A failed vertex compile stops before the fragment shader, so fragment_ keeps its earlier
    // value.
    if (vertex_ == 0) return;
    fragment_ =
        Compile(GL_FRAGMENT_SHADER_ARB, fragmentCode_, "Fragment Code Error:", fragmentFile_);
    // The compiled vertex shader is deleted too, so a failed fragment compile leaves no shader
    // alive.
    if (fragment_ == 0) {
        glDeleteObjectARB(vertex_);
        vertex_ = 0;
        return;
    }
    // Both shaders stay attached and their handles are kept after a successful link.
    program_ = glCreateProgramObjectARB();
    glAttachObjectARB(program_, vertex_);
    glAttachObjectARB(program_, fragment_);
    glLinkProgramARB(program_);
    ReportGLError();
    GLint status = 0;
    glGetObjectParameterivARB(program_, GL_OBJECT_LINK_STATUS_ARB, &status);
    status_ = status;
    // Validating an unlinked program replaces its link log (Mesa), so validate only a
    // linked one.
    if (status != 0) glValidateProgramARB(program_);
    // On a failed link all three objects are deleted and zeroed, so a later Bind makes program 0
    // current.
    if (status == 0) {
        PrintOrigin(vertexFile_ + " and " + fragmentFile_ + " do not link");
        PrintProgramLog(program_);
        glDeleteObjectARB(vertex_);
        glDeleteObjectARB(fragment_);
        vertex_ = 0;
        fragment_ = 0;
        glDeleteProgram(program_);
        program_ = 0;
    }
}

// The lock covers the Apply calls too, so every uniform uploads while this program is current.
void ShaderProgram::Bind() {
    MutexLock gl(*GlobalGLMutex());
    if (GLCaps::GLSLUsable()) glUseProgramObjectARB(program_);
    // Null entries are skipped; uploads run in the order AddVariable was called.
    for (ShaderVar* var : variables_) {
        if (var) var->Apply();
    }
}

void ShaderProgram::Unbind() {
    MutexLock gl(*GlobalGLMutex());
    if (GLCaps::GLSLUsable()) glUseProgramObjectARB(0);
}

// Gives -1 for a null name, and also when the name is not an active uniform of the linked program.
int ShaderProgram::GetUniformLocation(const char* name) {
    if (!GLCaps::GLSLUsable() || !name) return -1;
    MutexLock gl(*GlobalGLMutex());
    // The program is current only for the query; afterwards program 0 is current, whatever was
    // current before.
    glUseProgramObjectARB(program_);
    const int location = glGetUniformLocationARB(program_, name);
    glUseProgramObjectARB(0);
    return location;
}

int ShaderProgram::GetAttribLocation(const char* name) {
    if (!GLCaps::GLSLUsable() || !name) return -1;
    MutexLock gl(*GlobalGLMutex());
    glUseProgramObjectARB(program_);
    const int location = glGetAttribLocationARB(program_, name);
    glUseProgramObjectARB(0);
    return location;
}

// Calling this between Bind and drawing leaves program 0 current, which undoes the Bind.
void ShaderProgram::SetUniform1f(int location, float v) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable()) return;
    glUseProgramObjectARB(program_);
    glUniform1fARB(location, v);
    glUseProgramObjectARB(0);
}

void ShaderProgram::SetUniform3f(int location, float x, float y, float z) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable()) return;
    glUseProgramObjectARB(program_);
    glUniform3fARB(location, x, y, z);
    glUseProgramObjectARB(0);
}

void ShaderProgram::SetUniform1i(int location, int v) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable()) return;
    glUseProgramObjectARB(program_);
    glUniform1iARB(location, v);
    glUseProgramObjectARB(0);
}

// Takes no lock and does not touch the current program: this call sets context state, not program
// state.
void ShaderProgram::SetVertexAttrib3f(int index, float x, float y, float z) {
    if (GLCaps::GLSLUsable()) glVertexAttrib3fARB(static_cast<GLuint>(index), x, y, z);
}

// The copy gets no variables, so binding it uploads nothing until variables are added.
std::unique_ptr<ShaderProgram> ShaderProgram::Clone() const {
    auto copy = std::make_unique<ShaderProgram>(name_);
    copy->vertexCode_ = vertexCode_;
    copy->fragmentCode_ = fragmentCode_;
    copy->vertexFile_ = vertexFile_;
    copy->fragmentFile_ = fragmentFile_;
    copy->status_ = status_;
    copy->program_ = program_;
    copy->vertex_ = vertex_;
    copy->fragment_ = fragment_;
    copy->clone_ = true;
    return copy;
}
