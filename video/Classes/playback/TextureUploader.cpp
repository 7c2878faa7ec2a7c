#include "playback/TextureUploader.h"

#include "platform/GLCaps.h"
#include "platform/GLTextureObj.h"

void GLTextureUploader::Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool forcePowerOfTwo) {
    texture->UploadFromPixelBuffer(buffer, forcePowerOfTwo, &staging_);
}

void GLTextureUploader::Delete(GLTextureObj* texture) { texture->DeleteTexture(); }

void GLTextureUploader::Release() {
    // Another thread may let a cache go without the context (a texture's own GL is then
    // skipped the same way).
    if (GLCaps::HasCurrentContext())
        staging_.Release();
}
