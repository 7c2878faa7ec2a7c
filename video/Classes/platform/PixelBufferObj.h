#pragma once
// One decoded frame in memory, a frame-cache item. The back-ends derive their own buffers from
// it; the texture upload reads the fields below through Lock/GetData/Unlock.
// Threads: filled by a decode or streaming thread, read by the render thread; the frame cache's
// hand-out protocol (itemLock) keeps them apart.

#include "platform/CBItem.h"

#include <cstddef>
#include <cstdint>

class PixelBufferObj : public CBItem {
public:
    // Pixel layouts in memory.
    enum FormatCode : int {
        kFormatABGR = 0,   // 4 bytes per pixel: A B G R
        kFormatBGRA = 1,   // 4 bytes per pixel: B G R A
        kFormatBGR = 2,    // 3 bytes per pixel: B G R
        kFormatRGBA = 3,   // 4 bytes per pixel: R G B A
        kFormatRGB = 4,    // 3 bytes per pixel: R G B
        kFormatUYVY = 5,   // packed 4:2:2, 4 bytes per two pixels: Cb Y0 Cr Y1
        kFormatYUY2 = 6,   // packed 4:2:2, 4 bytes per two pixels: Y0 Cb Y1 Cr
        kFormatOther = 7,  // unrecognised, treated as R G B
    };
    // GL component types.
    enum TypeCode : int {
        kType8888Rev = 0,  // GL_UNSIGNED_INT_8_8_8_8_REV
        kType8888 = 1,     // GL_UNSIGNED_INT_8_8_8_8
        kTypeByte = 2,     // GL_UNSIGNED_BYTE
        kTypeShort88 = 3,  // GL_UNSIGNED_SHORT_8_8_APPLE
    };

    PixelBufferObj();
    // Under the item lock: frees the data when this object owns it.
    ~PixelBufferObj() override;

    // Under the item lock: frame 0, not in use; then every field but the data to its initial
    // value (the data and its capacity stay for reuse).
    virtual void Reset();
    // 24 -> format 2, 32 -> format 1, anything else -> format 7.
    virtual void SetBitsPerPixel(int bits);
    // Around reading the data; a back-end whose memory must be mapped overrides them.
    virtual void Lock();
    virtual uint8_t* GetData();
    virtual void Unlock();

    // Makes the owned allocation at least this many bytes (the old content is not kept).
    // Answers false when it cannot. An allocation far larger than asked (a buffer of a huge
    // picture refilled with a small one) is given back and made anew at the size asked.
    bool EnsureCapacity(size_t bytes);
    static constexpr size_t kShrinkFactor = 4;
    static constexpr size_t kShrinkSlackBytes = size_t{16} << 20;
    // Takes a new[] block of `bytes` as its own memory (its previous memory freed); false, the
    // block still the caller's, when its size cannot be held.
    bool AdoptData(uint8_t* block, size_t bytes);
    // Gives up the memory it owns to the caller (null, 0 when it owns none, as when it points
    // into a decoder's picture); the data is then none.
    uint8_t* ReleaseData(size_t* bytes);

    uint8_t* data = nullptr;
    // Bytes behind data; non-zero means this object owns them.
    unsigned int dataCapacity = 0;
    int rowBytes = 0;
    // The pixel rectangle in the buffer (the padded size when padded).
    int width = 0;
    int height = 0;
    // Enlarged to power-of-two sizes (no rectangle textures).
    bool padded = false;
    // Fractions of width and height that hold the picture when padded.
    double usedWidth = 1.0;
    double usedHeight = 1.0;
    int formatCode = kFormatBGRA;
    int typeCode = kTypeByte;
    // The first row in memory is the top of the picture.
    bool topDown = true;
};
