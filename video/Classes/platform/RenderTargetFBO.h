#pragma once
// A square off-screen render target: a framebuffer object with one RGBA texture, or two that
// alternate so that a pass can read the previous result while drawing the next one.
// Threads: render thread only (it issues GL). lock_ is held from Begin to End and from
// BindTexture to UnbindTexture; it guards the front index and the names. Create takes the GL
// lock before lock_; nothing takes them in the other order.

#include "platform/Mutex.h"

#include <GL/glew.h>

#include <cstddef>

class RenderTargetFBO {
public:
    static constexpr int kLockTag = 1000;

    RenderTargetFBO();
    // Deletes the framebuffer and textures (needs the owning context current; without one the
    // names are left to the context's end).
    ~RenderTargetFBO();
    RenderTargetFBO(const RenderTargetFBO&) = delete;
    RenderTargetFBO& operator=(const RenderTargetFBO&) = delete;

    // Makes the framebuffer and its texture(s) at edge x edge. Does nothing when created at the
    // same edge (a change of isDouble alone is ignored). A failure (no framebuffer extension,
    // edge not positive, incomplete framebuffer) leaves the target not created and no objects.
    void Create(int edge, bool isDouble);

    // Starts a pass into the draw texture: binds the framebuffer, pushes the viewport and both
    // matrices. Not created: answers false, takes no lock and touches no GL state.
    bool Begin();
    // Ends the pass Begin opened; a double target then reads what was just drawn.
    void End();

    // The texture last drawn, on GL_TEXTURE_2D (enabled).
    void BindTexture();
    void UnbindTexture();
    // The other texture: the previous result of a double target.
    void BindOtherTexture();
    void UnbindOtherTexture();
    void SwapTextures();

    // Reads edge x edge RGBA bytes of the texture drawn last. False on a buffer smaller than
    // edge x edge x 4, on a target not created, or on a GL error.
    bool ReadPixels(void* buffer, size_t bytes);

    int Size() const { return edge_; }
    bool IsCreated() const { return created_; }
    bool IsDouble() const { return double_; }
    GLuint Framebuffer() const { return framebuffer_; }
    // The texture BindTexture binds, and the other one (0 when single).
    GLuint ReadTextureName() const;
    GLuint OtherTextureName() const;

private:
    void DeleteObjects();
    GLuint DrawTextureName() const;

    // Never contended (render thread only); it stays to bracket Begin..End and Bind..Unbind,
    // so a second GL thread would find the pairing already marked.
    Mutex lock_{kLockTag};
    bool double_ = false;
    bool front_ = true;
    GLuint framebuffer_ = 0;
    GLuint textures_[2] = {0, 0};
    bool created_ = false;
    int edge_ = 0;
};
