#include <gtest/gtest.h>

#include <optional>

#include "playback/DecoderPolicyLookAheadKeyframe.h"
#include "playback/FrameCacheMovie.h"
#include "playback/VideoBufferManager.h"

namespace {

// A frame cache that answers the walks with fixed frames, so each row states the walk's
// answer the policy plans from.
class WalkStubCache : public VideoBufferManager {
public:
    WalkStubCache(int capacity, uint32_t missingForward, uint32_t missingBackward)
        : VideoBufferManager(nullptr),
          capacity_(capacity),
          forward_(missingForward),
          backward_(missingBackward) {}
    void GetFrameTextures(uint32_t, GLTextureObj**, GLTextureObj**, int*, int*) override {}
    void GetFrameTexture(uint32_t, GLTextureObj**) override {}
    void GetTextureByIndex(int, GLTextureObj**) override {}
    uint32_t FindMissing(bool forward) override { return forward ? forward_ : backward_; }
    int GetPixelBufferCapacity() override { return capacity_; }

private:
    int capacity_;
    uint32_t forward_, backward_;
};

class StubMovie : public FrameCacheMovie {
public:
    StubMovie(int frames, int direction) : frames_(frames), direction_(direction) {}
    bool IsOpen() override { return true; }
    int GetFrameCount() override { return frames_; }
    int GetDirection() override { return direction_; }
    void LockBuffers() override {}
    void UnlockBuffers() override {}
    void Decode(DecodeRequest*) override {}

private:
    int frames_, direction_;
};

struct Batch {
    int64_t start, end;
};

struct PlanCase {
    const char* name;
    int capacity;
    int frames;
    int direction;
    uint32_t current;
    uint32_t firstMissing;  // the walk's answer in the direction of play
    std::optional<Batch> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PolicyPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PolicyPlan, PlansTheBatch) {
    const PlanCase& c = GetParam();
    WalkStubCache cache(c.capacity, c.firstMissing, c.firstMissing);
    StubMovie movie(c.frames, c.direction);
    DecoderPolicyLookAheadKeyframe policy(&cache);
    DecodeRequest request;
    request.startFrame = -99;
    request.endFrame = -99;
    request.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;

    bool planned = policy.FillRequest(&movie, c.current, &request);

    ASSERT_EQ(planned, c.expected.has_value());
    if (planned) {
        EXPECT_EQ(request.startFrame, c.expected->start);
        EXPECT_EQ(request.endFrame, c.expected->end);
        EXPECT_EQ(request.backward, c.direction > 0 ? 0 : 1);
        EXPECT_EQ(request.flags, 6u);
        EXPECT_GE(request.startFrame, 1);
        EXPECT_LE(request.endFrame, std::max(1, c.frames));
    } else {
        // A refused plan leaves the running batch's description alone.
        EXPECT_EQ(request.startFrame, -99);
        EXPECT_EQ(request.endFrame, -99);
        EXPECT_EQ(request.flags, DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal);
    }
}

const PlanCase kPlanCases[] = {
    // Forward play.
    {"Forward16FromFirstMissing", 200, 1000, 1, 100, 111, Batch{111, 126}},
    {"ForwardCutToLookAheadTooShort", 200, 1000, 1, 100, 177, std::nullopt},
    {"ForwardNothingMissing", 200, 1000, 1, 100, 0, std::nullopt},
    {"ForwardCapacity10FromStart", 10, 1000, 1, 1, 1, Batch{1, 6}},
    {"ForwardCapacity10NextFrameMissing", 10, 1000, 1, 100, 101, Batch{101, 105}},
    {"ForwardCapacity10WaitsForPosition", 10, 1000, 1, 100, 103, std::nullopt},
    {"ForwardMissingBeyondLookAhead", 10, 1000, 1, 100, 110, std::nullopt},
    {"ForwardCapacity1", 1, 100, 1, 5, 5, Batch{5, 6}},
    {"ForwardEndOfMovie", 200, 1000, 1, 995, 996, Batch{996, 1000}},
    // Play that jumps onto the last frame and holds there must still get that frame.
    {"ForwardHeldOnLastFrame", 200, 1000, 1, 1000, 1000, Batch{1000, 1000}},
    {"ForwardHeldOnLastFrameCapacity10", 10, 1000, 1, 1000, 1000, Batch{1000, 1000}},
    {"ForwardCutWrapsTooShort", 20, 100, 1, 95, 1, std::nullopt},
    {"ForwardCutWrapsAcrossEnd", 20, 100, 1, 99, 1, Batch{1, 8}},
    // A walk that wrapped past the end to a frame beyond the look-ahead: no batch (cut at the
    // look-ahead's end it would run from frame 13 to 150, most of the movie).
    {"ForwardWrappedWalkBeyondLookAhead", 136, 150, 1, 95, 13, std::nullopt},
    {"ForwardClipOf1", 200, 1, 1, 1, 1, Batch{1, 1}},
    {"ForwardClipOf5", 200, 5, 1, 1, 1, Batch{1, 5}},
    {"ForwardClipOf5Capacity10", 10, 5, 1, 3, 4, Batch{4, 5}},
    {"ForwardClipOf12", 200, 12, 1, 1, 1, Batch{1, 12}},
    {"ForwardClipOf12WrappedWalk", 200, 12, 1, 10, 1, Batch{1, 12}},
    {"ForwardClipOf12Capacity10", 10, 12, 1, 1, 1, Batch{1, 6}},
    {"ForwardMovieWithoutFrames", 200, 0, 1, 0, 1, Batch{1, 1}},
    {"ForwardWalkBeyondMovie", 200, 10, 1, 1, 11, std::nullopt},
    // Backward play.
    {"Backward15BelowFirstMissing", 200, 1000, -1, 100, 89, Batch{76, 90}},
    {"BackwardNothingMissing", 200, 1000, -1, 100, 0, std::nullopt},
    {"BackwardCapacity10", 10, 1000, -1, 100, 99, Batch{97, 100}},
    {"BackwardCapacity10MissingBeyondLookAhead", 10, 1000, -1, 100, 95, std::nullopt},
    {"BackwardNearStartOfMovie", 200, 1000, -1, 5, 4, Batch{1, 5}},
    {"BackwardClipOf1", 200, 1, -1, 1, 1, Batch{1, 1}},
    {"BackwardWalkWrappedToEnd", 200, 100, -1, 2, 100, Batch{87, 100}},
    {"BackwardWrappedWalkBeyondLookAhead", 20, 100, -1, 50, 60, std::nullopt},
    {"BackwardDirectionZero", 200, 1000, 0, 100, 89, Batch{76, 90}},
};

INSTANTIATE_TEST_SUITE_P(Table, PolicyPlan, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache whose deck swings over frames 100-135.
class SwingingStubCache : public WalkStubCache {
public:
    using WalkStubCache::WalkStubCache;
    bool GetKeptSpan(uint32_t* lo, uint32_t* hi, int* turns) override {
        *lo = 100;
        *hi = 135;
        *turns = turns_;
        return true;
    }
    int turns_ = 1;
};

// While the deck swings, batches reach the span's ends and the cache's frames beyond it (40
// frames, a span of 36: four), not the look-ahead (16): after one turn all four on the side the
// deck moves to, after turns at both ends two each side. Outside the span the look-ahead holds
// as before.
TEST(PolicySwing, BatchesStayWithinTheSpanAndTheCachesSpareFrames) {
    const struct {
        const char* name;
        int turns;
        int direction;
        uint32_t current, firstMissing;
        Batch expected;
    } rows[] = {
        {"forward", 1, 1, 130, 131, Batch{131, 139}},  // the look-ahead alone: 131-146
        {"backward", 1, -1, 105, 99, Batch{96, 100}},  // the look-ahead alone: 90-100
        {"forward, both ends seen", 2, 1, 130, 131, Batch{131, 137}},
        {"backward, both ends seen", 2, -1, 105, 99, Batch{98, 100}},
        {"outside the span", 1, 1, 150, 151, Batch{151, 166}},
    };
    for (const auto& r : rows) {
        SwingingStubCache cache(40, r.firstMissing, r.firstMissing);
        cache.turns_ = r.turns;
        StubMovie movie(1000, r.direction);
        DecoderPolicyLookAheadKeyframe policy(&cache);
        DecodeRequest request;
        ASSERT_TRUE(policy.FillRequest(&movie, r.current, &request)) << r.name;
        EXPECT_EQ(request.startFrame, r.expected.start) << r.name;
        EXPECT_EQ(request.endFrame, r.expected.end) << r.name;
    }
}

TEST(PolicyPlanFlags, MissOutsideMakesTheNextBatchUrgent) {
    WalkStubCache cache(200, 111, 0);
    StubMovie movie(1000, 1);
    DecoderPolicyLookAheadKeyframe policy(&cache);
    DecodeRequest request;
    request.flags = DecodeRequest::kFlagMissedOutside;

    ASSERT_TRUE(policy.FillRequest(&movie, 100, &request));
    EXPECT_EQ(request.flags, 5u);  // run to end, urgent, miss flag cleared

    ASSERT_TRUE(policy.FillRequest(&movie, 100, &request));
    EXPECT_EQ(request.flags, 6u);
}

TEST(PolicyLookAhead, FortyPercentOfCapacity) {
    const struct {
        int capacity;
        int lookAhead;
    } rows[] = {{200, 80}, {16, 6}, {10, 4}, {1, 0}, {0, 0}};
    for (const auto& r : rows) {
        WalkStubCache cache(r.capacity, 0, 0);
        DecoderPolicyLookAheadKeyframe policy(&cache);
        EXPECT_EQ(policy.GetLookAhead(), r.lookAhead) << "capacity " << r.capacity;
    }
    DecoderPolicyLookAheadKeyframe withoutCache(nullptr);
    EXPECT_EQ(withoutCache.GetLookAhead(), 4);
    StubMovie movie(100, 1);
    DecodeRequest request;
    EXPECT_FALSE(withoutCache.FillRequest(&movie, 1, &request));
}

// A movie that plays at a speed and knows its keyframes (every `gop` frames from frame 1).
class PacedMovie : public StubMovie {
public:
    PacedMovie(int frames, int direction, double rate, double fps, int gop)
        : StubMovie(frames, direction), rate_(rate), fps_(fps), gop_(gop) {}
    double GetRate() override { return rate_; }
    double GetFrameRate() override { return fps_; }
    bool GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) override {
        if (gop_ <= 0 || frame == 0) return false;
        *first = (frame - 1) / gop_ * gop_ + 1;
        *last = *first + gop_ - 1;
        return true;
    }

private:
    double rate_, fps_;
    int gop_;
};

// With the play's speed and the measured decode rate the policy aims where the play will be;
// a deck that keeps up plans as without them.
TEST(PolicyPace, ADeckBehindAimsWhereThePlayWillBe) {
    const struct {
        const char* name;
        int capacity;
        int direction;
        double rate, fps, decodeFps, startSeconds;
        int gop;  // 0: keyframes not known
        uint32_t current, firstMissing;
        std::optional<Batch> expected;
    } rows[] = {
        // Keeps up: the worked example's batch.
        {"KeepsUp", 200, 1, 1.0, 30, 300, 0.01, 0, 100, 111, Batch{111, 126}},
        // 2x with nothing cached at the position, every frame a keyframe: the first six frames
        // would come late, the batch starts after them.
        {"BehindAtTwiceTheSpeed", 40, 1, 2.0, 30, 100, 0.1, 1, 100, 100, Batch{106, 117}},
        // A long group of pictures: the decoder goes through the late frames anyway.
        {"BehindInALongGroup", 40, 1, 2.0, 30, 100, 0.1, 250, 100, 100, Batch{100, 115}},
        // Keyframes not known: no aim either.
        {"BehindKeyframesUnknown", 20, 1, 1.0, 30, 10, 0.2, 0, 100, 100, Batch{100, 109}},
        // A large cache: batches reach as far as the play goes in half a second.
        {"FastPlayLargeCache", 200, 1, 4.0, 30, 300, 0.01, 1, 100, 111, Batch{111, 126}},
        // A standing deck: nothing to aim at.
        {"Standing", 40, 1, 0.0, 30, 100, 0.1, 1, 100, 100, Batch{100, 115}},
        // Unknown decode rate: as without pace.
        {"RateUnknown", 40, 1, 2.0, 30, 0, 0, 1, 100, 100, Batch{100, 115}},
        // Backward: the batch keeps its group from the keyframe, down to the look-ahead.
        {"BackwardFromTheKeyframe", 200, -1, 1.0, 30, 100, 0.1, 30, 100, 89, Batch{61, 90}},
        {"BackwardKeyframeBeyondTheLookAhead", 40, -1, 1.0, 30, 100, 0.1, 250, 100, 95,
         Batch{85, 96}},
        {"BackwardIntra", 200, -1, 1.0, 30, 100, 0.1, 1, 100, 89, Batch{76, 90}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WalkStubCache cache(r.capacity, r.firstMissing, r.firstMissing);
        PacedMovie movie(1000, r.direction, r.rate, r.fps, r.gop);
        DecoderPolicyLookAheadKeyframe policy(&cache);
        policy.SetDecodeRate(r.decodeFps, r.startSeconds);
        DecodeRequest request;
        const bool planned = policy.FillRequest(&movie, r.current, &request);
        ASSERT_EQ(planned, r.expected.has_value());
        if (!planned) continue;
        EXPECT_EQ(request.startFrame, r.expected->start);
        EXPECT_EQ(request.endFrame, r.expected->end);
    }
}

TEST(PolicyFollowPlay, ARunningForwardBatchFollowsTheRenderer) {
    const uint32_t run = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
    const struct {
        const char* name;
        int capacity;
        uint8_t backward;
        uint32_t flags;
        uint64_t delivered;  // the decoder's last frame
        uint32_t frame;      // the renderer's
        int64_t frames;
        int64_t endAfter;  // the batch's end afterwards (126: unchanged)
    } rows[] = {
        {"NearTheEnd", 200, 0, run, 120, 125, 1000, 205},
        {"JustReachableAhead", 200, 0, run, 120, 136, 1000, 216},
        {"TooFarAheadForTheDecoder", 200, 0, run, 120, 137, 1000, 126},
        {"BeforeTheBatch", 200, 0, run, 120, 105, 1000, 126},
        {"NotStartedYet", 200, 0, run, 50, 115, 1000, 126},
        {"AbandonedBatch", 200, 0, DecodeRequest::kFlagMissedOutside, 120, 125, 1000, 126},
        {"Backward", 200, 1, run, 120, 125, 1000, 126},
        {"StopsAtTheLastFrame", 200, 0, run, 120, 125, 130, 130},
        {"LookAheadWithinTheBatch", 20, 0, run, 120, 118, 1000, 126},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WalkStubCache cache(r.capacity, 0, 0);
        DecoderPolicyLookAheadKeyframe policy(&cache);
        DecodeRequest request;
        request.startFrame = 111;
        request.endFrame = 126;
        request.backward = r.backward;
        request.flags = r.flags;
        request.currentFrame = r.delivered;
        EXPECT_EQ(policy.FollowPlay(r.frame, r.frames, &request), r.endAfter != 126);
        EXPECT_EQ(request.RunningEnd(), r.endAfter);
        EXPECT_EQ(request.endFrame, 126);  // the decode thread's own end stays
        EXPECT_EQ(request.startFrame, 111);
        EXPECT_EQ(request.flags, r.flags);
        // The renderer's frame is inside the batch it followed.
        if (r.endAfter != 126) {
            EXPECT_FALSE(policy.IsOutsideRequest(r.frame, &request));
        }
    }
}

struct OutsideCase {
    int64_t start, end;
    uint8_t backward;
    uint32_t flags;
    uint32_t frame;
    bool outside;
};

TEST(PolicyIsOutsideRequest, BatchMargins) {
    const uint32_t run = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
    const OutsideCase rows[] = {
        {111, 126, 0, run, 105, true},
        {111, 126, 0, run, 106, false},
        {111, 126, 0, run, 126, false},
        {111, 126, 0, run, 127, true},
        {111, 126, 0, DecodeRequest::kFlagMissedOutside, 127, false},  // abandoned: reported once
        {111, 126, 0, DecodeRequest::kFlagMissedOutside, 1, false},
        {3, 18, 0, run, 1, false},
        {3, 18, 0, run, 19, true},  // no lower margin near the start
        {76, 90, 1, run, 75, true},
        {76, 90, 1, run, 76, false},
        {76, 90, 1, run, 95, false},
        {76, 90, 1, run, 96, true},
    };
    DecoderPolicyLookAheadKeyframe policy(nullptr);
    for (const auto& r : rows) {
        DecodeRequest request;
        request.startFrame = r.start;
        request.endFrame = r.end;
        request.backward = r.backward;
        request.flags = r.flags;
        EXPECT_EQ(policy.IsOutsideRequest(r.frame, &request), r.outside)
            << "batch " << r.start << "-" << r.end << (r.backward ? " backward" : "") << " frame "
            << r.frame;
    }
}

}  // namespace
