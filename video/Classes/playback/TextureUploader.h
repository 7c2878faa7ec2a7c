#pragma once

#include <memory>

#include "platform/PixelBufferObj.h"
#include "platform/PixelUnpackBuffer.h"

class GLTextureObj;
class PixelBufferObj;

// How a texture cache fills an entry from a decoded frame and lets an entry's texture go.
// Each texture cache owns a GL uploader; tests give the caches one without GL, so the cache
// logic runs without a context.
// Threads: render thread only (Flush never reaches it). No lock: the owning cache's lock
// serialises its use.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    // Fills the texture with the buffer's pixels and marks its data valid.
    virtual void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool forcePowerOfTwo) = 0;
    // Deletes the texture's GL texture, if any.
    virtual void Delete(GLTextureObj* texture) = 0;
    // Lets go of the GL objects the uploader keeps between uploads (the cache is emptied).
    virtual void Release() {}
};

// Fills `bgra` (its memory reused) with a packed 4:2:2 frame of the cache converted to B G R A,
// with the frame's size, padding and number; false when it cannot (no memory, no layout).
// Packed frames hold BT.601 limited range whatever the picture's own colours.
bool PackedFrameToBgra(PixelBufferObj* packed, PixelBufferObj* bgra);

// The uploader that issues GL: frames stream through a pixel-buffer object where the driver
// has them (PixelBufferObjectsSupported), from the frame's memory otherwise. A packed 4:2:2 frame
// goes up as B G R A, converted here, when textures do not take packed frames
// (YUVTexturesAccepted off: the host's choice, or a GL without the means).
class GLTextureUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool forcePowerOfTwo) override;
    void Delete(GLTextureObj* texture) override;
    void Release() override;
    // The staging buffer (its GL name is 0 before the first staged frame and after Release).
    const PixelUnpackBuffer& Staging() const { return staging_; }

private:
    PixelUnpackBuffer staging_;
    PixelBufferObj rgb_;  // a packed frame converted to B G R A, reused
    bool convertFailSaid_ = false;
};
