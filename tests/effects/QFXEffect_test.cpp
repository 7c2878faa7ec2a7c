/*
 * Unit tests for the base effect, without GL. They check a new effect's defaults, how the host
 * value is clamped and eased toward its target across Render calls, what Render records from its
 * arguments, and the clock that UpdateClock advances. The beat phase uses a tempo read live from a
 * DeckDataStore record that points at a local double, falling back to 120 BPM when no usable tempo
 * is there. A ratio clock's speed follows the value, and ResetToDefault and Clone are checked for
 * which state they keep.
 */
#include "effects/QFXEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/DeckDataStore.h"
#include "platform/RenderTargetFBO.h"

namespace {

TEST(QFXEffect, NewEffectDefaults) {
    QFXEffect e(0x1100000, u"None", u"Basic", 3);
    EXPECT_TRUE(e.IsSupported());
    EXPECT_FALSE(e.IsBypassed());
    EXPECT_FALSE(e.GetVisible());
    EXPECT_FLOAT_EQ(e.GetAspect(), 1.0f);
    EXPECT_DOUBLE_EQ(e.GetDefaultValue(), 0.0);
    EXPECT_EQ(e.GetAuxInt1(), 0);
    EXPECT_EQ(e.GetAuxInt2(), 0);
    EXPECT_EQ(e.GetType(), 3);
    EXPECT_EQ(e.GetRenderTargets()->First(), nullptr);
    EXPECT_EQ(e.GetRenderTargets()->Second(), nullptr);
}

TEST(QFXEffect, ValueEasesTowardTheTargetOverSeveralRenders) {
    QFXEffect e(1, u"E", u"C", 3);
    // A first render at value 0, then a small target: one render moves halfway, to 0.05, and 100
    // more bring it within 1e-6, consistent with halving the gap each frame.
    e.Render(nullptr, 0, true, 1, 1, 1);
    e.SetValue(0.1);  // a small move: the smoother takes several frames
    EXPECT_DOUBLE_EQ(e.GetValueTarget(), 0.1);
    EXPECT_DOUBLE_EQ(*e.GetValuePtr(), 0.0);
    e.Render(nullptr, 0, true, 1, 1, 1);
    EXPECT_NEAR(*e.GetValuePtr(), 0.05, 1e-12);
    for (int i = 0; i < 100; ++i) e.Render(nullptr, 0, true, 1, 1, 1);
    EXPECT_NEAR(*e.GetValuePtr(), 0.1, 1e-6);

    // SetValue changes only the target; the eased value moves on the next Render.
    e.SetValue(0.8);
    EXPECT_DOUBLE_EQ(e.GetValueTarget(), 0.8);
}

TEST(QFXEffect, HostValueIsClampedAndNonFiniteKeepsTheLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Step {
        double in, target;
    };
    // NaN and both infinities keep the 0.5 set just before, -1 and 2 clamp to 0 and 1, and the
    // closing 0.3 shows that normal values still get through.
    const Step steps[] = {{0.5, 0.5},  {nan, 0.5}, {inf, 0.5}, {-inf, 0.5},
                          {-1.0, 0.0}, {2.0, 1.0}, {0.3, 0.3}};
    QFXEffect e(1, u"E", u"C", 3);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.in);
        e.SetValue(s.in);
        EXPECT_DOUBLE_EQ(e.GetValueTarget(), s.target);
    }
}

TEST(QFXEffect, RenderKeepsTheInputPairInOrderAndRecordsAspectAndVisibility) {
    RenderTargetFBO a, b;
    TexturePair input(&a, &b);
    QFXEffect e(1, u"E", u"C", 3);
    // The time of 3.0 and the last two arguments leave no trace in these getters; the clock stays
    // at 0.
    e.Render(&input, 3.0f, true, 1.75f, 9.0f, 0.5f);
    EXPECT_EQ(e.GetRenderTargets()->First(), &a);
    EXPECT_EQ(e.GetRenderTargets()->Second(), &b);
    EXPECT_FLOAT_EQ(e.GetAspect(), 1.75f);
    EXPECT_TRUE(e.GetVisible());
    EXPECT_FLOAT_EQ(e.GetTime(), 0.0f);  // the base does not advance its clock

    // Null targets clear both slots, so no pointer from the last frame is kept.
    e.Render(nullptr, 0, false, 1, 1, 1);
    EXPECT_EQ(e.GetRenderTargets()->First(), nullptr);
    EXPECT_EQ(e.GetRenderTargets()->Second(), nullptr);
    EXPECT_FALSE(e.GetVisible());
}

TEST(QFXEffect, ClockBeatPhaseFollowsThePitchedTempo) {
    struct Case {
        const char* what;
        bool haveTempo;
        double tempo;
        float t1, t2;
        float phase1, phase2;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Phase is the fractional part of the beat count. At 120 BPM a beat is 0.5 s, so t 0.25 and
    // 0.75 give 0.5 and 1.5 beats. At 90 BPM, t 1.0 is 1.5 beats and t 0.5 is 0.75 beats. At 240
    // BPM, 0.125 and 0.375 s give 0.5 and 1.5 beats.
    const Case cases[] = {
        {"no store: 120 BPM", false, 0, 0.25f, 0.75f, 0.5f, 0.5f},
        {"tempo 1.0 counts as missing", true, 1.0, 0.25f, 0.75f, 0.5f, 0.5f},
        {"NaN tempo counts as missing", true, nan, 0.25f, 0.75f, 0.5f, 0.5f},
        {"90 BPM: beat 2/3 s", true, 90.0, 1.0f, 0.5f, 0.5f, 0.75f},
        {"240 BPM", true, 240.0, 0.125f, 0.375f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckDataStore store;
        double tempo = c.tempo;
        // The record is always set, but only the cases with haveTempo attach the store.
        store.SetRecord(4, 4, 0, &tempo, 1);
        QFXEffect e(1, u"E", u"C", 3);
        if (c.haveTempo) e.SetDataSource(&store);
        e.UpdateClock(c.t1);
        EXPECT_NEAR(e.GetBeatPhase(), c.phase1, 1e-5);
        e.UpdateClock(c.t2);
        EXPECT_NEAR(e.GetBeatPhase(), c.phase2, 1e-5);
        // The step is the plain difference of the two times, so the 90 BPM case expects -0.5 as
        // the clock runs back.
        EXPECT_NEAR(e.GetTimeStep(), c.t2 - c.t1, 1e-6);
        EXPECT_FLOAT_EQ(e.GetTime(), c.t2);
    }
}

TEST(QFXEffect, TempoIsReadLiveAndDroppedWithTheStore) {
    DeckDataStore store;
    double tempo = 120.0;
    store.SetRecord(4, 4, 0, &tempo, 1);
    QFXEffect e(1, u"E", u"C", 3);
    e.SetDataSource(&store);
    EXPECT_EQ(e.GetDataSource(), &store);
    // Written after SetDataSource, yet read at the next UpdateClock: t 0.25 at one beat per second
    // gives phase 0.25.
    tempo = 60.0;  // the host changes it: beat length 1 s
    e.UpdateClock(0.25f);
    EXPECT_NEAR(e.GetBeatPhase(), 0.25f, 1e-6);
    // Without a store the 120 BPM default returns, and 0.25 s is then half a beat.
    e.SetDataSource(nullptr);
    e.UpdateClock(0.25f);
    EXPECT_NEAR(e.GetBeatPhase(), 0.5f, 1e-6);
}

TEST(QFXEffect, RatioClockSpeedFollowsTheValue) {
    struct Case {
        double value;
        float perSecond;
    };
    // Over the 2 s between the two UpdateClock calls, the ratio time reaches twice the per-second
    // rate, which is negative for values above 0.
    const Case cases[] = {{0.0, 0.0f}, {0.5, -0.9f}, {1.0, -9.9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QFXEffect e(1, u"E", u"C", 3);
        e.SetValue(c.value);
        e.Render(nullptr, 0, true, 1, 1, 1);  // a jump of 0.2 or more lands at once
        e.UpdateClock(0.0f);
        e.UpdateClock(2.0f);
        EXPECT_NEAR(e.GetRatioTime(), 2.0f * c.perSecond, 1e-4);
    }
}

TEST(QFXEffect, ResetToDefaultLastsUntilTheNextRender) {
    QFXEffect e(1, u"E", u"C", 3);
    e.SetDefaultValue(0.25);
    e.SetValue(1.0);
    e.Render(nullptr, 0, true, 1, 1, 1);
    EXPECT_DOUBLE_EQ(*e.GetValuePtr(), 1.0);
    // Shows the default at once without touching the target, so the next Render jumps back to 1.0,
    // a move of 0.75.
    e.ResetToDefault();
    EXPECT_DOUBLE_EQ(*e.GetValuePtr(), 0.25);
    e.Render(nullptr, 0, true, 1, 1, 1);
    EXPECT_DOUBLE_EQ(*e.GetValuePtr(), 1.0);
}

TEST(QFXEffect, CloneKeepsIdentityAndValueButNotTheOwnersSettings) {
    DeckDataStore store;
    QFXEffect e(0x1100004, u"Tile", u"Geometry", 0x12);
    e.SetValue(0.7);
    e.Render(nullptr, 0, true, 2.0f, 1, 1);
    e.SetBypassed(true);
    e.SetDataSource(&store);
    e.UpdateClock(5.0f);
    // Clone copies id, name, class, type and the value target. It starts its eased value at 0 and
    // drops bypass, store, aspect and time; the caller must delete it.
    QFXEffect* c = e.Clone();
    EXPECT_EQ(c->GetId(), 0x1100004u);
    EXPECT_EQ(c->GetName(), u"Tile");
    EXPECT_EQ(c->GetClass(), u"Geometry");
    EXPECT_EQ(c->GetType(), 0x12);
    EXPECT_DOUBLE_EQ(c->GetValueTarget(), 0.7);
    EXPECT_DOUBLE_EQ(*c->GetValuePtr(), 0.0);  // eases from its own start
    EXPECT_FALSE(c->IsBypassed());
    EXPECT_EQ(c->GetDataSource(), nullptr);
    EXPECT_FLOAT_EQ(c->GetAspect(), 1.0f);
    EXPECT_FLOAT_EQ(c->GetTime(), 0.0f);
    delete c;
}

}  // namespace
