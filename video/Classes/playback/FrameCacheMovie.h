#pragma once

struct DecodeRequest;

// The movie as the frame cache sees it: the few operations the buffer manager and the decode
// policy call. The movie classes implement it.
// Threads: IsOpen, GetFrameCount and GetDirection from the decode and render threads;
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
};
