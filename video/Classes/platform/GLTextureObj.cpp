/*
 * Turns decoded frames or raw pixels into one GL texture and records how to sample it.
 * UploadFromPixelBuffer chooses format, type and conversion mode from the frame's codes and checks
 * the row geometry. It then refills the texture with glTexSubImage2D or re-creates it with
 * glTexImage2D. StagePixels and FinishPixels bracket each upload so each Lock of the frame gets
 * its Unlock. extent_ and corners_ hold the picture's corner coordinates, which the TexCoordCorner
 * and NewScaledCorners methods send or return, optionally scaled about the extent's centre.
 */
#include "platform/GLTextureObj.h"

#include "platform/GLCaps.h"
#include "platform/GLErrors.h"
#include "platform/GLTextureCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/PixelBufferObj.h"
#include "platform/PixelUnpackBuffer.h"

#include <cstddef>
#include <utility>

namespace {

// Per-format upload parameters: glTexImage2D's format and internal format, the Mode kept in mode_,
// and the texel size used to check rows and size the staging copy.
struct UploadLayout {
    GLenum format;
    GLint internalFormat;
    int mode;
    bool halfWidth;     // packed 4:2:2 as 4-byte texels of two pixels each
    int bytesPerTexel;  // what GL reads per texel
};

// Unknown type codes upload as GL_UNSIGNED_BYTE; half-width layouts override the result with it
// anyway.
GLenum GLTypeForCode(int typeCode) {
    switch (typeCode) {
        case PixelBufferObj::kType8888Rev:
            return GL_UNSIGNED_INT_8_8_8_8_REV;
        case PixelBufferObj::kType8888:
            return GL_UNSIGNED_INT_8_8_8_8;
        case PixelBufferObj::kTypeShort88:
            return GL_UNSIGNED_SHORT_8_8_APPLE;
        default:
            return GL_UNSIGNED_BYTE;
    }
}

// Unknown codes upload as 3-byte RGB. UYVY uses GL_YCBCR_422_APPLE at 2 bytes a pixel only while
// NativeYCbCrSupported is set; otherwise both 4:2:2 codes go up as half-width RGBA, one 4-byte
// texel per pixel pair.
UploadLayout LayoutForCode(int formatCode) {
    switch (formatCode) {
        case PixelBufferObj::kFormatABGR:
            return {GL_ABGR_EXT, GL_RGBA, GLTextureObj::kModeRGB, false, 4};
        case PixelBufferObj::kFormatBGRA:
            return {GL_BGRA, GL_RGBA, GLTextureObj::kModeRGB, false, 4};
        case PixelBufferObj::kFormatBGR:
            return {GL_BGR, GL_RGB, GLTextureObj::kModeRGB, false, 3};
        case PixelBufferObj::kFormatRGBA:
            return {GL_RGBA, GL_RGBA, GLTextureObj::kModeRGB, false, 4};
        case PixelBufferObj::kFormatUYVY:
            if (NativeYCbCrSupported.load())
                return {GL_YCBCR_422_APPLE, GL_RGBA, GLTextureObj::kModeNativeYCbCr, false, 2};
            return {GL_RGBA, GL_RGBA, GLTextureObj::kModeCbYCrY, true, 4};
        case PixelBufferObj::kFormatYUY2:
            return {GL_RGBA, GL_RGBA, GLTextureObj::kModeYCbYCr, true, 4};
        default:
            return {GL_RGB, GL_RGB, GLTextureObj::kModeRGB, false, 3};
    }
}

}  // namespace

GLTextureObj::GLTextureObj() = default;

GLTextureObj::~GLTextureObj() {
    MutexLock item(itemLock);
    if (GLCaps::HasCurrentContext()) DeleteTexture();
}

// Resets unpack state that earlier uploads may have left, so rows are read byte-aligned and
// rowLength_ texels apart; the upload paths set rowLength_ before calling this.
void GLTextureObj::SetUnpackState() const {
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

// Upright corners: the corner for vertex (x, y) gets (x times s, y times t) of the extent, so
// extent (640, 480) puts kCorner11 at (640, 480).
void GLTextureObj::SetCornersFromExtent() {
    const float es = extent_[0], et = extent_[1];
    corners_[kCorner01] = {0.0f, et};
    corners_[kCorner11] = {es, et};
    corners_[kCorner10] = {es, 0.0f};
    corners_[kCorner00] = {0.0f, 0.0f};
}

// Clears exists_ and the inherited inUse flag even when name_ is already 0.
void GLTextureObj::DeleteTexture() {
    if (!exists_) return;
    if (name_ != 0) {
        MutexLock gl(*GlobalGLMutex());
        glDeleteTextures(1, &name_);
        name_ = 0;
    }
    exists_ = false;
    inUse = false;
}

// Locks the frame first; without staging, or when Stage answers the frame's own pointer, the frame
// stays locked for FinishPixels to unlock.
const void* GLTextureObj::StagePixels(PixelBufferObj* buffer, PixelUnpackBuffer* staging, int w,
                                      int h, int bytesPerTexel, bool* staged) const {
    *staged = false;
    buffer->Lock();
    const void* data = buffer->GetData();
    if (!staging) return data;
    // Exactly the bytes GL reads with this row length: the last row ends after its own texels.
    const size_t bytes =
        (static_cast<size_t>(h - 1) * static_cast<size_t>(rowLength_) + static_cast<size_t>(w)) *
        static_cast<size_t>(bytesPerTexel);
    // Example: w 640, h 480, rowLength_ 648 and 4-byte texels give (479 × 648 + 640) × 4 =
    // 1,244,128 bytes, less than 480 full rows.
    const void* pixels = staging->Stage(data, bytes);
    if (pixels == data) return data;
    // Staged: the upload reads the buffer object, not the frame's memory.
    *staged = true;
    buffer->Unlock();
    return pixels;
}

// Must run after the GL call that reads the pixels: it finishes the staging buffer or unlocks the
// frame, matching the path StagePixels took.
void GLTextureObj::FinishPixels(PixelBufferObj* buffer, PixelUnpackBuffer* staging,
                                bool staged) const {
    if (staged)
        staging->Finish();
    else
        buffer->Unlock();
}

void GLTextureObj::SubImage(const void* pixels, GLenum format, GLenum type) {
    glBindTexture(target_, name_);
    SetUnpackState();
    glTexSubImage2D(target_, 0, 0, 0, width_, height_, format, type, pixels);
}

bool GLTextureObj::UploadFromPixelBuffer(PixelBufferObj* buffer, bool forcePowerOfTwo,
                                         PixelUnpackBuffer* staging) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock item(itemLock);
    if (!buffer) return false;

    GLenum type = GLTypeForCode(buffer->typeCode);
    const UploadLayout layout = LayoutForCode(buffer->formatCode);
    int w = buffer->width;
    const int h = buffer->height;
    // Two pixels a texel, an odd width's last pair whole (the decoders repeat its luma): a
    // picture one pixel wide is one texel, not none.
    const float pictureTexels = layout.halfWidth ? buffer->width / 2.0f : static_cast<float>(w);
    // Example: width 1921 gives w = 961 texels while pictureTexels is 960.5, so a rectangle's s
    // extent ends half a texel short. The type becomes bytes because each texel is four byte
    // channels.
    if (layout.halfWidth) {
        w = (w + 1) / 2;
        type = GL_UNSIGNED_BYTE;
    }
    // A frame without pixels, or whose rows hold less than a byte per pixel, has no layout to
    // upload (and the row-extra arithmetic below would divide by zero).
    if (w <= 0 || h <= 0 || buffer->rowBytes / w <= 0) return false;
    // GL reads at least a texel per pixel of every row: rows shorter than that, or more rows
    // than the allocation holds, would be read past their end.
    const size_t rowBytes = static_cast<size_t>(buffer->rowBytes);
    // Example: a 1280-wide UYVY frame as half-width RGBA is 640 four-byte texels, so rows under
    // 2560 bytes are refused; a dataCapacity of 0 skips the next check.
    if (rowBytes < static_cast<size_t>(w) * layout.bytesPerTexel) return false;
    if (buffer->dataCapacity != 0 && rowBytes * static_cast<size_t>(h) > buffer->dataCapacity)
        return false;
    const bool rectangle = !forcePowerOfTwo && !buffer->padded;
    int rowExtra = 0;
    // Row padding in whole texels: rowBytes 2592 at w 640 gives q = 4 and rowExtra = 32 / 4 = 8,
    // so rowLength_ is 648; power-of-two textures keep rowExtra 0.
    if (rectangle) {
        const int q = buffer->rowBytes / w;
        rowExtra = (buffer->rowBytes - q * w) / q;
    }

    // Needs validData_ too: after SetValidData(false), a same-size frame still deletes and
    // re-creates the texture.
    if (exists_ && width_ == w && height_ == h && validData_) {
        // Same size: refill. The row length and mode follow this frame, so a different row
        // pitch never makes GL read past its rows.
        rowLength_ = w + rowExtra;
        mode_ = layout.mode;
        bool staged = false;
        const void* pixels = StagePixels(buffer, staging, w, h, layout.bytesPerTexel, &staged);
        SubImage(pixels, layout.format, type);
        FinishPixels(buffer, staging, staged);
        validData_ = true;
        return true;
    }
    if (exists_) DeleteTexture();

    target_ = rectangle ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    mode_ = layout.mode;
    // Padded 2D frames take usedWidth and usedHeight as the extent as stored, unpadded 2D frames
    // the unit square, and rectangles the picture in texels.
    if (!rectangle && buffer->padded)
        extent_ = {static_cast<float>(buffer->usedWidth), static_cast<float>(buffer->usedHeight)};
    else if (!rectangle)
        extent_ = {1.0f, 1.0f};
    else
        extent_ = {pictureTexels, static_cast<float>(h)};
    SetCornersFromExtent();
    // Bottom-up frames swap t between the top and bottom corners, flipping the picture without
    // touching the pixels.
    if (!buffer->topDown) {
        std::swap(corners_[kCorner01][1], corners_[kCorner00][1]);
        std::swap(corners_[kCorner11][1], corners_[kCorner10][1]);
    }
    width_ = w;
    height_ = h;
    rowLength_ = w + rowExtra;

    glGenTextures(1, &name_);
    glBindTexture(target_, name_);
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    SetUnpackState();
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    bool staged = false;
    const void* pixels = StagePixels(buffer, staging, w, h, layout.bytesPerTexel, &staged);
    glTexImage2D(target_, 0, layout.internalFormat, w, h, 0, layout.format, type, pixels);
    FinishPixels(buffer, staging, staged);
    validData_ = true;
    exists_ = true;
    glBindTexture(target_, 0);
    return true;
}

// A same-size call only refills and keeps the earlier corners, so a changed flip applies only once
// the size changes. A refused size is reached after any old texture was deleted, which leaves
// none.
bool GLTextureObj::Create(int width, int height, int rowBytes, int rowExtra, const void* pixels,
                          GLenum format, bool flip, int type) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock item(itemLock);
    const GLenum glType = type < 0 ? GL_UNSIGNED_BYTE : static_cast<GLenum>(type);
    if (exists_) {
        if (width == width_ && height == height_) {
            rowLength_ = width + rowExtra;
            SubImage(pixels, format, glType);
            return true;
        }
        DeleteTexture();
    }
    if (width <= 0 || height <= 0) return false;

    target_ = GL_TEXTURE_2D;
    extent_ = {1.0f, 1.0f};
    // flip puts t = 1 on the y = 0 vertices, the reverse of what SetCornersFromExtent gives on the
    // unit extent.
    if (flip) {
        corners_[kCorner01] = {0.0f, 0.0f};
        corners_[kCorner11] = {1.0f, 0.0f};
        corners_[kCorner10] = {1.0f, 1.0f};
        corners_[kCorner00] = {0.0f, 1.0f};
    } else {
        SetCornersFromExtent();
    }
    width_ = width;
    height_ = height;
    rowLength_ = width + rowExtra;

    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    SetUnpackState();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, format, glType, pixels);
    exists_ = true;
    // The error is only printed; the call still answers true.
    ReportGLError();
    return true;
}

void GLTextureObj::Bind() {
    if (name_ == 0) return;
    glEnable(target_);
    glBindTexture(target_, name_);
}

void GLTextureObj::Unbind() {
    if (name_ != 0) glDisable(target_);
}

// Example: extent (640, 480), corner (640, 480) and factors 0.5 scale about the centre (320, 240)
// to give (480, 360).
std::array<float, 2> GLTextureObj::Scaled(int corner, float fx, float fy) const {
    const float cs = 0.5f * extent_[0], ct = 0.5f * extent_[1];
    return {cs + (corners_[corner][0] - cs) * fx, ct + (corners_[corner][1] - ct) * fy};
}

void GLTextureObj::SendCorner(int corner, float fx, float fy, GLenum unit) const {
    const std::array<float, 2> c =
        (fx == 1.0f && fy == 1.0f) ? corners_[corner] : Scaled(corner, fx, fy);
    // Only GL_TEXTURE0 or GL_TEXTURE1, with the ARB entry point loaded, use glMultiTexCoord2fARB;
    // any other unit value sends glTexCoord2f.
    if ((unit == GL_TEXTURE0 || unit == GL_TEXTURE1) && glMultiTexCoord2fARB)
        glMultiTexCoord2fARB(unit, c[0], c[1]);
    else
        glTexCoord2f(c[0], c[1]);
}

// Vertices (0,1), (1,1), (0,0) and (1,0) read kCorner01, kCorner11, kCorner00 and kCorner10, so
// Corner2 and Corner3 do not follow the storage order.
void GLTextureObj::TexCoordCorner0(float fx, float fy, GLenum unit) {
    SendCorner(kCorner01, fx, fy, unit);
}
void GLTextureObj::TexCoordCorner1(float fx, float fy, GLenum unit) {
    SendCorner(kCorner11, fx, fy, unit);
}
void GLTextureObj::TexCoordCorner2(float fx, float fy, GLenum unit) {
    SendCorner(kCorner00, fx, fy, unit);
}
void GLTextureObj::TexCoordCorner3(float fx, float fy, GLenum unit) {
    SendCorner(kCorner10, fx, fy, unit);
}

void GLTextureObj::SetTexCoordExtent(float sx, float sy) {
    // target_ stays 0 until an upload or Create sets it. Rectangle example: 640 × 480 with (0.5,
    // 1) gives extent (320, 480).
    if (target_ == 0) return;
    if (target_ == GL_TEXTURE_2D)
        extent_ = {sx, sy};
    else
        extent_ = {static_cast<float>(width_) * sx, static_cast<float>(height_) * sy};
    SetCornersFromExtent();
}

std::array<float, 8> GLTextureObj::NewScaledCorners(float sx, float sy) const {
    const auto a = Scaled(kCorner01, sx, sy), b = Scaled(kCorner00, sx, sy);
    const auto c = Scaled(kCorner11, sx, sy), d = Scaled(kCorner10, sx, sy);
    return {a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]};
}

std::array<float, 8> GLTextureObj::NewScaledCornersAlt(float sx, float sy) const {
    const auto a = Scaled(kCorner01, sx, sy), b = Scaled(kCorner11, sx, sy);
    const auto c = Scaled(kCorner00, sx, sy), d = Scaled(kCorner10, sx, sy);
    return {a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]};
}
