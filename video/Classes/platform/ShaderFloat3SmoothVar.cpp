#include "platform/ShaderFloat3SmoothVar.h"

#include <GL/glew.h>

ShaderFloat3SmoothVar::ShaderFloat3SmoothVar(int location, const float* source, double rate,
                                             double damping)
    : ShaderVar(location), m_source(source) {
    for (Smoother& s : m_smoothers)
        s = Smoother(rate, damping);
}

void ShaderFloat3SmoothVar::Apply() {
    float u[kComponents];
    for (int i = kComponents - 1; i >= 0; --i) {
        if (m_source)
            m_smoothers[i].SetTarget(m_source[i]);
        u[i] = static_cast<float>(m_smoothers[i].Update());
    }
    if (glUniform3fARB)
        glUniform3fARB(m_location, u[0], u[1], u[2]);
}
