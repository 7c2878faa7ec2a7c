#include "platform/ShaderFloat4Var.h"

#include <GL/glew.h>

void ShaderFloat4Var::Apply() {
    if (glUniform4fvARB && m_source)
        glUniform4fvARB(m_location, 1, m_source);
}
