#include "platform/ShaderFloatSmoothVar.h"

#include <GL/glew.h>

void ShaderFloatSmoothVar::Apply() {
    if (m_source)
        m_smoother.SetTarget(*m_source);
    const float value = static_cast<float>(m_smoother.Update());
    if (glUniform1fARB)
        glUniform1fARB(m_location, value);
}
