/*
 * Tests QFXMovie's playback clock, seeking, frame numbering, cache sizing, picture geometry, file
 * opening and the blending of cached frames into a pair of textures. ClockMovie replaces both
 * wall-clock reads with a field the test sets, so each rate, wrap and tick comes out exactly.
 * OpenMovie opens a generated synthetic clip over a fake frame cache, so lookups and decode steps
 * run against frames the test places itself. Most checks are table-driven parameterized suites
 * named by their case, so a failure names the case. One test changes the global rectangle-texture
 * capability and restores it before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FrameCacheTestKit.h"
#include "platform/GLTextureCaps.h"
#include "platform/PixelBufferObj.h"
#include "playback/VideoBufferManager2Tier.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/SyntheticMovie.h"
#include "playback/doubles/TempDir.h"

namespace {

// Frame rate shared by the ClockMovie clips, their frame counts and the fixture's conversions from
// frames to seconds.
constexpr double kFps = 25.0;

// A movie of a known length with a clock the test sets, its position held here.
class ClockMovie : public QFXMovie {
public:
    // A positive length gives a 64 x 36 clip of length x 25 frames, so 10 s gives 250 frames;
    // length 0 leaves the stream info unset, which the unknown-length seek cases rely on.
    explicit ClockMovie(double length = 0.0) : QFXMovie(0, true, kTypeGst) {
        // Seek and Tick write through this pointer, so the tests can read or set the position
        // directly as a plain field.
        SetPositionPointer(&position);
        if (length > 0) {
            SetStreamInfo(64, 36, static_cast<int>(length * kFps), length, kFps);
        }
    }
    // Exposes the protected SetStreamInfo so tests can feed it both sane and refused values.
    bool SetInfo(int w, int h, int frames, double length, double fps) {
        return SetStreamInfo(w, h, frames, length, fps);
    }
    using QFXMovie::FinishOpen;
    using QFXMovie::SetDisplayInfo;
    using QFXMovie::SetFrameCost;

    // Starts at 100 s rather than 0, so the first seek or tick is not measured from a zero time.
    double now = 100.0;
    // Aligned to 8 bytes like every other position handed to SetPositionPointer in this file.
    alignas(8) double position = 0.0;

protected:
    // Both clock hooks return the same value, so seek-based rates and tick steps are measured on
    // one clock.
    double NowSeconds() override { return now; }
    double TickSeconds() override { return now; }
};

// One seek case: the loop mode, the clip length, the target and the position the seek should
// leave.
struct WrapCase {
    const char* name;
    bool loop;
    double length;
    double seek;
    double expected;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class SeekWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SeekWrap, WrapsOrClampsIntoTheMovie) {
    const WrapCase& c = GetParam();
    ClockMovie movie(c.length);
    // SetLoop takes a mode, not a bool: 1 turns looping on and 0 turns it off.
    movie.SetLoop(c.loop ? 1 : 0);
    const double rate = 1.0;
    // Passing an explicit rate keeps the rate from being derived from the move, so only wrapping
    // and clamping are under test.
    movie.Seek(c.seek, &rate);
    // The position is checked both through the pointer and through GetPosition, so the two must
    // agree.
    EXPECT_DOUBLE_EQ(movie.position, c.expected);
    EXPECT_DOUBLE_EQ(movie.GetPosition(), c.expected);
}

// Looping wraps into [0, length): 12.5 becomes 2.5, -1 becomes 9 and -12.5 becomes 7.5; exactly
// the length wraps to 0. Without looping the target is clamped to [0, length]. An unknown length
// keeps the target when looping and pins it to 0 otherwise.
INSTANTIATE_TEST_SUITE_P(Clock, SeekWrap,
                         ::testing::Values(WrapCase{"loop_past_end", true, 10, 12.5, 2.5},
                                           WrapCase{"loop_just_below_zero", true, 10, -1, 9.0},
                                           WrapCase{"loop_more_than_a_length_below", true, 10,
                                                    -12.5, 7.5},
                                           WrapCase{"loop_inside", true, 10, 3.25, 3.25},
                                           WrapCase{"loop_exactly_length", true, 10, 10, 0.0},
                                           WrapCase{"loop_unknown_length_keeps", true, 0, 5, 5.0},
                                           WrapCase{"clamp_below_zero", false, 10, -3, 0.0},
                                           WrapCase{"clamp_past_end", false, 10, 12, 10.0},
                                           WrapCase{"clamp_unknown_length", false, 0, 5, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One rate case: the rate handed to Seek, and the direction and magnitude it should give.
struct RateCase {
    const char* name;
    double rate;
    int direction;
    double magnitude;
};

class SeekRate : public ::testing::TestWithParam<RateCase> {};

// The sign of the given rate picks the direction and its absolute value becomes the rate.
TEST_P(SeekRate, RatePointerGivesDirectionAndMagnitude) {
    const RateCase& c = GetParam();
    ClockMovie movie(10);
    // Starting with the other direction makes sure the seek set the direction rather than leaving
    // it as it was.
    movie.SetDirection(c.direction == 1 ? -1 : 1);  // start opposite
    movie.Seek(4.0, &c.rate);
    EXPECT_EQ(movie.GetDirection(), c.direction);
    EXPECT_DOUBLE_EQ(movie.GetRate(), c.magnitude);
}

// A rate of zero counts as forward with magnitude 0; -2 gives backward at 2.
INSTANTIATE_TEST_SUITE_P(Clock, SeekRate,
                         ::testing::Values(RateCase{"backward_double", -2.0, -1, 2.0},
                                           RateCase{"stopped_counts_forward", 0.0, 1, 0.0},
                                           RateCase{"forward", 1.5, 1, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a rate pointer the rate is the distance moved divided by the wall time since the last
// seek that moved.
TEST(SeekWithoutRate, DerivesRateAndDirectionFromTheMove) {
    ClockMovie movie(10);
    movie.now = 10.0;
    // With no earlier seek time the rate falls back to 1 and the direction follows the move.
    movie.Seek(1.0, nullptr);  // first move: no earlier seek time to measure from
    EXPECT_EQ(movie.GetDirection(), 1);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 1.0);

    // 0.5 s of position moved in 0.5 s of wall time gives rate 1.
    movie.now = 10.5;
    movie.Seek(1.5, nullptr);
    EXPECT_EQ(movie.GetDirection(), 1);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 1.0);

    // Seeking to where the clock is changes nothing, not even the seek time.
    movie.now = 11.0;
    // Because this seek to the current position leaves the seek time at 10.5, the next seek
    // measures 1.0 s; had it been updated to 11.0, the 1.0 s move below would give rate 2.
    movie.Seek(1.5, nullptr);
    EXPECT_EQ(movie.GetDirection(), 1);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 1.0);

    // Moving from 1.5 back to 0.5 in 1.0 s gives backward at rate 1.
    movie.now = 11.5;  // 1.0 s after the last move
    movie.Seek(0.5, nullptr);
    EXPECT_EQ(movie.GetDirection(), -1);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 1.0);

    // No wall time passed: the direction follows the move, the rate stays.
    movie.Seek(2.5, nullptr);
    // A zero wall-time interval cannot give a rate, so only the direction follows the 0.5 to 2.5
    // move.
    EXPECT_EQ(movie.GetDirection(), 1);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 1.0);
}

// NaN and infinite targets are dropped before they reach the position; a NaN rate still lets the
// move happen but is not stored.
TEST(SeekInput, NonFinitePositionIsIgnoredAndNonFiniteRateUnused) {
    ClockMovie movie(10);
    const double rate = 2.0;
    movie.Seek(3.0, &rate);
    // Each non-finite target leaves the position at the 3.0 set just before.
    movie.Seek(std::nan(""), &rate);
    movie.Seek(INFINITY, &rate);
    EXPECT_DOUBLE_EQ(movie.position, 3.0);
    const double badRate = NAN;
    movie.now = 101.0;
    // The clock moved on 1 s, so this seek lands at 4.0 even though its rate pointer holds NaN.
    movie.Seek(4.0, &badRate);
    EXPECT_DOUBLE_EQ(movie.position, 4.0);
    // The stored rate stays finite after the NaN rate.
    EXPECT_TRUE(std::isfinite(movie.GetRate()));
}

// Without a decoder the current frame is the position times the frame rate, cut toward zero.
TEST(SeekFrame, WithoutDecoderFromFrameRateTruncated) {
    // A plain QFXMovie with no stream info has length 0 and a frame rate of -1.
    QFXMovie never(0, true);  // frame rate unknown (-1)
    alignas(8) double position = 0;
    never.SetPositionPointer(&position);
    never.SetLoop(0);
    // With no looping and a zero length, the target clamps to 0, so the frame is 0.
    never.Seek(2.5, nullptr);  // length 0 without looping holds at 0
    EXPECT_EQ(never.GetCurrentFrame(), 0u);
    never.SetLoop(1);
    never.Seek(2.5, nullptr);
    // Looping keeps 2.5 s; 2.5 times a rate of -1 truncates to -2, held in the unsigned frame
    // number as its wrapped value.
    EXPECT_EQ(never.GetCurrentFrame(), static_cast<uint32_t>(-2));

    ClockMovie movie(10);
    FakeFrameCache cache(nullptr);
    movie.SetBufferManager(&cache);
    // 1.01 s x 25 = 25.25, which truncates to frame 25; the attached cache is told the same frame.
    movie.Seek(1.01, nullptr);
    EXPECT_EQ(movie.GetCurrentFrame(), 25u);
    EXPECT_EQ(cache.GetCurrentFrame(), 25u);
    // Detaching before the cache goes out of scope keeps the movie from reaching a destroyed
    // cache.
    movie.SetBufferManager(nullptr);
}

// A percent seek clamps to 0..100 of the length and sets the rate to 0.
TEST(PositionPercent, ClampsAndStopsTheRate) {
    ClockMovie movie(10);
    movie.SetRate(1.5);
    // 150 percent clamps to the full 10 s length.
    movie.SetPositionPercent(150);
    EXPECT_DOUBLE_EQ(movie.position, 10.0);
    EXPECT_DOUBLE_EQ(movie.GetRate(), 0.0);
    movie.SetPositionPercent(-5);
    EXPECT_DOUBLE_EQ(movie.position, 0.0);
    // 25 percent of 10 s is 2.5 s.
    movie.SetPositionPercent(25);
    EXPECT_DOUBLE_EQ(movie.position, 2.5);
}

// Tick advances the position by rate x direction x wall time since the last tick, wrapping when
// looping, and only while playing and enabled.
TEST(Tick, MovesOnlyWhilePlaying) {
    ClockMovie movie(10);
    movie.position = 2.0;
    movie.now = 200.0;
    // The movie is not playing yet, so the tick leaves 2.0 in place.
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 2.0);

    movie.Play();
    movie.now = 201.0;
    movie.SetRate(2.0);
    // One second at rate 2 moves 2.0 to 4.0.
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 4.0);

    movie.SetDirection(-1);
    // From 201 to 204 is 3 s at rate 2, so the position moves 6 s backward.
    movie.now = 204.0;  // 6 s backward from 4.0 wraps once to 8.0
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 8.0);

    movie.SetDirection(1);
    movie.now = 205.5;  // 8 + 3 = 11 wraps to 1
    // From 204 to 205.5 is 1.5 s at rate 2, so the position moves 3 s forward.
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 1.0);

    // After a pause, even a 94.5 s gap leaves the position where it was.
    movie.Pause();
    movie.now = 300.0;
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 1.0);

    movie.Play();
    // Disable stops the clock even while the movie is set to play.
    movie.Disable();
    movie.now = 301.0;
    movie.Tick();
    EXPECT_DOUBLE_EQ(movie.position, 1.0);
}

// SetLoop and SetFlag take modes: 1 sets, 0 clears (for loop), 2 toggles, and other values tested
// here leave the state as it is.
TEST(FlagModes, SetToggleAndIgnoreUnknownModes) {
    QFXMovie movie(0, true);
    EXPECT_TRUE(movie.GetLoop());
    // Mode 2 toggles, so two calls in a row turn looping off and then back on.
    movie.SetLoop(2);
    EXPECT_FALSE(movie.GetLoop());
    movie.SetLoop(2);
    EXPECT_TRUE(movie.GetLoop());
    // 7 is not a mode, so looping stays on.
    movie.SetLoop(7);
    EXPECT_TRUE(movie.GetLoop());
    movie.SetLoop(0);
    // After 0 clears looping, -1 leaves it off.
    movie.SetLoop(-1);
    EXPECT_FALSE(movie.GetLoop());

    EXPECT_FALSE(movie.GetFlag());
    movie.SetFlag(1);
    EXPECT_TRUE(movie.GetFlag());
    movie.SetFlag(2);
    EXPECT_FALSE(movie.GetFlag());
    // Mode 3 leaves the flag clear.
    movie.SetFlag(3);
    EXPECT_FALSE(movie.GetFlag());
}

// One sizing case: picture size, byte budget, texture kind, pixel format, clip frame count and the
// expected number of cache buffers.
struct CountCase {
    const char* name;
    int width, height;
    uint32_t budget;
    bool rectangle;
    bool uyvy;
    int frameCount;  // of the clip; 0 when not known
    int expected;
};

class BufferCount : public ::testing::TestWithParam<CountCase> {};

// BufferCountFor takes six arguments here; the suite below covers the floor, the ceiling, the clip
// bound and padding.
TEST_P(BufferCount, FromTheByteBudget) {
    const CountCase& c = GetParam();
    EXPECT_EQ(
        QFXMovie::BufferCountFor(c.width, c.height, c.budget, c.rectangle, c.uyvy, c.frameCount),
        c.expected);
}

// 200 x 2^20 bytes; the next two are 256 x 2^20 and 100 x 2^20.
constexpr uint32_t k200MiB = 209715200;
constexpr uint32_t k256MiB = 268435456;
constexpr uint64_t k100MiB = 104857600;

// Frames are counted at what the cache holds: 4 bytes a pixel for BGRA, 2 for packed 4:2:2,
// padded to powers of two without rectangle textures, and what each frame costs besides its
// pixels. At least ten whatever the budget, never more than the clip has or the ceiling.
INSTANTIATE_TEST_SUITE_P(
    Budget, BufferCount,
    ::testing::Values(
        CountCase{"pal_bgra", 720, 576, k200MiB, true, false, 0, 126},
        CountCase{"pal_uyvy", 720, 576, k200MiB, true, true, 0, 252},
        CountCase{"hd_bgra", 1920, 1080, k200MiB, true, false, 0, 25},
        CountCase{"hd_uyvy", 1920, 1080, k200MiB, true, true, 0, 50},
        // Fewer than ten fit: ten all the same (a small budget does not make a deck slow).
        CountCase{"uhd_bgra_ten_at_200MiB", 3840, 2160, k200MiB, true, false, 0, 10},
        CountCase{"uhd_uyvy_ten_at_256MiB", 3840, 2160, k256MiB, true, true, 0, 16},
        CountCase{"uhd_bgra_ten_at_256MiB", 3840, 2160, k256MiB, true, false, 0, 10},
        CountCase{"uhd_bgra_ten_at_1MiB", 3840, 2160, 1u << 20, true, false, 0, 10},
        CountCase{"square_2048", 2048, 2048, k200MiB, true, false, 0, 12},
        // Ten of these would pass the budget and 1 GB together: what that holds, down to two.
        CountCase{"uhd8k_nine_fit", 7680, 4320, k200MiB, true, false, 0, 9},
        CountCase{"huge_two", 16000, 8000, k200MiB, true, false, 0, 2},
        CountCase{"pal_power_of_two_bgra", 720, 576, k200MiB, false, false, 0, 49},
        CountCase{"pal_power_of_two_uyvy", 720, 576, k200MiB, false, true, 0, 99},
        CountCase{"unknown_size", -1, -1, k200MiB, true, false, 0, 10},
        CountCase{"zero_width", 0, 576, k200MiB, true, false, 0, 1},
        CountCase{"zero_height_unknown_width", -1, 0, k200MiB, true, false, 0, 1},
        CountCase{"no_budget", 720, 576, 0, true, false, 0, 10},
        // Tiny pictures: never more than the clip's frames, nor than the ceiling.
        CountCase{"one_pixel_clip_of_50", 1, 1, k256MiB, true, false, 50, 50},
        CountCase{"one_pixel_long_clip", 1, 1, k256MiB, true, true, 1000000,
                  QFXMovie::kMaxBufferCount},
        CountCase{"one_pixel_frames_unknown", 1, 2, 2047u << 20, true, false, 0,
                  QFXMovie::kMaxBufferCount},
        CountCase{"two_by_two_padded", 2, 2, k256MiB, false, false, 0, QFXMovie::kMaxBufferCount},
        CountCase{"pal_short_clip", 720, 576, k200MiB, true, false, 3, 3},
        CountCase{"uhd_short_clip", 3840, 2160, k256MiB, true, false, 4, 4},
        // 715827883 x 2 x 4 wraps to 8 in 32 bits: that would ask for 26 million buffers.
        CountCase{"product_beyond_32_bits", 715827883, 2, k200MiB, true, false, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the picture, the cache's entries and frames stay within the budget and the allowance
// beyond it (the least ten frames of a large picture excepted, which the floor bounds).
TEST(BufferCount, ADeckStaysWithinItsBudgetWhateverThePictureSize) {
    // Sweeps small to PAL-sized square pictures over a 1 MiB, a 256 MiB and a 2047 MiB budget in
    // both formats, checking the three bounds on every combination.
    for (int side : {1, 2, 3, 16, 64, 320, 720}) {
        for (uint32_t budget : {1u << 20, k256MiB, 2047u << 20}) {
            for (bool uyvy : {false, true}) {
                const int count = QFXMovie::BufferCountFor(side, side, budget, true, uyvy, 0);
                // Per-frame cost as the cache counts it: pixel bytes plus a fixed overhead per
                // frame.
                const uint64_t frame =
                    QFXMovie::FrameBytes(side, side, uyvy, true) + QFXMovie::kFrameOverheadBytes;
                EXPECT_LE(count, QFXMovie::kMaxBufferCount) << side;
                EXPECT_GE(count, QFXMovie::kMinBufferCount) << side;
                // The budget bound is checked only above the floor, since the ten-frame minimum
                // may go past a small budget.
                if (count > QFXMovie::kMinBufferCount) {
                    EXPECT_LE(count * frame, budget) << side;
                }
            }
        }
    }
}

// FrameBytes is width x height x 4 for BGRA or x 2 for 4:2:2, with each side rounded up to a power
// of two when rectangle textures are off.
TEST(BufferCount, FrameBytesByFormatAndPadding) {
    EXPECT_EQ(QFXMovie::FrameBytes(1920, 1080, false, true), 8294400u);
    EXPECT_EQ(QFXMovie::FrameBytes(1920, 1080, true, true), 4147200u);
    // 721 is odd, so the 4:2:2 row is rounded up to 722 pixels: 722 x 2 = 1444 bytes a row.
    EXPECT_EQ(QFXMovie::FrameBytes(721, 576, true, true), 1444u * 576u);  // the last pair whole
    // 720 x 576 pads to 1024 x 1024; at 4 bytes this is 4194304, so a 200 MiB budget fits exactly
    // 50 before overhead and 49 after it, as the pal_power_of_two_bgra case expects.
    EXPECT_EQ(QFXMovie::FrameBytes(720, 576, false, false), 1024u * 1024u * 4u);
    EXPECT_EQ(QFXMovie::FrameBytes(720, 576, true, false), 1024u * 1024u * 2u);
    EXPECT_EQ(QFXMovie::FrameBytes(0, 576, false, true), 0u);
}

// What an open said its frames cost sizes the cache; the decoder's bytes are reported apart from
// the budget; the clip's frames bound the count; a failed open forgets it.
TEST(BufferCount, TheOpenFilesFrameCostSizesTheCache) {
    // The capability is a process-wide atomic, so it is saved here and restored at the end to keep
    // other tests unaffected.
    const bool savedRectangle = RectangleTexturesSupported.load();
    RectangleTexturesSupported.store(true);
    ClockMovie movie;
    ASSERT_TRUE(movie.SetInfo(1920, 1080, 100, 4.0, kFps));
    movie.SetBufferBudget(k200MiB);
    FakeFrameCache cache(nullptr);
    movie.SetBufferManager(&cache);
    // Marks the open file's frames as cached in 4:2:2 and reports 100 MiB of decoder memory.
    movie.SetFrameCost(true, k100MiB, 0);
    // FinishOpen with success applies the frame cost and sizes the attached cache.
    EXPECT_EQ(movie.FinishOpen(QFXMovie::kOpenOk), QFXMovie::kOpenOk);
    EXPECT_TRUE(movie.GetCachesUyvy());
    EXPECT_EQ(movie.GetDecoderBytes(), k100MiB);
    // 1920 x 1080 x 2 = 4147200 pixel bytes a frame plus overhead; 200 MiB holds 50, and the
    // decoder's 100 MiB is not subtracted from the budget.
    EXPECT_EQ(cache.GetPixelBufferCapacity(), 50);  // 200 MiB / 4147456, the decoder not counted
    // Changing the budget resizes the attached cache at once; 101 would fit, but the 100-frame
    // clip bounds the count.
    movie.SetBufferBudget(k200MiB * 2);
    EXPECT_EQ(cache.GetPixelBufferCapacity(), 100);  // 101 fit; the clip has 100
    // A failed finish clears the 4:2:2 mode and the decoder bytes the previous open set.
    movie.FinishOpen(QFXMovie::kOpenFailed);
    EXPECT_FALSE(movie.GetCachesUyvy());
    EXPECT_EQ(movie.GetDecoderBytes(), 0u);
    movie.SetBufferManager(nullptr);
    RectangleTexturesSupported.store(savedRectangle);
}

// The picture as shown: the sample aspect stretches it (wider samples widen it, narrower ones
// make it taller), a quarter or three quarter turn exchanges its sides.
TEST(DisplaySize, SampleAspectAndTurns) {
    // Each case: stored size, sample aspect, quarter turns, and the expected shown size and shown
    // aspect.
    struct Case {
        int width, height;
        double sampleAspect;
        int turns;
        int shownWidth, shownHeight;
        double aspect;
    } cases[] = {
        {1920, 1080, 1.0, 0, 1920, 1080, 1920.0 / 1080},
        {720, 576, 4.0 / 3, 0, 960, 576, 5.0 / 3},  // anamorphic PAL
        {720, 576, 16.0 / 15, 0, 768, 576, 4.0 / 3},
        {720, 480, 8.0 / 9, 0, 720, 540, 4.0 / 3},  // narrower samples: taller
        {320, 180, 1.0, 1, 180, 320, 180.0 / 320},
        {320, 180, 1.0, 3, 180, 320, 180.0 / 320},
        {320, 180, 1.0, 2, 320, 180, 320.0 / 180},
        {720, 576, 4.0 / 3, 1, 576, 960, 3.0 / 5},
        {1, 1, 1.0, 0, 1, 1, 1.0},
        {1, 2, 1.0, 1, 2, 1, 2.0},
        {0, 576, 4.0 / 3, 0, 0, 0, 1.0},  // not known
    };
    // Each case is checked twice: once through the static DisplaySizeFor and once through a movie
    // given the same stream and display info.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", sample aspect "
                                          << c.sampleAspect << ", " << c.turns << " turns");
        int w = -1, h = -1;
        // A sample aspect above 1 widens the picture (720 x 4/3 = 960); below 1 it raises the
        // height instead (480 x 9/8 = 540 for 8/9). Odd turn counts swap the sides.
        QFXMovie::DisplaySizeFor(c.width, c.height, c.sampleAspect, c.turns, &w, &h);
        EXPECT_EQ(w, c.shownWidth);
        EXPECT_EQ(h, c.shownHeight);
        ClockMovie movie;
        // Sizes SetInfo refuses, such as a zero width, skip the movie checks.
        if (movie.SetInfo(c.width, c.height, 10, 1.0, kFps)) {
            movie.SetDisplayInfo(c.sampleAspect, c.turns);
            EXPECT_NEAR(movie.GetDisplayAspect(), c.aspect, 1e-9);
            movie.GetDisplaySize(&w, &h);
            EXPECT_EQ(w, c.shownWidth);
            EXPECT_EQ(h, c.shownHeight);
            // A failed open forgets how the last picture was shown.
            movie.FinishOpen(QFXMovie::kOpenFailed);
            EXPECT_EQ(movie.GetSampleAspect(), 1.0);
            EXPECT_EQ(movie.GetQuarterTurns(), 0);
        }
    }
}

// What a file says is taken only where it is sane: a ratio within 1/10 .. 10, turns to the
// nearest quarter.
TEST(DisplaySize, RatiosAndRotationsFromFiles) {
    // Ratios that are unknown, negative or outside 1/10..10 fall back to 1.
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(4, 3), 4.0 / 3);
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(0, 1), 1.0);  // unknown
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(-4, 3), 1.0);
    // 1000:1 is past the 10 limit, and 1:11 is under the 1/10 limit.
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(1000, 1), 1.0);  // a damaged header
    EXPECT_DOUBLE_EQ(QFXMovie::SampleAspectOf(1, 11), 1.0);
    const struct {
        double degrees;
        int turns;
    } rotations[] = {{0, 0},   {90, 1},   {-90, 3}, {180, 2}, {-180, 2},
                     {270, 3}, {89.6, 1}, {450, 1}, {NAN, 0}};
    // Degrees round to the nearest quarter turn and wrap into 0..3: -90 gives 3, 450 gives 1 and
    // 89.6 gives 1; NaN gives 0.
    for (const auto& r : rotations)
        EXPECT_EQ(QFXMovie::QuarterTurnsOf(r.degrees), r.turns) << r.degrees;
}

// Attaching a cache registers the movie with it and sizes it from the current stream info and
// budget straight away.
TEST(BufferCount, MovieSizesTheAttachedCache) {
    ClockMovie movie;
    EXPECT_TRUE(movie.SetInfo(720, 576, 100, 4.0, kFps));
    movie.SetBufferBudget(k200MiB);
    FakeFrameCache cache(nullptr);
    movie.SetBufferManager(&cache);
    EXPECT_EQ(cache.CurrentMovie(), &movie);
    // The expected count uses the four-argument form of BufferCountFor.
    EXPECT_EQ(cache.GetPixelBufferCapacity(), QFXMovie::BufferCountFor(720, 576, k200MiB, false));
    movie.SetBufferManager(nullptr);
}

// SetInfo refuses zero frames, a zero or non-finite length or rate, and a zero width, and a
// refused call leaves the frame count at 1.
TEST(StreamInfo, RefusesMoviesWithoutFramesOrDuration) {
    struct Row {
        int w, h, frames;
        double length, fps;
        bool ok;
    } rows[] = {
        {64, 36, 250, 10.0, 25.0, true},      {64, 36, 0, 10.0, 25.0, false},
        {64, 36, 250, 0.0, 25.0, false},      {64, 36, 250, 10.0, 0.0, false},
        {0, 36, 250, 10.0, 25.0, false},      {64, 36, 250, NAN, 25.0, false},
        {64, 36, 250, 10.0, INFINITY, false},
    };
    for (const Row& r : rows) {
        ClockMovie movie;
        EXPECT_EQ(movie.SetInfo(r.w, r.h, r.frames, r.length, r.fps), r.ok)
            << r.w << "x" << r.h << " frames " << r.frames << " length " << r.length << " fps "
            << r.fps;
        EXPECT_EQ(movie.GetFrameCount(), r.ok ? r.frames : 1);
    }
}

// An open synthetic movie over a fake cache, its position held here.
class OpenMovie : public ::testing::Test {
protected:
    // The cache and position pointer are set before Open, so opening sizes the attached cache and
    // seeks write into this fixture.
    void SetUp() override {
        ASSERT_TRUE(file.Write(dir.File("clip.syn")));
        movie.SetBufferManager(&cache);
        movie.SetPositionPointer(&position);
        ASSERT_EQ(movie.Open(dir.File("clip.syn").c_str()), QFXMovie::kOpenOk);
    }
    // Detaching first keeps the movie's teardown from flushing the fixture's cache.
    void TearDown() override { movie.SetBufferManager(nullptr); }

    TempDir dir;
    SyntheticFile file;
    FakeFrameCache cache{nullptr};
    SyntheticMovie movie{0, QFXMovie::kTypeGst};
    alignas(8) double position = 0;
};

// One blend case: the position in frames, the frame numbers placed in the cache, the expected
// earlier and later frames and the weight of the later one.
struct BlendCase {
    const char* name;
    double framePosition;  // in frames from the start
    std::vector<uint32_t> cached;
    uint32_t before, after;  // expected frame numbers (0: none)
    double mix;
};

// Lets gtest print a failing case by its name.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class Blend : public OpenMovie, public ::testing::WithParamInterface<BlendCase> {};

// GetFrameTextures picks the nearest cached frame at or before the position and the nearest after
// it; the mix is how far the position lies from the start of the first toward the start of the
// second.
TEST_P(Blend, WeightOfTheLaterFrame) {
    const BlendCase& c = GetParam();
    // Flush empties whatever the fixture's open left cached, so only the case's frames can be
    // found.
    cache.Flush();
    for (uint32_t f : c.cached) {
        // Each buffer is handed to the cache with a 2 x 2 synthetic picture and its frame number.
        auto* b = new PixelBufferObj();
        SyntheticFrame::Fill(b, f, 2, 2);
        b->frameNumber = f;
        cache.AddPixelBuffer(b);
    }
    // Positions are given in frames; dividing by 25 gives seconds, so 9.5 frames is 0.38 s.
    position = c.framePosition / kFps;
    GLTextureObj* before = nullptr;
    GLTextureObj* after = nullptr;
    double mix = -1;
    // With 8 and 11 cached at 9.5 frames, frame 8 starts at 7 and frame 11 at 10, so the mix is
    // (9.5 - 7) / 3 = 2.5 / 3.
    movie.GetFrameTextures(&before, &after, &mix);
    uint32_t beforeFrame = 0, afterFrame = 0;
    // Turns the returned textures back into frame numbers and releases the locks GetFrameTextures
    // took on them.
    cache.FramesOfAndUnlock(before, after, &beforeFrame, &afterFrame);
    EXPECT_EQ(beforeFrame, c.before);
    EXPECT_EQ(afterFrame, c.after);
    EXPECT_NEAR(mix, c.mix, 1e-9);
}

// Frame n (from 1) starts at (n - 1) / fps: position 9.5 frames lies half-way through frame 10.
INSTANTIATE_TEST_SUITE_P(
    FrameTextures, Blend,
    ::testing::Values(BlendCase{"neighbours_half_way", 9.5, {10, 11}, 10, 11, 0.5},
                      BlendCase{"two_before_one_after", 9.5, {8, 11}, 8, 11, 2.5 / 3},
                      BlendCase{"only_later", 9.5, {12}, 0, 12, 1.0},
                      BlendCase{"only_earlier", 9.5, {3}, 3, 0, 0.0},
                      BlendCase{"nothing_cached", 9.5, {}, 0, 0, 0.0},
                      BlendCase{"first_frame", 0.25, {1, 2}, 1, 2, 0.25},
                      BlendCase{"last_frame", 249.5, {249, 250}, 250, 0, 0.0},
                      BlendCase{"before_the_start_is_no_frame", -1.0, {1, 2}, 0, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A closed movie gives no textures and a mix of 0 even with frames cached, and TimeToFrame gives 0
// without writing the fraction.
TEST_F(OpenMovie, NotOpenGivesNoTexturesAndTimeToFrameZero) {
    cache.SetCachedFrames({1, 2, 3});
    position = 0.5 / kFps;
    // Close comes after the frames are placed, so only the closed state keeps them from being
    // returned.
    movie.Close();
    GLTextureObj* before = nullptr;
    GLTextureObj* after = nullptr;
    double mix = -1;
    movie.GetFrameTextures(&before, &after, &mix);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(mix, 0.0);
    double fraction = 7;
    // The fraction is preset to 7 to show it is left unwritten.
    EXPECT_EQ(movie.TimeToFrame(0.5, &fraction), 0u);
    EXPECT_EQ(fraction, 7);
}

TEST_F(OpenMovie, TimeToFrameCountsFromOneWithTheFraction) {
    struct Row {
        double seconds;
        uint32_t frame;
        double fraction;
    } rows[] = {{0.0, 1, 0.0},     {1.01, 26, 0.25}, {0.02, 1, 0.5},
                {9.99, 250, 0.75}, {10.0, 250, 0.0}, {-0.01, 0, 0}};
    // 10.0 s holds at the last frame, 250, with fraction 0, and -0.01 s gives frame 0.
    for (const Row& r : rows) {
        double fraction = 0;
        EXPECT_EQ(movie.TimeToFrame(r.seconds, &fraction), r.frame) << r.seconds;
        // For frame 0 the fraction is not checked.
        if (r.frame != 0) {
            EXPECT_NEAR(fraction, r.fraction, 1e-9) << r.seconds;
        }
    }
}

// The synthetic clip's default header gives 64 x 36, 250 frames, 10 s and 25 fps.
TEST_F(OpenMovie, OpenPublishesTheFileAndRefusesEmptyMovies) {
    EXPECT_EQ(movie.GetWidth(), 64);
    EXPECT_EQ(movie.GetHeight(), 36);
    EXPECT_EQ(movie.GetFrameCount(), 250);
    EXPECT_DOUBLE_EQ(movie.GetLength(), 10.0);
    EXPECT_DOUBLE_EQ(movie.GetFrameRate(), 25.0);
    EXPECT_TRUE(movie.HasFileName(dir.File("clip.syn").c_str()));

    struct Row {
        const char* name;
        int frames;
        double fps;
    } rows[] = {{"zero_frames", 0, 25.0}, {"zero_rate", 250, 0.0}};
    // A header with zero frames or a zero rate is refused; the frame count drops to 1 but the file
    // name is kept.
    for (const Row& r : rows) {
        SyntheticFile bad;
        bad.frames = r.frames;
        bad.fps = r.fps;
        const std::string path = dir.File(std::string(r.name) + ".syn");
        ASSERT_TRUE(bad.Write(path));
        // Each refused Open reuses the same movie, which was left open by SetUp.
        EXPECT_EQ(movie.Open(path.c_str()), QFXMovie::kOpenFailed) << r.name;
        EXPECT_FALSE(movie.IsOpen()) << r.name;
        EXPECT_EQ(movie.GetFrameCount(), 1) << r.name;
        EXPECT_TRUE(movie.HasFileName(path.c_str())) << r.name;  // kept also when refused
    }
    // A null path is refused with its own result before any file is read.
    EXPECT_EQ(movie.Open(nullptr), QFXMovie::kOpenNoPath);
}

// A movie destroyed while attached flushes the cache and unregisters itself from it.
TEST_F(OpenMovie, DestructorFlushesAndReleasesTheCache) {
    FakeFrameCache other(nullptr);
    {
        SyntheticMovie temporary(0, QFXMovie::kTypeGst);
        temporary.SetBufferManager(&other);
        EXPECT_EQ(other.CurrentMovie(), &temporary);
        other.SetCachedFrames({4, 5});
    }
    // The cache no longer names the destroyed movie, and the frames placed in it are gone.
    EXPECT_EQ(other.CurrentMovie(), nullptr);
    EXPECT_EQ(other.CachedCount(), 0);
    EXPECT_GE(other.FlushCount(), 1);
}

// After DetachBufferManager, the old movie's destruction leaves the cache and its new movie as
// they are.
TEST_F(OpenMovie, DetachedMovieLeavesTheCacheAlone) {
    FakeFrameCache other(nullptr);
    SyntheticMovie next(0, QFXMovie::kTypeGst);
    {
        SyntheticMovie old(0, QFXMovie::kTypeGst);
        old.SetBufferManager(&other);
        // Detaching here means the destructor at the end of the block does not flush or
        // unregister.
        old.DetachBufferManager();
        next.SetBufferManager(&other);
        other.SetCachedFrames({4});
    }
    // The cache still names the movie attached after the detach, and its frame stays.
    EXPECT_EQ(other.CurrentMovie(), &next);
    EXPECT_EQ(other.CachedCount(), 1);
    next.SetBufferManager(nullptr);
}

// Decode steps fill the cache with frames after the seek position.
TEST_F(OpenMovie, DecodeStepFillsTheCacheAroundThePosition) {
    const double rate = 1.0;
    // 100.5 frames is 4.02 s, half-way through frame 101.
    movie.Seek(100.5 / kFps, &rate);
    // Steps at most ten times, stopping early once frame 102 is cached.
    for (int i = 0; i < 10 && !cache.HasFrame(102); ++i) {
        float wait = 20.0f;
        // The wait handed in is left at 20 by these steps.
        movie.DecodeStep(&wait);
        EXPECT_EQ(wait, 20.0f);
    }
    // Both the frame under the position and the next are cached, and the decoder's last sample
    // reached at least 102.
    EXPECT_TRUE(cache.HasFrame(101));
    EXPECT_TRUE(cache.HasFrame(102));
    EXPECT_EQ(movie.GetLastDecodedSample() >= 102, true);
}

// A load refused after a clip played: the movie is not open, so its cache's lookups are not
// reached, yet the textures the last clip left go on the render thread's next call.
TEST(MovieTextures, RefusedLoadLetsTheLastClipsTexturesGo) {
    // Uses the real two-tier manager with a fake uploader, so textures can be counted as they are
    // created and released.
    TempDir dir;
    SyntheticFile file;
    ASSERT_TRUE(file.Write(dir.File("clip.syn")));
    fctest::FakeUploader uploader;
    // The constructor's first two numbers are passed as they stand; the test depends only on one
    // frame being stored.
    VideoBufferManager2Tier manager(20, 5, nullptr);
    manager.SetTextureUploader(&uploader);
    SyntheticMovie movie{0, QFXMovie::kTypeGst};
    alignas(8) double position = 0;
    movie.SetBufferManager(&manager);
    movie.SetPositionPointer(&position);
    ASSERT_EQ(movie.Open(dir.File("clip.syn").c_str()), QFXMovie::kOpenOk);
    // A single frame, stamped as frame 1, gives the first texture.
    manager.AddPixelBuffer(new fctest::StampedBuffer(1));
    GLTextureObj *before = nullptr, *after = nullptr;
    double mix = 0;
    movie.GetFrameTextures(&before, &after, &mix);
    ASSERT_NE(before, nullptr);
    // GetFrameTextures returned the texture locked; it is unlocked here so the later release can
    // go ahead.
    before->itemLock.Unlock();
    // Exactly one texture is held after the lookup.
    ASSERT_EQ(uploader.storage.size(), 1u);

    // The refused open flushes the cache but does not free the texture yet.
    EXPECT_NE(movie.Open(dir.File("missing.syn").c_str()), QFXMovie::kOpenOk);
    ASSERT_FALSE(movie.IsOpen());
    EXPECT_EQ(uploader.storage.size(), 1u);  // the flush only flagged
    // The closed movie returns no textures, and this call on the render side is where the stored
    // texture is freed.
    movie.GetFrameTextures(&before, &after, &mix);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, nullptr);
    EXPECT_TRUE(uploader.storage.empty());
    movie.SetBufferManager(nullptr);
}

}  // namespace

// Pictures this machine cannot hold are named with their reason; ordinary ones (up to the
// 8192 x 8192 whose two frames and decoder pictures still fit in the floor budget) pass.
TEST(PictureRefusal, TextureLimitAndTwoFramesWithinTheBudget) {
    // Each case: size, budget, texture limit, texture kind, format, and a piece the reason must
    // contain, or empty when the picture is accepted.
    struct Case {
        int width, height;
        uint32_t budget;
        int maxTexture;
        bool rectangle;
        bool uyvy;
        const char* reason;  // a piece of the reason, or empty when the picture plays
    };
    // A budget of 0 is checked against the 1024 MB floor the messages name, and a texture limit of
    // 0 skips the texture-size check.
    const Case cases[] = {
        {1920, 1080, 64u << 20, 16384, true, false, ""},
        {3840, 2160, 0, 16384, true, false, ""},
        {8192, 8192, 0, 16384, true, false, ""},  // 512 MB of frames, 288 MB of decoder pictures
        {8192, 8192, 0, 16384, true, true, ""},
        // 976 MB (BGRA) or 488 MB (4:2:2) of frames and 549 MB of decoder pictures.
        {16000, 8000, 0, 16384, true, false, "more than the deck's budget of 1024 MB"},
        {16000, 8000, 0, 16384, true, true, "needs 1037 MB for 2 frames and its decoder"},
        {16000, 8000, 2047u << 20, 16384, true, false, ""},
        {20000, 100, 0, 16384, true, false, "larger than the texture limit of 16384"},
        {100, 20000, 0, 0, true, false, ""},  // limit not known yet: only the budget counts
        {9000, 9000, 0, 16384, false, false, "needs 2395 MB for 2 frames"},  // padded to 16384
        {0, 1080, 0, 16384, true, false, "has no size"},
    };
    // A refused picture's reason must contain the expected piece and the size written as width x
    // height.
    for (const Case& c : cases) {
        const std::string why = QFXMovie::PictureRefusal(c.width, c.height, c.budget, c.maxTexture,
                                                         c.rectangle, c.uyvy);
        // An empty expected reason means PictureRefusal must return an empty string.
        if (*c.reason == '\0') {
            EXPECT_EQ(why, "") << c.width << " x " << c.height;
        } else {
            EXPECT_NE(why.find(c.reason), std::string::npos)
                << c.width << " x " << c.height << ": " << why;
            // The width and height are formatted with std::to_string, so the message must print
            // them as plain integers.
            EXPECT_NE(why.find(std::to_string(c.width) + " x " + std::to_string(c.height)),
                      std::string::npos)
                << why;
        }
    }
}
