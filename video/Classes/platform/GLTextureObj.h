#pragma once
// A frame-cache item holding one GL texture: made from a decoded frame
// (UploadFromPixelBuffer) or from raw pixels (Create). It remembers its target, size,
// colour-conversion mode and the texture coordinates of its picture's corners.
// Threads: render thread only (GL). itemLock guards the fields against the caches' hand-out
// protocol (a texture is locked while a renderer draws with it); uploads take the GL lock, then
// itemLock.

#include "platform/CBItem.h"

#include <GL/glew.h>

#include <array>

class PixelBufferObj;
class PixelUnpackBuffer;

class GLTextureObj : public CBItem {
public:
    // How the texels hold the picture.
    enum Mode : int {
        kModeRGB = 0,          // plain RGB(A)
        kModeNativeYCbCr = 1,  // GL_YCBCR_422_APPLE texture
        kModeCbYCrY = 2,       // packed 4:2:2 as (Cb, Y0, Cr, Y1) texels, half width
        kModeYCbYCr = 3,       // packed 4:2:2 as (Y0, Cb, Y1, Cr) texels, half width
    };
    // Corner index for a quad vertex, in the order they are stored.
    enum Corner : int { kCorner01 = 0, kCorner11 = 1, kCorner10 = 2, kCorner00 = 3 };

    GLTextureObj();
    // Under the item lock: as DeleteTexture (needs the owning context current).
    ~GLTextureObj() override;

    // Makes or refills the texture from a decoded frame, through the staging buffer when one
    // is given (pixel-buffer objects; it falls back to the frame's memory by itself). Refused
    // (false, texture unchanged) for a frame without data, a width or height below 1, or a row
    // shorter than one byte per pixel.
    bool UploadFromPixelBuffer(PixelBufferObj* buffer, bool forcePowerOfTwo,
                               PixelUnpackBuffer* staging = nullptr);
    // A GL_TEXTURE_2D texture from raw pixels; a second call at the same size only replaces
    // the pixels. rowBytes has no effect (the row length is width + rowExtra). A negative type
    // means GL_UNSIGNED_BYTE. Refused (false) for a width or height below 1.
    bool Create(int width, int height, int rowBytes, int rowExtra, const void* pixels,
                GLenum format, bool flip, int type);
    // Replaces the pixels of the existing texture.
    void SubImage(const void* pixels, GLenum format, GLenum type);
    void DeleteTexture();

    void Bind();
    void Unbind();

    // Texture coordinates of the corners for the quad vertices (0, 1), (1, 1), (0, 0) and
    // (1, 0). Factors other than 1 scale about the centre of the extent. unit 0 sends
    // glTexCoord2f, GL_TEXTURE0 or GL_TEXTURE1 glMultiTexCoord2fARB for that unit.
    void TexCoordCorner0(float fx, float fy, GLenum unit);
    void TexCoordCorner1(float fx, float fy, GLenum unit);
    void TexCoordCorner2(float fx, float fy, GLenum unit);
    void TexCoordCorner3(float fx, float fy, GLenum unit);

    // extent := (sx, sy) (2D) or (width x sx, height x sy) (rectangle); corners from it,
    // unflipped. Nothing before the texture exists.
    void SetTexCoordExtent(float sx, float sy);
    // The corners scaled about the centre of the extent, s and t for the vertices (0, 1),
    // (0, 0), (1, 1), (1, 0).
    std::array<float, 8> NewScaledCorners(float sx, float sy) const;
    // The same values for the vertices (0, 1), (1, 1), (0, 0), (1, 0).
    std::array<float, 8> NewScaledCornersAlt(float sx, float sy) const;

    bool HasValidData() const { return validData_; }
    // The texture cache's InvalidateAll clears it: the next upload re-creates the texture.
    void SetValidData(bool valid) { validData_ = valid; }
    bool Exists() const { return exists_; }
    GLuint TextureName() const { return name_; }
    GLenum Target() const { return target_; }
    int ColourMode() const { return mode_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int RowLength() const { return rowLength_; }
    float ExtentS() const { return extent_[0]; }
    float ExtentT() const { return extent_[1]; }
    // s, t of a corner (Corner order).
    std::array<float, 2> CornerCoord(int corner) const { return corners_[corner]; }

private:
    void SetUnpackState() const;
    // The frame's pixels as the upload call takes them: staged into the buffer object (the
    // frame unlocked again) or the frame's own memory (the frame locked until FinishPixels).
    const void* StagePixels(PixelBufferObj* buffer, PixelUnpackBuffer* staging, int w, int h,
                            int bytesPerTexel, bool* staged) const;
    void FinishPixels(PixelBufferObj* buffer, PixelUnpackBuffer* staging, bool staged) const;
    void SetCornersFromExtent();
    std::array<float, 2> Scaled(int corner, float fx, float fy) const;
    void SendCorner(int corner, float fx, float fy, GLenum unit) const;

    bool validData_ = false;
    bool exists_ = false;
    GLuint name_ = 0;
    GLenum target_ = 0;
    int mode_ = kModeRGB;
    int width_ = -1;
    int height_ = -1;
    int rowLength_ = 0;
    std::array<float, 2> extent_{1.0f, 1.0f};
    std::array<std::array<float, 2>, 4> corners_{};
};
