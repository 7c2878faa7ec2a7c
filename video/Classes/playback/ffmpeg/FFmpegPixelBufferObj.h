#pragma once

#include <cstddef>

#include "platform/PixelBufferObj.h"

struct AVFrame;
struct SwsContext;

// A decoded frame of the FFmpeg back-end in the frame cache. Pictures are converted by
// libswscale straight into the buffer's own memory as BGRA (packed 4:2:2 Cb Y0 Cr Y1 when YUV
// textures are accepted) at the size the file opened with, padded to powers of two when
// rectangle textures are missing; a picture already in that layout and size is referenced
// (the decoder's frame is kept) instead of copied.
// Threads: filled by the decode thread while it is out of the cache (or under the cache's
// LockAll), read by the render thread through the item lock, as every PixelBufferObj.
class FFmpegPixelBufferObj : public PixelBufferObj {
public:
    FFmpegPixelBufferObj() = default;
    // Under the item lock: drops the referenced frame; the base frees owned memory.
    ~FFmpegPixelBufferObj() override;

    // Puts `picture` into this buffer at width x height. False, with "Unrecognized pixel
    // format type\n" printed, when libswscale cannot convert the picture's format; false
    // without a line when the size cannot be held. `scaler` is the caller's cached context.
    bool Fill(const AVFrame* picture, int width, int height, bool uyvy, bool padToPowerOfTwo,
              SwsContext** scaler);
    // Bytes Fill converts a picture into at width x height (0 when that size cannot be held):
    // the size of the deck's spare frame memory.
    static size_t BytesFor(int width, int height, bool uyvy, bool padToPowerOfTwo);
    // Exchanges pixels, layout and referenced frame with `other` (not the frame numbers), so a
    // buffer leaving the cache takes a filled one's place without a copy.
    void SwapPixels(FFmpegPixelBufferObj& other);
    // Drops the referenced frame (owned memory stays for reuse).
    void ReleaseFrame();
    bool HoldsFrame() const { return frame_ != nullptr; }

private:
    bool Reference(const AVFrame* picture, bool uyvy);

    AVFrame* frame_ = nullptr;  // referenced picture; data then points into it
    // The owned memory while a frame is referenced (data points at the frame then).
    uint8_t* ownData_ = nullptr;
    unsigned int ownCapacity_ = 0;
};
