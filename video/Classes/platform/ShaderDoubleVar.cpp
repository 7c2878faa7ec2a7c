#include "platform/ShaderDoubleVar.h"

#include <GL/glew.h>

void ShaderDoubleVar::Apply() {
    if (glUniform1fARB && m_source)
        glUniform1fARB(m_location, static_cast<float>(*m_source));
}
