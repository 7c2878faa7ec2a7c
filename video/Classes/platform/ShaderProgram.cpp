#include "platform/ShaderProgram.h"

#include "platform/GLCaps.h"
#include "platform/GLErrors.h"
#include "platform/GlobalGLMutex.h"
#include "platform/ShaderVar.h"
#include "platform/UtfConversion.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Prints a shader object's info log (ARB object queries) when it has more than a terminator.
void PrintShaderLog(GLhandleARB handle) {
    if (handle == 0 || !GLCaps::GLSLUsable())
        return;
    MutexLock gl(*GlobalGLMutex());
    GLint length = 0;
    glGetObjectParameterivARB(handle, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1)
        return;
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetInfoLogARB(handle, length, &written, log.data());
    std::printf("Shader InfoLog (%d):\n%s\n", length, log.data());
}

void PrintProgramLog(GLhandleARB handle) {
    if (handle == 0 || !GLCaps::GLSLUsable())
        return;
    MutexLock gl(*GlobalGLMutex());
    GLint length = 0;
    glGetProgramiv(handle, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return;
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(handle, length, &written, log.data());
    std::printf("Program InfoLog (%d):\n%s\n", length, log.data());
}

}  // namespace

int ReadTextFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return -1;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return 0;
}

ShaderProgram::ShaderProgram(std::u16string name) : m_name(std::move(name)) {}

int ShaderProgram::LoadVertexCodeFile(const std::string& path) {
    return ReadTextFile(path, m_vertexCode);
}

int ShaderProgram::LoadFragmentCodeFile(const std::string& path) {
    return ReadTextFile(path, m_fragmentCode);
}

void ShaderProgram::PrintOrigin(const std::string& what) const {
    if (m_vertexFile.empty() && m_fragmentFile.empty())
        return;
    std::string name;
    try {
        name = WStringToUtf8(m_name);
    } catch (const std::exception&) {
        name = "?";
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
    m_status = status;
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
    if (!GLCaps::GLSLUsable())
        return;
    if (m_vertexCode.empty()) {
        PrintOrigin(m_vertexFile + " is empty");
        std::printf("Empty Code Error:");
        PrintShaderLog(m_vertex);
        m_vertex = 0;
        return;
    }
    m_vertex = Compile(GL_VERTEX_SHADER_ARB, m_vertexCode, "Vertex Code Error:", m_vertexFile);
    if (m_vertex == 0)
        return;
    m_fragment = Compile(GL_FRAGMENT_SHADER_ARB, m_fragmentCode, "Fragment Code Error:", m_fragmentFile);
    if (m_fragment == 0) {
        glDeleteObjectARB(m_vertex);
        m_vertex = 0;
        return;
    }
    m_program = glCreateProgramObjectARB();
    glAttachObjectARB(m_program, m_vertex);
    glAttachObjectARB(m_program, m_fragment);
    glLinkProgramARB(m_program);
    ReportGLError();
    GLint status = 0;
    glGetObjectParameterivARB(m_program, GL_OBJECT_LINK_STATUS_ARB, &status);
    m_status = status;
    // Validating an unlinked program replaces its link log (Mesa), so validate only a
    // linked one.
    if (status != 0)
        glValidateProgramARB(m_program);
    if (status == 0) {
        PrintOrigin(m_vertexFile + " and " + m_fragmentFile + " do not link");
        PrintProgramLog(m_program);
        glDeleteObjectARB(m_vertex);
        glDeleteObjectARB(m_fragment);
        m_vertex = 0;
        m_fragment = 0;
        glDeleteProgram(m_program);
        m_program = 0;
    }
}

void ShaderProgram::Bind() {
    MutexLock gl(*GlobalGLMutex());
    if (GLCaps::GLSLUsable())
        glUseProgramObjectARB(m_program);
    for (ShaderVar* var : m_variables) {
        if (var)
            var->Apply();
    }
}

void ShaderProgram::Unbind() {
    MutexLock gl(*GlobalGLMutex());
    if (GLCaps::GLSLUsable())
        glUseProgramObjectARB(0);
}

int ShaderProgram::GetUniformLocation(const char* name) {
    if (!GLCaps::GLSLUsable() || !name)
        return -1;
    MutexLock gl(*GlobalGLMutex());
    glUseProgramObjectARB(m_program);
    const int location = glGetUniformLocationARB(m_program, name);
    glUseProgramObjectARB(0);
    return location;
}

int ShaderProgram::GetAttribLocation(const char* name) {
    if (!GLCaps::GLSLUsable() || !name)
        return -1;
    MutexLock gl(*GlobalGLMutex());
    glUseProgramObjectARB(m_program);
    const int location = glGetAttribLocationARB(m_program, name);
    glUseProgramObjectARB(0);
    return location;
}

void ShaderProgram::SetUniform1f(int location, float v) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable())
        return;
    glUseProgramObjectARB(m_program);
    glUniform1fARB(location, v);
    glUseProgramObjectARB(0);
}

void ShaderProgram::SetUniform3f(int location, float x, float y, float z) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable())
        return;
    glUseProgramObjectARB(m_program);
    glUniform3fARB(location, x, y, z);
    glUseProgramObjectARB(0);
}

void ShaderProgram::SetUniform1i(int location, int v) {
    MutexLock gl(*GlobalGLMutex());
    if (!GLCaps::GLSLUsable())
        return;
    glUseProgramObjectARB(m_program);
    glUniform1iARB(location, v);
    glUseProgramObjectARB(0);
}

void ShaderProgram::SetVertexAttrib3f(int index, float x, float y, float z) {
    if (GLCaps::GLSLUsable())
        glVertexAttrib3fARB(static_cast<GLuint>(index), x, y, z);
}

std::unique_ptr<ShaderProgram> ShaderProgram::Clone() const {
    auto copy = std::make_unique<ShaderProgram>(m_name);
    copy->m_vertexCode = m_vertexCode;
    copy->m_fragmentCode = m_fragmentCode;
    copy->m_vertexFile = m_vertexFile;
    copy->m_fragmentFile = m_fragmentFile;
    copy->m_status = m_status;
    copy->m_program = m_program;
    copy->m_vertex = m_vertex;
    copy->m_fragment = m_fragment;
    copy->m_clone = true;
    return copy;
}
