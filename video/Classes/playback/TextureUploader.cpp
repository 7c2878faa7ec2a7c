#include "playback/TextureUploader.h"

#include <algorithm>
#include <cstdio>

#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "playback/PictureConvert.h"

bool PackedFrameToBgra(PixelBufferObj* packed, PixelBufferObj* bgra) {
    if (!packed || !bgra || packed->width <= 0 || packed->height <= 0 || packed->rowBytes <= 0)
        return false;
    const size_t rowBytes = PictureConvert::RowBytes(PictureConvert::Target::BGRA, packed->width);
    if (!bgra->EnsureCapacity(rowBytes * size_t(packed->height))) return false;
    PictureConvert::Picture frame;
    frame.format = PictureConvert::Source::UYVY;
    frame.width = packed->width;
    frame.height = packed->height;
    frame.size = size_t(packed->rowBytes) * size_t(packed->height);
    if (packed->dataCapacity != 0) frame.size = std::min<size_t>(frame.size, packed->dataCapacity);
    frame.stride[0] = packed->rowBytes;
    frame.matrix = PictureConvert::Matrix::BT601;
    packed->Lock();
    frame.data = packed->GetData();
    const bool converted =
        frame.data &&
        PictureConvert::Convert(frame, PictureConvert::Target::BGRA, bgra->data, rowBytes);
    packed->Unlock();
    if (!converted) return false;
    bgra->formatCode = PixelBufferObj::kFormatBGRA;
    bgra->typeCode = PixelBufferObj::kTypeByte;
    bgra->topDown = packed->topDown;
    bgra->width = packed->width;
    bgra->height = packed->height;
    bgra->rowBytes = static_cast<int>(rowBytes);
    bgra->padded = packed->padded;
    bgra->usedWidth = packed->usedWidth;
    bgra->usedHeight = packed->usedHeight;
    bgra->frameNumber = packed->frameNumber;
    return true;
}

void GLTextureUploader::Upload(GLTextureObj* texture, PixelBufferObj* buffer,
                               bool forcePowerOfTwo) {
    if (buffer && buffer->formatCode == PixelBufferObj::kFormatUYVY &&
        !YUVTexturesAccepted.load()) {
        // Converted into a frame of the uploader's own, which goes up as any B G R A frame
        // (1.3 ms a 1080p frame on one core, besides the copy into the staging buffer).
        if (!PackedFrameToBgra(buffer, &rgb_)) {
            if (!convertFailSaid_)
                std::printf(
                    "A packed frame could not be converted for its texture; it is not shown\n");
            convertFailSaid_ = true;
            return;
        }
        texture->UploadFromPixelBuffer(&rgb_, forcePowerOfTwo, &staging_);
        return;
    }
    texture->UploadFromPixelBuffer(buffer, forcePowerOfTwo, &staging_);
}

void GLTextureUploader::Delete(GLTextureObj* texture) { texture->DeleteTexture(); }

void GLTextureUploader::Release() {
    // Another thread may let a cache go without the context (a texture's own GL is then
    // skipped the same way).
    if (GLCaps::HasCurrentContext()) staging_.Release();
}
