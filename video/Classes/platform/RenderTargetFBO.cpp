#include "platform/RenderTargetFBO.h"

#include "platform/GLCaps.h"
#include "platform/GLErrors.h"
#include "platform/GlobalGLMutex.h"

namespace {

constexpr size_t kBytesPerPixel = 4;

GLuint MakeTargetTexture(int edge) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, edge, edge, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return name;
}

}  // namespace

RenderTargetFBO::RenderTargetFBO() = default;

RenderTargetFBO::~RenderTargetFBO() {
    if (GLCaps::HasCurrentContext())
        DeleteObjects();
}

GLuint RenderTargetFBO::ReadTextureName() const {
    if (!m_double)
        return m_textures[0];
    return m_front ? m_textures[0] : m_textures[1];
}

GLuint RenderTargetFBO::OtherTextureName() const {
    if (!m_double)
        return 0;
    return m_front ? m_textures[1] : m_textures[0];
}

GLuint RenderTargetFBO::DrawTextureName() const {
    if (!m_double)
        return m_textures[0];
    return m_front ? m_textures[1] : m_textures[0];
}

void RenderTargetFBO::DeleteObjects() {
    MutexLock own(m_lock);
    if (m_framebuffer == 0 && m_textures[0] == 0 && m_textures[1] == 0) {
        m_created = false;
        return;
    }
    if (m_framebuffer != 0) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffersEXT(1, &m_framebuffer);
        m_framebuffer = 0;
    }
    for (GLuint& tex : m_textures) {
        if (tex != 0)
            glDeleteTextures(1, &tex);
        tex = 0;
    }
    m_created = false;
}

void RenderTargetFBO::Create(int edge, bool isDouble) {
    if (m_created && edge == m_edge)
        return;
    MutexLock gl(*GlobalGLMutex());
    MutexLock own(m_lock);
    DeleteObjects();
    if (!GLCaps::HasFramebufferObject())
        return;
    m_edge = edge;
    m_double = isDouble;
    m_front = true;
    if (edge <= 0)
        return;

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glGenFramebuffersEXT(1, &m_framebuffer);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_framebuffer);
    m_textures[0] = MakeTargetTexture(edge);
    if (isDouble)
        m_textures[1] = MakeTargetTexture(edge);
    glBindTexture(GL_TEXTURE_2D, 0);

    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                              m_textures[0], 0);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
        m_created = true;
        glClear(GL_COLOR_BUFFER_BIT);
        if (isDouble) {
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                      m_textures[1], 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (!m_created)
        DeleteObjects();  // an incomplete framebuffer is of no use to anyone
}

bool RenderTargetFBO::Begin() {
    if (!m_created)
        return false;
    m_lock.Lock();  // released by End
    glDisable(GL_TEXTURE_2D);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_framebuffer);
    if (m_double)
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                  DrawTextureName(), 0);
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, m_edge, m_edge);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    return true;
}

void RenderTargetFBO::End() {
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (m_double) {
        MutexLock own(m_lock);
        m_front = !m_front;
    }
    m_lock.Unlock();  // taken by Begin
}

void RenderTargetFBO::BindTexture() {
    m_lock.Lock();  // released by UnbindTexture
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, ReadTextureName());
}

void RenderTargetFBO::UnbindTexture() {
    glDisable(GL_TEXTURE_2D);
    m_lock.Unlock();
}

void RenderTargetFBO::BindOtherTexture() {
    m_lock.Lock();  // released by UnbindOtherTexture
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_double ? OtherTextureName() : m_textures[0]);
}

void RenderTargetFBO::UnbindOtherTexture() {
    glDisable(GL_TEXTURE_2D);
    m_lock.Unlock();
}

void RenderTargetFBO::SwapTextures() {
    if (!m_double)
        return;
    MutexLock own(m_lock);
    m_front = !m_front;
}

bool RenderTargetFBO::ReadPixels(void* buffer, size_t bytes) {
    const size_t edge = m_edge > 0 ? static_cast<size_t>(m_edge) : 0;
    if (!buffer || bytes < edge * edge * kBytesPerPixel)
        return false;
    MutexLock own(m_lock);
    // Not created, the read would come from the window's framebuffer instead.
    if (!m_created)
        return false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    // The pack state decides how many bytes land in the buffer: use the tight default.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ClearGLErrors();  // an earlier error must not fail this read
    glReadPixels(0, 0, m_edge, m_edge, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    const GLenum err = glGetError();
    glPopClientAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return err == GL_NO_ERROR;
}
