/*
 * Manages a square framebuffer object with one texture, or two that swap roles after each pass.
 * Create builds the objects under the global GL lock and then lock_. Begin and End bracket a pass,
 * holding lock_ from one to the other and restoring viewport and matrices; End also flips front_
 * on a double target. BindTexture and BindOtherTexture hold lock_ until their Unbind. With front_
 * true, textures_[0] is read and textures_[1] drawn, so after End the texture just drawn becomes
 * the read one.
 */
#include "platform/RenderTargetFBO.h"

#include "platform/GLCaps.h"
#include "platform/GLErrors.h"
#include "platform/GlobalGLMutex.h"

namespace {

// RGBA bytes per pixel, used by the size check in ReadPixels.
constexpr size_t kBytesPerPixel = 4;

GLuint MakeTargetTexture(int edge) {
    // The texture is allocated with a null data pointer, so its contents are undefined until
    // Create clears it; it is left bound, and Create unbinds it.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With clamp to border, samples outside 0..1 take the border colour instead of repeating or
    // stretching the edge texels.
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
    if (GLCaps::HasCurrentContext()) DeleteObjects();
}

GLuint RenderTargetFBO::ReadTextureName() const {
    if (!double_) return textures_[0];
    return front_ ? textures_[0] : textures_[1];
}

GLuint RenderTargetFBO::OtherTextureName() const {
    if (!double_) return 0;
    return front_ ? textures_[1] : textures_[0];
}

GLuint RenderTargetFBO::DrawTextureName() const {
    if (!double_) return textures_[0];
    return front_ ? textures_[1] : textures_[0];
}

void RenderTargetFBO::DeleteObjects() {
    MutexLock own(lock_);
    // When nothing was made, this returns without issuing any GL call.
    if (framebuffer_ == 0 && textures_[0] == 0 && textures_[1] == 0) {
        created_ = false;
        return;
    }
    if (framebuffer_ != 0) {
        // The default framebuffer is bound before the name is deleted.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffersEXT(1, &framebuffer_);
        framebuffer_ = 0;
    }
    for (GLuint& tex : textures_) {
        if (tex != 0) glDeleteTextures(1, &tex);
        tex = 0;
    }
    created_ = false;
}

void RenderTargetFBO::Create(int edge, bool isDouble) {
    // At the same edge this returns before taking any lock, even when isDouble differs.
    if (created_ && edge == edge_) return;
    MutexLock gl(*GlobalGLMutex());
    MutexLock own(lock_);
    DeleteObjects();
    // Without the extension, edge_ and double_ keep their old values and created_ stays false, so
    // Begin and ReadPixels refuse.
    if (!GLCaps::HasFramebufferObject()) return;
    edge_ = edge;
    double_ = isDouble;
    front_ = true;
    // A zero or negative edge is recorded in edge_, but no objects are made.
    if (edge <= 0) return;

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glGenFramebuffersEXT(1, &framebuffer_);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    textures_[0] = MakeTargetTexture(edge);
    if (isDouble) textures_[1] = MakeTargetTexture(edge);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Completeness is tested with textures_[0] only; textures_[1] has the same size and format.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                              textures_[0], 0);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
        created_ = true;
        // Each texture is cleared through the framebuffer so the first read finds defined
        // contents; on a double target textures_[1] stays attached afterwards.
        glClear(GL_COLOR_BUFFER_BIT);
        if (isDouble) {
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                      textures_[1], 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (!created_) DeleteObjects();  // an incomplete framebuffer is of no use to anyone
}

bool RenderTargetFBO::Begin() {
    if (!created_) return false;
    lock_.Lock();  // released by End
    // Texturing is switched off for the pass, and End does not switch it back on.
    glDisable(GL_TEXTURE_2D);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    // On a double target the draw texture changes each pass, so it is attached again; a single
    // target keeps the textures_[0] attachment from Create.
    if (double_)
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                  DrawTextureName(), 0);
    // The viewport covers the whole square, and identity matrices make -1..1 span the target; End
    // pops all three.
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, edge_, edge_);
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
    // The flip comes after drawing: with front_ true, textures_[1] was drawn, and it becomes the
    // read texture once front_ is false.
    if (double_) {
        MutexLock own(lock_);
        front_ = !front_;
    }
    lock_.Unlock();  // taken by Begin
}

void RenderTargetFBO::BindTexture() {
    lock_.Lock();  // released by UnbindTexture
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, ReadTextureName());
}

void RenderTargetFBO::UnbindTexture() {
    glDisable(GL_TEXTURE_2D);
    lock_.Unlock();
}

void RenderTargetFBO::BindOtherTexture() {
    lock_.Lock();  // released by UnbindOtherTexture
    glEnable(GL_TEXTURE_2D);
    // A single target has one texture, so this binds the same one BindTexture does.
    glBindTexture(GL_TEXTURE_2D, double_ ? OtherTextureName() : textures_[0]);
}

void RenderTargetFBO::UnbindOtherTexture() {
    glDisable(GL_TEXTURE_2D);
    lock_.Unlock();
}

void RenderTargetFBO::SwapTextures() {
    // A single target has nothing to swap.
    if (!double_) return;
    MutexLock own(lock_);
    front_ = !front_;
}

bool RenderTargetFBO::ReadPixels(void* buffer, size_t bytes) {
    const size_t edge = edge_ > 0 ? static_cast<size_t>(edge_) : 0;
    // The size is checked before any lock or GL call; edge 256 needs 256 x 256 x 4 = 262144 bytes.
    if (!buffer || bytes < edge * edge * kBytesPerPixel) return false;
    MutexLock own(lock_);
    // Not created, the read would come from the window's framebuffer instead.
    if (!created_) return false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    // The pack state decides how many bytes land in the buffer: use the tight default.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ClearGLErrors();  // an earlier error must not fail this read
    glReadPixels(0, 0, edge_, edge_, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    const GLenum err = glGetError();
    glPopClientAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return err == GL_NO_ERROR;
}
