#include "platform/RenderTargetPair.h"

#include "platform/RenderTargetFBO.h"

#include <GL/glew.h>

void RenderTargetPair::Create(int edge) {
    for (RenderTargetFBO** slot : {&m_first, &m_second}) {
        if (!*slot)
            *slot = new RenderTargetFBO;
        (*slot)->Create(edge, false);
    }
}

void RenderTargetPair::Destroy() {
    // The same target in both slots is deleted once.
    if (m_second == m_first)
        m_second = nullptr;
    delete m_first;
    delete m_second;
    m_first = nullptr;
    m_second = nullptr;
}

void RenderTargetPair::Clear() {
    for (RenderTargetFBO* target : {m_first, m_second}) {
        if (target && target->Begin()) {
            glClear(GL_COLOR_BUFFER_BIT);
            target->End();
        }
    }
}
