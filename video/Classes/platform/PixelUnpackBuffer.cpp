#include "platform/PixelUnpackBuffer.h"

#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"

#include <cstdint>
#include <cstring>

PixelUnpackBuffer::~PixelUnpackBuffer() {
    if (GLCaps::HasCurrentContext()) Release();
}

const void* PixelUnpackBuffer::Stage(const void* pixels, size_t bytes) {
    if (!PixelBufferObjectsSupported.load() || !pixels || bytes == 0 ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        return pixels;
    if (name_ == 0) glGenBuffers(1, &name_);
    if (name_ == 0) return pixels;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, name_);
    void* mapped = nullptr;
    if (bytes == size_ && (GLEW_VERSION_3_0 || GLEW_ARB_map_buffer_range) && glMapBufferRange) {
        // Fresh storage each frame: a transfer still reading the last frame keeps the old
        // storage (the driver makes new storage only while the old one is busy).
        mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    } else {
        // The same without ranged mapping: the old storage orphaned, new storage given.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr,
                     GL_STREAM_DRAW);
        size_ = bytes;
        mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    }
    if (mapped) {
        std::memcpy(mapped, pixels, bytes);
        // False when the storage was lost while mapped (a mode change): the frame's own memory
        // still holds the pixels.
        if (glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER)) {
            bound_ = true;
            ++staged_;
            return nullptr;
        }
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return pixels;
}

void PixelUnpackBuffer::Finish() {
    if (!bound_) return;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    bound_ = false;
}

void PixelUnpackBuffer::Release() {
    Finish();
    if (name_ != 0) {
        glDeleteBuffers(1, &name_);
        name_ = 0;
        size_ = 0;
    }
}
