#pragma once

#include <cstdint>

struct DecodeRequest;

// The movie as the frame cache sees it: the few operations the buffer manager and the decode
// policy call. The movie classes implement it.
// Threads: IsOpen, GetFrameCount, GetDirection, GetRate, GetFrameRate and GetKeyframeBounds
// from the decode and render threads;
// LockBuffers, UnlockBuffers and Decode from the decode thread (Decode with no cache lock held).
class FrameCacheMovie {
public:
    virtual ~FrameCacheMovie() = default;

    virtual bool IsOpen() = 0;
    // Frames are numbered 1 .. GetFrameCount.
    virtual int GetFrameCount() = 0;
    // Above 0 forward, otherwise backward.
    virtual int GetDirection() = 0;
    // The movie's buffer lock, the first lock of the frame cache's order.
    virtual void LockBuffers() = 0;
    virtual void UnlockBuffers() = 0;
    // Decodes the batch the request describes.
    virtual void Decode(DecodeRequest* request) = 0;
    // Play speed in seconds of movie per second (0 when standing) and frames per second of
    // the movie (0 or less when unknown); the policy aims where the play will be.
    virtual double GetRate() { return 0.0; }
    virtual double GetFrameRate() { return 0.0; }
    // The keyframe at or before frame (first) and the last frame before the next keyframe
    // (last); false when the file's keyframes are not known.
    virtual bool GetKeyframeBounds(uint32_t, uint32_t*, uint32_t*) { return false; }
};
