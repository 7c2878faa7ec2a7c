#pragma once

#include <cstddef>
#include <cstdint>

// Converts a decoder's own picture (planar or semi-planar YUV) in one pass into a frame of the
// frame cache: packed 4:2:2 (U Y0 V Y1) or B G R A, top row first. The conversion replaces the
// converter elements and the copy into the cache; any back-end may use it, since the caller
// describes the picture (planes, strides, size, colour matrix and range). A packed frame of the
// cache converts to B G R A too, for a texture that takes only R G B.
// B G R A gives the colours of the matrix and range the picture names; packed 4:2:2 holds them
// in BT.601 limited range, what its textures' conversion takes (a picture in any other matrix
// or range is re-coded, one in BT.601 limited range packed as it is); each rounded to the
// nearest 8-bit value, 10-bit samples narrowed with rounding. Chroma sits on the first pixel of
// each pair (for B G R A the second pixel takes the mean of its neighbours; U Y0 V Y1 keeps the
// pair's own), and a 4:2:0 chroma row serves the two picture rows it covers. GStreamer's
// videoconvert gives the same within 2 of each value, apart from its 8-bit matrix's offset, which
// leaves its R, G and B about 2.5 darker throughout. Threads: any; no shared state. Convert runs on
// its caller's thread.
namespace PictureConvert {

enum class Source {
    None,
    I422_10,  // 10-bit 4:2:2 planes, little-endian 16-bit samples (ProRes 422)
    I422,     // 8-bit 4:2:2 planes Y, U, V (Motion JPEG, DNxHD)
    I420,     // 8-bit 4:2:0 planes Y, U, V (YV12 is the same with its planes given in this order)
    NV12,     // 8-bit 4:2:0: a Y plane and one of interleaved U V pairs
    UYVY,     // packed 4:2:2 (U Y0 V Y1), a cached frame: to B G R A only
};
enum class Matrix { BT601, BT709, BT2020 };
enum class Target { UYVY, BGRA };

struct Picture {
    Source format = Source::None;
    int width = 0;
    int height = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;  // readable bytes from data
    // Of each plane, in the order the format names them: where its first row starts in data,
    // and the bytes from one row to the next.
    size_t offset[3] = {};
    int stride[3] = {};
    Matrix matrix = Matrix::BT709;
    bool fullRange = false;  // 0-255 (else 16-235 luma, 16-240 chroma, scaled for 10 bits)
};

// Every row of every plane lies inside the picture's bytes and the size is positive.
bool Fits(const Picture& picture);
// Bytes of one converted row (UYVY: the last pair whole for an odd width).
size_t RowBytes(Target target, int width);
// Writes the picture's height rows of RowBytes each, destRowBytes apart from dest, and nothing
// else. False (nothing written) when the picture does not fit or destRowBytes is too small.
bool Convert(const Picture& picture, Target target, uint8_t* dest, size_t destRowBytes);

// Packed 4:2:2 rows of an odd width, written by another converter: the last pair's second luma
// takes its first (the pair's second pixel lies beyond the picture, and converters leave it
// black, which the textures' conversion would blend in: a picture one pixel wide came out dark).
void RepeatLastLuma(uint8_t* rows, size_t rowBytes, int width, int height);

}  // namespace PictureConvert
