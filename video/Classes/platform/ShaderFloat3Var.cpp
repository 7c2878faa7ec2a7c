#include "platform/ShaderFloat3Var.h"

#include <GL/glew.h>

void ShaderFloat3Var::Apply() {
    if (glUniform3fvARB && m_source)
        glUniform3fvARB(m_location, 1, m_source);
}
