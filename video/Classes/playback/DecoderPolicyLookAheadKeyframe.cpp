#include "playback/DecoderPolicyLookAheadKeyframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    followReach_ = lookAhead_;
}

bool DecoderPolicyLookAheadKeyframe::NeedsFrame(uint32_t frame) {
    return manager_ && !manager_->HasFrame(frame);
}

DecoderPolicyLookAheadKeyframe::Reach DecoderPolicyLookAheadKeyframe::ReachFor(
    FrameCacheMovie* movie) const {
    Reach reach{lookAhead_, 0, LookBackFor(movie), false};
    const double fps = movie->GetFrameRate();
    const double rate = movie->GetRate();
    if (!(fps > 0) || !(rate > 0) || decodeFps_ <= 0) return reach;
    const double play = rate * fps;  // frames per second the position moves
    // Beyond the look-ahead only where the cache has room for the pipeline's run past a batch's
    // end too: a frame it pushes out behind the decoder sends the next batch back to the keyframe.
    const int most =
        std::max(lookAhead_, manager_->GetPixelBufferCapacity() / 2 - kOvershootFrames);
    reach.ahead =
        static_cast<int>(std::clamp<double>(std::ceil(play * kReachSeconds), lookAhead_, most));
    // Whole frames the position passes before the batch's first frame is there.
    const double lead = std::floor(play * (startSeconds_ + 1.0 / decodeFps_));
    reach.aim = static_cast<int>(std::clamp<double>(lead, 0, std::max(0, reach.ahead - kMinSpan)));
    return reach;
}

int DecoderPolicyLookAheadKeyframe::LookBackFor(FrameCacheMovie* movie) const {
    const double fps = movie->GetFrameRate();
    const double rate = movie->GetRate();
    if (!(fps > 0) || !(rate < 0)) return lookAhead_;
    // A backward batch decodes its group from the keyframe whatever it keeps: it keeps as far
    // down as the play goes in kReachSeconds, up to half the cache (it stops at its end, so
    // nothing runs past it).
    const int most = std::max(lookAhead_, manager_->GetPixelBufferCapacity() / 2);
    return static_cast<int>(
        std::clamp<double>(std::ceil(-rate * fps * kReachSeconds), lookAhead_, most));
}

bool DecoderPolicyLookAheadKeyframe::PlanForward(FrameCacheMovie* movie, int64_t n, int64_t c1,
                                                 Reach reach, int64_t* start, int64_t* end) {
    const int lookAhead = reach.ahead;
    int64_t k = manager_->FindMissing(true);
    if (k == 0 || k > n) return false;  // nothing missing on this movie's ring
    // The first missing frame lies beyond the look-ahead, counted around the ring: nothing to
    // fetch yet. (Cut at the look-ahead's end, a walk that wrapped past the last frame would
    // otherwise give a batch from near frame 1 to near the end: most of the movie, more than
    // the cache holds, decoded again and again.)
    if (FloorMod(k - (c1 - 1), n) > lookAhead + 1) return false;
    int64_t s = k;
    // Behind the play (its own frame missing): the frames up to where it will be when this
    // batch's first frame is decoded would come too late to be shown; the batch starts there
    // when a keyframe after the missing frame lets the decoder get there sooner. Without one
    // (a long group of pictures, or keyframes not known) the decoder goes through those frames
    // anyway and skipping them gains nothing.
    const int64_t aim = c1 - 1 + reach.aim;
    uint32_t keyframe = 0, groupEnd = 0;
    if (reach.aim > 0 && k == c1 - 1 && s < aim && aim <= n &&
        movie->GetKeyframeBounds(static_cast<uint32_t>(aim), &keyframe, &groupEnd) &&
        keyframe > k) {
        s = aim;
        while (s < n && !NeedsFrame(static_cast<uint32_t>(s))) ++s;
    }
    // A batch never runs past the last frame: the frames after it are the next batch's,
    // from frame 1, once the walk comes round.
    int64_t e = std::min(s + kForwardBatchExtra, n);
    int64_t ahead = FloorMod(e - c1, n);  // frames from c1 to e around the ring
    // A batch that ends on the current frame itself (held on the last frame) lies within
    // reach, not a whole ring ahead.
    if (e == WrapFrame(c1 - 1, n)) ahead = 0;
    if (ahead > lookAhead) e = WrapFrame(c1 + lookAhead, n);
    // The look-ahead ends before the first missing frame: nothing to fetch yet.
    if (e < s) return false;
    // Short movies, small caches and the end of the movie cannot offer a span of 7; asking
    // for one there would never plan a batch and leave the deck black.
    int64_t need = std::min<int64_t>({kMinSpan, lookAhead, n - s});
    // A swinging deck comes back to the frames within its bounds: any of them is worth a batch.
    if (reach.swinging) need = 0;
    if (e - s < need) return false;
    *start = s;
    *end = e;
    return true;
}

bool DecoderPolicyLookAheadKeyframe::SwingBounds(uint32_t current, bool forward, int64_t* low,
                                                 int64_t* high) const {
    uint32_t lo = 0, hi = 0;
    int turns = 0;
    if (!manager_->GetKeptSpan(&lo, &hi, &turns) || current < lo || current > hi) return false;
    // The cache's frames beyond the span: after the deck's first turn all of them go the way
    // it moves, where its far end is still to come; once it has turned at both ends, half each
    // side, so that each swing does not push out what the last one fetched beyond the other.
    const int64_t spare =
        std::max<int64_t>(0, manager_->GetPixelBufferCapacity() - (int64_t(hi) - lo + 1));
    const int64_t below = turns >= 2 ? spare / 2 : forward ? 0 : spare;
    const int64_t above = turns >= 2 ? spare / 2 : forward ? spare : 0;
    *low = int64_t(lo) - below;
    *high = int64_t(hi) + above;
    return true;
}

bool DecoderPolicyLookAheadKeyframe::PlanBackward(FrameCacheMovie* movie, int64_t n, int64_t c1,
                                                  Reach reach, int64_t* start, int64_t* end) {
    const int lookBack = reach.back;
    int64_t k = manager_->FindMissing(false);
    if (k == 0 || k > n) return false;
    // As forward: a missing frame farther below than the look-ahead reaches is not fetched.
    if (FloorMod((c1 - 1) - k, n) > lookBack + 1) return false;
    int64_t e = std::min(k + 1, n);
    int64_t s = k - kBackwardBatchExtra;
    // Below the look-ahead only while that bound names a frame; near the start of the movie
    // the batch reaches down to frame 1.
    int64_t low = c1 - lookBack;
    if (low >= 1 && s < low) s = low;
    if (s < 1) s = 1;
    if (e < s) return false;
    // As forward: a backward reach of look-ahead - 1 frames must still allow a batch.
    int64_t need = std::min<int64_t>({kMinSpan, std::max(0, lookBack - 1), e - 1});
    if (reach.swinging) need = 0;
    if (e - s < need) return false;
    // The decoder starts the batch's group of pictures at its keyframe whatever the batch's
    // start: the batch keeps those frames too, as far down as the look-ahead reaches below the
    // position, rather than decoding the group again for each small batch below this one.
    uint32_t first = 0, last = 0;
    if (movie->GetKeyframeBounds(static_cast<uint32_t>(s), &first, &last) && first >= 1 &&
        first < s) {
        s = std::max<int64_t>({int64_t(first), c1 - lookBack, 1});
    }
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
    Reach reach = ReachFor(movie);
    int64_t low = 0, high = 0;
    reach.swinging = SwingBounds(currentFrame, forward, &low, &high);
    if (reach.swinging) {
        // Batches reach the span's ends and the cache's frames beyond it, no farther: eviction
        // takes frames outside the span first, so they push out none of the span's.
        reach.ahead = static_cast<int>(std::clamp<int64_t>(high - c1, 0, n));
        reach.aim = std::min(reach.aim, std::max(0, reach.ahead - kMinSpan));
        reach.back = static_cast<int>(std::clamp<int64_t>(c1 - low, 0, n));
    }
    followReach_ = reach.ahead;
    bool planned = forward ? PlanForward(movie, n, c1, reach, &start, &end)
                           : PlanBackward(movie, n, c1, reach, &start, &end);
    if (!planned) return false;

    // The request only ever describes a batch that was handed to the decoder.
    request->startFrame = start;
    request->endFrame = end;
    request->followedEnd = 0;
    request->backward = forward ? 0 : 1;
    bool missed = (request->flags & DecodeRequest::kFlagMissedOutside) != 0;
    request->flags = DecodeRequest::kFlagRunToEnd |
                     (missed ? DecodeRequest::kFlagUrgent : DecodeRequest::kFlagNormal);
    return true;
}

bool DecoderPolicyLookAheadKeyframe::FollowPlay(uint32_t frame, int64_t frameCount,
                                                DecodeRequest* request) {
    if (!request || request->backward || !(request->flags & DecodeRequest::kFlagRunToEnd))
        return false;
    const int64_t f = frame;
    const int64_t at = static_cast<int64_t>(std::min<uint64_t>(request->currentFrame, INT64_MAX));
    // Only within the batch's run: a renderer before its start, or far past where the decoder
    // stands, wants another batch.
    if (at < request->startFrame || f < request->startFrame || f > at + kFollowGap) return false;
    int64_t end =
        std::min(f + std::max(lookAhead_, followReach_), std::max<int64_t>(1, frameCount));
    int64_t low = 0, high = 0;
    if (SwingBounds(frame, true, &low, &high)) end = std::min(end, high);
    if (end <= request->RunningEnd()) return false;
    request->followedEnd = end;
    return true;
}

bool DecoderPolicyLookAheadKeyframe::IsOutsideRequest(uint32_t frame,
                                                      const DecodeRequest* request) {
    if (!request) return false;
    int64_t f = frame;
    bool outside;
    if (request->backward) {
        outside = f < request->startFrame || f > request->endFrame + kOutsideMargin;
    } else {
        outside = f > request->RunningEnd() || (request->startFrame > kOutsideMargin &&
                                                f < request->startFrame - kOutsideMargin);
    }
    // An abandoned batch (run-to-end cleared) is reported once only.
    return outside && (request->flags & DecodeRequest::kFlagRunToEnd) != 0;
}
