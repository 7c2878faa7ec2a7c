#pragma once

#include "playback/DecoderPolicy.h"

// The policy of every frame cache: batches of up to 16 frames from the first missing frame
// near the play position, reaching at most the look-ahead (40% of the cache's capacity) past
// it. A deck that swings over a span the cache keeps (a scratch) fetches no farther past the
// span than the cache's spare frames reach, so that its batches do not push out the frames it
// comes back to.
// Threads: as DecoderPolicy. Fields: lookAhead_ changes only in Reset, under LockAll.
class DecoderPolicyLookAheadKeyframe : public DecoderPolicy {
public:
    static constexpr int kForwardBatchExtra = 15;  // a forward batch is 16 frames
    static constexpr int kBackwardBatchExtra =
        13;                                   // a backward batch reaches 13 below the missing frame
    static constexpr int kMinSpan = 7;        // smallest span worth a batch when frames allow
    static constexpr int kOutsideMargin = 5;  // frames behind a batch still counted inside
    static constexpr int kCapacityWithoutCache = 10;
    // A decoder this many frames behind the renderer still gets there sooner than by a seek.
    static constexpr int kFollowGap = 16;
    // While the play moves and the decode rate is known: a batch reaches as far as the play
    // goes in this time (from the look-ahead up to half the cache: eviction keeps the frames
    // nearest the position on both sides, so a batch reaching farther would evict its own
    // frames), and a batch that would start behind the play starts where the play will be
    // when its first frame comes (the measured time to a batch's first frame and one frame).
    static constexpr double kReachSeconds = 0.5;
    // Frames a decoder may deliver past a batch's end before it stops.
    static constexpr int kOvershootFrames = 8;

    explicit DecoderPolicyLookAheadKeyframe(VideoBufferManager* manager);

    void Reset() override;
    bool FillRequest(FrameCacheMovie* movie, uint32_t currentFrame,
                     DecodeRequest* request) override;
    bool NeedsFrame(uint32_t frame) override;
    bool IsOutsideRequest(uint32_t frame, const DecodeRequest* request) override;
    // A forward batch that is being decoded follows the play: while the renderer's frame lies
    // no farther than kFollowGap past the frame the decoder delivered last, the batch's running
    // end (followedEnd) moves to the look-ahead past that frame (never past the last frame,
    // frameCount), so the decoder runs on instead of pausing at the old end or abandoning the
    // batch for a miss it is about to reach. True when the end moved.
    bool FollowPlay(uint32_t frame, int64_t frameCount, DecodeRequest* request);

    int GetLookAhead() const { return lookAhead_; }
    // Frames per second the decoder delivered lately and how long a batch took to its first
    // frame (0: not known). With them and the movie's play speed a deck that falls behind aims
    // where the play will be, not where it was.
    void SetDecodeRate(double framesPerSecond, double startSeconds) {
        decodeFps_ = framesPerSecond > 0 ? framesPerSecond : 0.0;
        startSeconds_ = startSeconds > 0 ? startSeconds : 0.0;
    }

private:
    // How far a batch may reach past the position, how far ahead of it a batch that would
    // start behind the play starts instead, how far below it a backward batch may reach, and
    // whether the deck swings (any batch within those bounds is then worth planning).
    struct Reach {
        int ahead;
        int aim;
        int back;
        bool swinging;
    };
    Reach ReachFor(FrameCacheMovie* movie) const;
    // How far below the position a batch may reach while the play moves backward.
    int LookBackFor(FrameCacheMovie* movie) const;
    bool PlanForward(FrameCacheMovie* movie, int64_t n, int64_t c1, Reach reach, int64_t* start,
                     int64_t* end);
    bool PlanBackward(FrameCacheMovie* movie, int64_t n, int64_t c1, Reach reach, int64_t* start,
                      int64_t* end);
    // While the deck swings over a span the cache keeps: how far batches may reach, the span
    // and the cache's frames beyond it on the side the deck moves to (false when it does not
    // swing or current lies outside the span).
    bool SwingBounds(uint32_t current, bool forward, int64_t* low, int64_t* high) const;

    int lookAhead_ = 0;
    double decodeFps_ = 0.0;
    double startSeconds_ = 0.0;
    // The reach of the last plan; FollowPlay moves a running batch's end that far.
    int followReach_ = 0;
};
