#pragma once
// One GL pixel-unpack buffer through which frames stream into textures. Each frame is copied
// into fresh storage (the old storage orphaned), so staging never waits for the GPU to finish
// reading the frame before; the texture upload then reads from the buffer, and the frame's own
// memory is free again as soon as Stage returns.
// Threads: render thread only (GL). No lock: its owner serialises its use.

#include <GL/glew.h>

#include <cstddef>

class PixelUnpackBuffer {
public:
    PixelUnpackBuffer() = default;
    // As Release (GL only while a context is current).
    ~PixelUnpackBuffer();
    PixelUnpackBuffer(const PixelUnpackBuffer&) = delete;
    PixelUnpackBuffer& operator=(const PixelUnpackBuffer&) = delete;

    // Copies bytes of pixels into the buffer, leaves it bound as GL_PIXEL_UNPACK_BUFFER and
    // answers what an upload call takes as its pixels (offset 0 in the buffer). Without
    // pixel-buffer objects, or when the copy fails, nothing is bound and the answer is pixels.
    const void* Stage(const void* pixels, size_t bytes);
    // Unbinds the buffer after the upload that read what Stage put there.
    void Finish();
    // Deletes the GL buffer; the next Stage makes a new one.
    void Release();

    GLuint Name() const { return name_; }
    // Frames staged through the buffer (not counting those answered with their own memory).
    unsigned long Staged() const { return staged_; }

private:
    GLuint name_ = 0;
    size_t size_ = 0;  // of the storage last given
    bool bound_ = false;
    unsigned long staged_ = 0;
};
