#include "playback/DecoderPolicyLookAheadKeyframe.h"

#include <algorithm>

#include "playback/FrameCacheMovie.h"
#include "playback/VideoBufferManager.h"

namespace {

int64_t FloorMod(int64_t x, int64_t n) {
    int64_t r = x % n;
    return r < 0 ? r + n : r;
}

// Frame x (any integer) on the ring of frames 1 .. n, where frame 0 is frame n.
int64_t WrapFrame(int64_t x, int64_t n) { return FloorMod(x - 1, n) + 1; }

}  // namespace

DecoderPolicyLookAheadKeyframe::DecoderPolicyLookAheadKeyframe(VideoBufferManager* manager)
    : DecoderPolicy(manager) {
    DecoderPolicyLookAheadKeyframe::Reset();
}

void DecoderPolicyLookAheadKeyframe::Reset() {
    int capacity = manager_ ? manager_->GetPixelBufferCapacity() : kCapacityWithoutCache;
    // 40% of the frames the cache holds, truncated toward zero.
    lookAhead_ = std::max(0, capacity * 2 / 5);
}

bool DecoderPolicyLookAheadKeyframe::NeedsFrame(uint32_t frame) {
    return manager_ && !manager_->HasFrame(frame);
}

bool DecoderPolicyLookAheadKeyframe::PlanForward(int64_t n, int64_t c1, int64_t* start, int64_t* end) {
    int64_t k = manager_->FindMissing(true);
    if (k == 0 || k > n) return false;  // nothing missing on this movie's ring
    int64_t s = k;
    // A batch never runs past the last frame: the frames after it are the next batch's,
    // from frame 1, once the walk comes round.
    int64_t e = std::min(k + kForwardBatchExtra, n);
    int64_t ahead = FloorMod(e - c1, n);  // frames from c1 to e around the ring
    // A batch that ends on the current frame itself (held on the last frame) lies within
    // reach, not a whole ring ahead.
    if (e == WrapFrame(c1 - 1, n)) ahead = 0;
    if (ahead > lookAhead_) e = WrapFrame(c1 + lookAhead_, n);
    // The look-ahead ends before the first missing frame: nothing to fetch yet.
    if (e < s) return false;
    // Short movies, small caches and the end of the movie cannot offer a span of 7; asking
    // for one there would never plan a batch and leave the deck black.
    int64_t need = std::min<int64_t>({kMinSpan, lookAhead_, n - s});
    if (e - s < need) return false;
    *start = s;
    *end = e;
    return true;
}

bool DecoderPolicyLookAheadKeyframe::PlanBackward(int64_t n, int64_t c1, int64_t* start, int64_t* end) {
    int64_t k = manager_->FindMissing(false);
    if (k == 0 || k > n) return false;
    int64_t e = std::min(k + 1, n);
    int64_t s = k - kBackwardBatchExtra;
    // Below the look-ahead only while that bound names a frame; near the start of the movie
    // the batch reaches down to frame 1.
    int64_t low = c1 - lookAhead_;
    if (low >= 1 && s < low) s = low;
    if (s < 1) s = 1;
    if (e < s) return false;
    // As forward: a backward reach of look-ahead - 1 frames must still allow a batch.
    int64_t need = std::min<int64_t>({kMinSpan, std::max(0, lookAhead_ - 1), e - 1});
    if (e - s < need) return false;
    *start = s;
    *end = e;
    return true;
}

bool DecoderPolicyLookAheadKeyframe::FillRequest(FrameCacheMovie* movie, uint32_t currentFrame,
                                                 DecodeRequest* request) {
    if (!movie || !request || !manager_) return false;
    bool forward = movie->GetDirection() > 0;
    // Every movie has at least one frame; a ring of 0 would divide by zero below.
    int64_t n = std::max(1, movie->GetFrameCount());
    int64_t c1 = int64_t(currentFrame) + 1;

    int64_t start = 0, end = 0;
    bool planned = forward ? PlanForward(n, c1, &start, &end) : PlanBackward(n, c1, &start, &end);
    if (!planned) return false;

    // The request only ever describes a batch that was handed to the decoder.
    request->startFrame = start;
    request->endFrame = end;
    request->backward = forward ? 0 : 1;
    bool missed = (request->flags & DecodeRequest::kFlagMissedOutside) != 0;
    request->flags = DecodeRequest::kFlagRunToEnd | (missed ? DecodeRequest::kFlagUrgent : DecodeRequest::kFlagNormal);
    return true;
}

bool DecoderPolicyLookAheadKeyframe::IsOutsideRequest(uint32_t frame, const DecodeRequest* request) {
    if (!request) return false;
    int64_t f = frame;
    bool outside;
    if (request->backward) {
        outside = f < request->startFrame || f > request->endFrame + kOutsideMargin;
    } else {
        outside = f > request->endFrame ||
                  (request->startFrame > kOutsideMargin && f < request->startFrame - kOutsideMargin);
    }
    // An abandoned batch (run-to-end cleared) is reported once only.
    return outside && (request->flags & DecodeRequest::kFlagRunToEnd) != 0;
}
