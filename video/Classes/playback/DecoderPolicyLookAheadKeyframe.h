#pragma once

#include "playback/DecoderPolicy.h"

// The policy of every frame cache: batches of up to 16 frames from the first missing frame
// near the play position, reaching at most the look-ahead (40% of the cache's capacity) past
// it.
// Threads: as DecoderPolicy. Fields: lookAhead_ changes only in Reset, under LockAll.
class DecoderPolicyLookAheadKeyframe : public DecoderPolicy {
public:
    static constexpr int kForwardBatchExtra = 15;   // a forward batch is 16 frames
    static constexpr int kBackwardBatchExtra = 13;  // a backward batch reaches 13 below the missing frame
    static constexpr int kMinSpan = 7;              // smallest span worth a batch when frames allow
    static constexpr int kOutsideMargin = 5;        // frames behind a batch still counted inside
    static constexpr int kCapacityWithoutCache = 10;

    explicit DecoderPolicyLookAheadKeyframe(VideoBufferManager* manager);

    void Reset() override;
    bool FillRequest(FrameCacheMovie* movie, uint32_t currentFrame, DecodeRequest* request) override;
    bool NeedsFrame(uint32_t frame) override;
    bool IsOutsideRequest(uint32_t frame, const DecodeRequest* request) override;

    int GetLookAhead() const { return lookAhead_; }

private:
    bool PlanForward(int64_t n, int64_t c1, int64_t* start, int64_t* end);
    bool PlanBackward(int64_t n, int64_t c1, int64_t* start, int64_t* end);

    int lookAhead_ = 0;
};
