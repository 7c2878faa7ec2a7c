#pragma once

#include <cstdint>
#include <vector>

// The frame-number and padding rules both back-ends share, so a frame has the same number and
// the same buffer layout whichever back-end decoded it.
// Threads: any (pure functions).
namespace FrameNumbering {

// Frame number of a stream time (from the first frame's own stamp): nearest frame, 1-based;
// 0 when it lies before the first frame (or beyond 32 bits).
uint32_t ForStreamTime(int64_t streamTimeNs, int fpsNum, int fpsDen);

// The same rule for a frame presented at timeNs when the first video frame is presented at
// firstFrameNs (both on the container's own timeline, in nanoseconds). Containers put the
// first frame anywhere: MPEG-TS at the broadcast clock, MP4 after an edit list's cut, B-frame
// streams one or two frames late; counting from zero would shift every number.
uint32_t ForPresentationTime(int64_t timeNs, int64_t firstFrameNs, int fpsNum, int fpsDen);

// Where frame `frame` (1-based) starts, in nanoseconds after the first frame's presentation
// time; 0 for frames 0 and 1 or without a rate.
int64_t StartOffsetNs(int64_t frame, int fpsNum, int fpsDen);

// The frame showing at `seconds` of a movie with frames 1 .. lastFrame: frame k + 1 from k / fps
// on; the very end shows the last frame. `fraction` (may be null) receives the part of that frame
// already past. 0 (fraction untouched) without a rate or frames, or before the start.
uint32_t AtTime(double seconds, double fps, uint32_t lastFrame, double* fraction);

// The group of pictures of `frame` in a movie of frames 1 .. lastFrame with these keyframes
// (ascending; a frame may repeat): the keyframe at or before it and the frame before the next
// keyframe (the last frame for the last group). False, writing nothing, when no keyframe is known,
// the frame lies outside the movie or before the first keyframe.
bool KeyframeGroup(const std::vector<uint32_t>& keyframes, uint32_t frame, uint32_t lastFrame,
                   uint32_t* first, uint32_t* last);

// Where a decoded picture of width x height goes in a frame-cache buffer.
struct Layout {
    int width = 0;  // of the buffer (the power-of-two size when padded)
    int height = 0;
    int rowBytes = 0;
    double usedWidth = 1.0;  // fractions of the buffer that show the picture
    double usedHeight = 1.0;
};

// Packed 4:2:2 (two bytes a pixel, the last pair whole) or BGRA, padded to powers of two when
// `padToPowerOfTwo`. False when the size is not positive or the padded size cannot hold it.
bool BufferLayout(int width, int height, bool uyvy, bool padToPowerOfTwo, Layout* layout);

}  // namespace FrameNumbering
