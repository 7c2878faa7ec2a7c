#include "platform/ShaderIntVar.h"

#include <GL/glew.h>

void ShaderIntVar::Apply() {
    if (glUniform1ivARB && m_source)
        glUniform1ivARB(m_location, 1, m_source);
}
