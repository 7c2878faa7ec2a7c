#pragma once

#include <cstdint>

// The frame-number and padding rules both back-ends share, so a frame has the same number and
// the same buffer layout whichever back-end decoded it.
// Threads: any (pure functions).
namespace FrameNumbering {

// Frame number of a stream time (from the first frame's own stamp): nearest frame, 1-based;
// 0 when it lies before the first frame (or beyond 32 bits).
uint32_t ForStreamTime(int64_t streamTimeNs, int fpsNum, int fpsDen);

// The frame showing at `seconds` of a movie with frames 1 .. lastFrame: frame k + 1 from k / fps
// on; the very end shows the last frame. `fraction` (may be null) receives the part of that frame
// already past. 0 (fraction untouched) without a rate or frames, or before the start.
uint32_t AtTime(double seconds, double fps, uint32_t lastFrame, double* fraction);

// Where a decoded picture of width x height goes in a frame-cache buffer.
struct Layout {
    int width = 0;   // of the buffer (the power-of-two size when padded)
    int height = 0;
    int rowBytes = 0;
    double usedWidth = 1.0;  // fractions of the buffer that show the picture
    double usedHeight = 1.0;
};

// Packed 4:2:2 (two bytes a pixel, the last pair whole) or BGRA, padded to powers of two when
// `padToPowerOfTwo`. False when the size is not positive or the padded size cannot hold it.
bool BufferLayout(int width, int height, bool uyvy, bool padToPowerOfTwo, Layout* layout);

}  // namespace FrameNumbering
