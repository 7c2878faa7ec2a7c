#pragma once

#include <cstdint>

#include "playback/DecodeRequest.h"

class FrameCacheMovie;
class VideoBufferManager;

// Decides which frames the decoder fetches next for one frame cache.
// Threads: called only under the frame cache's LockAll (FillRequest on the decode thread,
// IsOutsideRequest on the render thread), so it needs no lock of its own.
class DecoderPolicy {
public:
    explicit DecoderPolicy(VideoBufferManager* manager) : manager_(manager) {}
    virtual ~DecoderPolicy() = default;

    DecoderPolicy(const DecoderPolicy&) = delete;
    DecoderPolicy& operator=(const DecoderPolicy&) = delete;

    // Recomputes what depends on the frame cache's capacity.
    virtual void Reset() = 0;
    // Plans the next batch around current frame into the request; false when there is none.
    virtual bool FillRequest(FrameCacheMovie* movie, uint32_t currentFrame,
                             DecodeRequest* request) = 0;
    virtual bool NeedsFrame(uint32_t frame) = 0;
    // True when the frame lies outside the batch the decoder is running.
    virtual bool IsOutsideRequest(uint32_t frame, const DecodeRequest* request) = 0;

    VideoBufferManager* GetManager() const { return manager_; }

protected:
    VideoBufferManager* manager_;  // not owned; may be null
};
