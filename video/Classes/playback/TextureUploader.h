#pragma once

class GLTextureObj;
class PixelBufferObj;

// How a texture cache fills an entry from a decoded frame and lets an entry's texture go.
// The GL uploader is the default; tests give the caches one without GL, so the cache logic
// runs without a context.
// Threads: render thread only (Flush never reaches it).
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    // Fills the texture with the buffer's pixels and marks its data valid.
    virtual void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool forcePowerOfTwo) = 0;
    // Deletes the texture's GL texture, if any.
    virtual void Delete(GLTextureObj* texture) = 0;

    // The uploader that issues GL (a process-wide instance, never destroyed).
    static TextureUploader* GL();
};
