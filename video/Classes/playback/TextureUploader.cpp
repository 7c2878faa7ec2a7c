#include "playback/TextureUploader.h"

#include "platform/GLTextureObj.h"

namespace {

class GLUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool forcePowerOfTwo) override {
        texture->UploadFromPixelBuffer(buffer, forcePowerOfTwo);
    }
    void Delete(GLTextureObj* texture) override { texture->DeleteTexture(); }
};

}  // namespace

TextureUploader* TextureUploader::GL() {
    static GLUploader* uploader = new GLUploader;
    return uploader;
}
