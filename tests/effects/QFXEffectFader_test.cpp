/*
 * Unit tests for the cross-fade transition effect, run without any GL picture. A DeckDataStore
 * whose records point at test-owned doubles feeds the fader its position and two levels, and the
 * tests change those doubles between calls to show the fader rereads them each time. Cases cover
 * the defaults with no store, the clamping and refusal of non-finite or mistyped values, and the
 * fallback when a source is hidden. They also cover the weights ComputeWeights derives, quad
 * fitting on SetAspect, rendering with no targets, and Clone.
 */
#include "effects/QFXEffectFader.h"

#include <gtest/gtest.h>

#include <limits>

#include "effects/DeckDataStore.h"

namespace {

// A source whose visibility and aspect the test sets.
class Source : public QFXEffect {
public:
    // The single Render with no targets records the given visibility and aspect, which the fader
    // then reads back from this source.
    Source(bool visible, float aspect) : QFXEffect(1, u"S", u"C", 0) {
        Render(nullptr, 0, visible, aspect, 1, 1);
    }
};

// The store points at the three members, so the object must stay where it was built while a fader
// reads it. Position sits under key 31, and the two levels share key 30, told apart by the third
// argument (0 or 4096).
struct FaderStore {
    double position = 0.0, left = 1.0, right = 1.0;
    DeckDataStore store;
    FaderStore() {
        store.SetRecord(31, 4, 0, &position, 1);
        store.SetRecord(30, 4, 0, &left, 1);
        store.SetRecord(30, 4, 4096, &right, 1);
    }
};

TEST(QFXEffectFader, WithoutStoreFullyRightWithFullLevelsAndUnitQuads) {
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    EXPECT_EQ(f.GetType(), 0x200);
    EXPECT_DOUBLE_EQ(f.GetPosition(false), 1.0);
    EXPECT_DOUBLE_EQ(f.GetLeftLevel(), 1.0);
    EXPECT_DOUBLE_EQ(f.GetRightLevel(), 1.0);
    // With no aspect ever set, both quads span the whole unit square.
    for (const QFXEffectFader::Quad& q : {f.LeftQuad(), f.RightQuad()}) {
        EXPECT_FLOAT_EQ(q.x0, 0.0f);
        EXPECT_FLOAT_EQ(q.x1, 1.0f);
        EXPECT_FLOAT_EQ(q.y0, 0.0f);
        EXPECT_FLOAT_EQ(q.y1, 1.0f);
    }
    f.SetValue(0.3);  // a transition ignores the main value
    EXPECT_DOUBLE_EQ(f.GetValueTarget(), 0.0);
}

TEST(QFXEffectFader, PositionAndLevelsAreReadLiveAndClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Step {
        double in, out;
    };
    // Each step writes the same input to all three records. NaN and both infinities leave the 0.25
    // of the step before, -1 and 2 clamp to 0 and 1, and the closing 0.6 shows that normal reads
    // resume.
    const Step steps[] = {{0.25, 0.25}, {nan, 0.25}, {inf, 0.25}, {-inf, 0.25},
                          {-1.0, 0.0},  {2.0, 1.0},  {0.6, 0.6}};
    FaderStore s;
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.SetDataSource(&s.store);
    for (const Step& st : steps) {
        SCOPED_TRACE(st.in);
        s.position = st.in;
        s.left = st.in;
        s.right = st.in;
        EXPECT_DOUBLE_EQ(f.GetPosition(false), st.out);
        EXPECT_DOUBLE_EQ(f.GetLeftLevel(), st.out);
        EXPECT_DOUBLE_EQ(f.GetRightLevel(), st.out);
    }
    // Dropping the store brings back the full defaults of 1.0, so nothing read earlier is kept.
    f.SetDataSource(nullptr);
    EXPECT_DOUBLE_EQ(f.GetPosition(false), 1.0);
    EXPECT_DOUBLE_EQ(f.GetLeftLevel(), 1.0);
}

TEST(QFXEffectFader, MissingOrMistypedRecordsCountAsFull) {
    DeckDataStore store;
    int wrongType = 0;
    // Type code 2 instead of the 4 used elsewhere, so the read is refused and every getter falls
    // back to 1.0 as if the record were absent.
    store.SetRecord(31, 2, 0, &wrongType, 1);  // an int where a double is expected
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.SetDataSource(&store);
    EXPECT_DOUBLE_EQ(f.GetPosition(false), 1.0);
    EXPECT_DOUBLE_EQ(f.GetLeftLevel(), 1.0);
    EXPECT_DOUBLE_EQ(f.GetRightLevel(), 1.0);
}

TEST(QFXEffectFader, PositionWithVisibilityCheckTestsTheRightSourceFirst) {
    struct Case {
        bool leftVisible, rightVisible;
        double expected;
    };
    // Right hidden gives 0.0, otherwise left hidden gives 1.0, otherwise the stored 0.3 comes
    // back. With both hidden the answer is 0.0, which is why the right source must be tested
    // first.
    const Case cases[] = {
        {true, true, 0.3}, {true, false, 0.0}, {false, true, 1.0}, {false, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leftVisible << c.rightVisible);
        FaderStore s;
        s.position = 0.3;
        // Declared before the fader so they outlive it, since the fader holds them by pointer.
        Source left(c.leftVisible, 1), right(c.rightVisible, 1);
        QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
        f.SetDataSource(&s.store);
        f.SetLeftSource(&left);
        f.SetRightSource(&right);
        EXPECT_DOUBLE_EQ(f.GetPosition(true), c.expected);
        EXPECT_DOUBLE_EQ(f.GetPosition(false), 0.3);
    }
}

TEST(QFXEffectFader, ComputeWeightsUsesTheClampedHostValues) {
    struct Case {
        double position, left, right;
        double wL, wR;
    };
    // The last three rows pin the clamping. A position of 2 or -1 gives the all-right or all-left
    // weights, and levels of 3 and -2 act as 1 and 0, leaving the right side no weight.
    const Case cases[] = {
        {0.25, 1.0, 1.0, 0.75, 0.25},
        {0.75, 1.0, 0.0, 0.5, 0.0},
        {0.5, 0.5, 1.0, 0.5 * 2.0 / 3.0, 2.0 / 3.0},
        {2.0, 1.0, 1.0, 0.0, 1.0},  // cross-fader beyond the end counts as 1
        {-1.0, 1.0, 1.0, 1.0, 0.0},
        {0.5, 3.0, -2.0, 1.0, 0.0},  // levels clamp to 1 and 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.left << " " << c.right);
        FaderStore s;
        s.position = c.position;
        s.left = c.left;
        s.right = c.right;
        Source left(true, 1), right(true, 1);
        QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
        f.SetDataSource(&s.store);
        f.SetLeftSource(&left);
        f.SetRightSource(&right);
        f.ComputeWeights();
        // EXPECT_NEAR allows for rounding in thirds such as 2/3, which an exact double comparison
        // could reject.
        EXPECT_NEAR(f.LeftWeight(), c.wL, 1e-12);
        EXPECT_NEAR(f.RightWeight(), c.wR, 1e-12);
    }
}

TEST(QFXEffectFader, SetAspectRefitsBothQuadsAndForwardsToTheLinkedEffect) {
    QFXEffect linked(1, u"L", u"C", 3);
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.SetLinkedEffect(&linked);
    f.SetAspect(2.0f);
    EXPECT_FLOAT_EQ(linked.GetAspect(), 2.0f);
    EXPECT_FLOAT_EQ(f.GetAspect(), 2.0f);
    // Sources of aspect 1 in an output of 2: x from 0.25 to 0.75.
    EXPECT_FLOAT_EQ(f.LeftQuad().x0, 0.25f);
    EXPECT_FLOAT_EQ(f.RightQuad().x1, 0.75f);

    f.SetAspect(0.0f);  // a broken aspect keeps the last fit
    EXPECT_FLOAT_EQ(f.LeftQuad().x0, 0.25f);
    // NaN is refused the same way as 0, so the right edge keeps the 0.75 from the 2.0 fit.
    f.SetAspect(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(f.RightQuad().x1, 0.75f);
}

TEST(QFXEffectFader, RenderWithoutTargetsOnlyRecordsVisibilityAndAspect) {
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.Render(nullptr, 1.0f, true, 1.5f, 1, 1);
    EXPECT_TRUE(f.GetVisible());
    EXPECT_FLOAT_EQ(f.GetAspect(), 1.5f);
    EXPECT_EQ(f.GetRenderTargets()->Second(), nullptr);
}

TEST(QFXEffectFader, CloneIsAPlainCrossfadeWithTheSameSourcesAndLink) {
    Source left(true, 1), right(true, 1);
    QFXEffect linked(1, u"L", u"C", 3);
    QFXEffectFader f(0x1000000, u"Crossfade", u"Fades");
    f.SetLeftSource(&left);
    f.SetRightSource(&right);
    f.SetLinkedEffect(&linked);
    // Clone hands back a new object through a base pointer that the caller owns, hence the delete
    // at the end; the dynamic_cast proves it is still a fader.
    QFXEffect* c = f.Clone();
    auto* cf = dynamic_cast<QFXEffectFader*>(c);
    ASSERT_NE(cf, nullptr);
    // Identity is copied, while the sources and the linked effect are shared by the same pointers
    // rather than cloned.
    EXPECT_EQ(cf->GetId(), 0x1000000u);
    EXPECT_EQ(cf->GetName(), u"Crossfade");
    EXPECT_EQ(cf->GetLeftSource(), &left);
    EXPECT_EQ(cf->GetRightSource(), &right);
    EXPECT_EQ(cf->GetLinkedEffect(), &linked);
    delete c;
}

}  // namespace
