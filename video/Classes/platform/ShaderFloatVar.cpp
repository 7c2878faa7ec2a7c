#include "platform/ShaderFloatVar.h"

#include <GL/glew.h>

void ShaderFloatVar::Apply() {
    if (glUniform1fvARB && m_source)
        glUniform1fvARB(m_location, 1, m_source);
}
