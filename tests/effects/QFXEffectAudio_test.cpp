/*
 * Checks the beat detector and the host-facing setters of the audio effects. Beats are counted in
 * whole beat lengths from the activation time. Out-of-range or non-finite host values leave the
 * old value in place. Switching a shader effect on restarts its activation clock from the last
 * UpdateClock time.
 */
#include "effects/QFXEffectAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/QFXShaderEffectAudio.h"

namespace {

TEST(QFXEffectAudio, BeatsFireOncePerBeatCountedFromActivation) {
    struct Frame {
        double t;
        bool beat;
    };
    // At 120 BPM a beat lasts 0.5 s. From activation at 10.0, the first beat falls at 10.5, so it
    // fires at 10.55; 10.7 is still inside that beat, and 11.05 crosses the second one.
    const Frame frames[] = {{10.0, false}, {10.2, false}, {10.4, false},
                            {10.55, true}, {10.7, false}, {11.05, true}};
    QFXEffectAudio audio;
    audio.SetTempo(120.0);
    audio.Activate(10.0);
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.t);
        EXPECT_EQ(audio.IsOnBeat(f.t), f.beat);
    }
}

TEST(QFXEffectAudio, WithoutATempoABeatLastsTenMinutes) {
    QFXEffectAudio audio;
    audio.Activate(0.0);
    EXPECT_FALSE(audio.IsOnBeat(1.0));
    // With no tempo set, a beat is 600 s long, so 599 falls short of the first beat.
    EXPECT_FALSE(audio.IsOnBeat(599.0));
    EXPECT_TRUE(audio.IsOnBeat(600.5));
}

TEST(QFXEffectAudio, HostValuesOutsideTheirRangeOrNotFiniteAreIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QFXShaderEffectAudio e(40100, u"A", u"C", 0x106, 0.0, 1, 1);
    e.SetBPM(128.0);
    e.SetBPM(nan);
    e.SetBPM(inf);
    EXPECT_DOUBLE_EQ(e.Tempo(), 128.0);
    e.SetParameter(0, 0.25);
    e.SetParameter(3, 0.75);
    // Only indices 0 to 3 are accepted, so index 4 and index -1 are dropped.
    e.SetParameter(4, 9.0);
    e.SetParameter(-1, 9.0);
    e.SetParameter(0, nan);
    EXPECT_DOUBLE_EQ(e.Parameter(0), 0.25);
    EXPECT_DOUBLE_EQ(e.Parameter(3), 0.75);
    EXPECT_DOUBLE_EQ(e.Parameter(1), 0.0);
    e.SetValue(0.3);
    e.SetValue(nan);
    EXPECT_DOUBLE_EQ(e.Mix(), 0.3);
    EXPECT_DOUBLE_EQ(e.GetValueTarget(), 0.3);
}

TEST(QFXEffectAudio, TurningOnRestartsTheActivationClockAndTheDetector) {
    QFXShaderEffectAudio e(40101, u"A", u"C", 0x106, 0.0, 1, 1);
    e.SetBPM(120.0);
    e.UpdateClock(5.0);
    e.SetBypassed(false);
    EXPECT_DOUBLE_EQ(e.ActivationTime(), 5.0);
    EXPECT_FALSE(e.IsOnBeat(5.2));
    EXPECT_TRUE(e.IsOnBeat(5.6));
    e.UpdateClock(7.0);
    e.SetBypassed(false);  // on again while on: the clock starts over
    EXPECT_DOUBLE_EQ(e.ActivationTime(), 7.0);
    EXPECT_FALSE(e.IsOnBeat(7.2));
    e.SetBypassed(true);  // off: the detector only
    EXPECT_DOUBLE_EQ(e.ActivationTime(), 7.0);
    EXPECT_TRUE(e.IsBypassed());
}

}  // namespace
