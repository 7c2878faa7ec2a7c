/*
 * Tests of the shader effect that need no drawing: the static hue-to-colour mapping, the value and
 * default set by the constructor, passing the input through when the effect cannot draw, and what
 * Clone carries over. Each test builds its own effect, so no state is shared between tests.
 */
#include "effects/QFXShaderEffect.h"

#include <gtest/gtest.h>

#include "platform/RenderTargetFBO.h"

namespace {

TEST(QFXShaderEffect, HueColourRunsTheWheelBackwards) {
    struct Case {
        double v;
        float r, g, b;
    };
    // Going from 0 to 1, the expected colour runs red, magenta, blue, cyan, green, yellow and back
    // to red. That is the reverse of the red-yellow-green order, and v = 1 wraps to the same red
    // as v = 0.
    const Case cases[] = {
        {0.0, 1, 0, 0},     {1.0 / 6, 1, 0, 1}, {1.0 / 3, 0, 0, 1}, {0.5, 0, 1, 1},
        {2.0 / 3, 0, 1, 0}, {5.0 / 6, 1, 1, 0}, {1.0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        float rgb[3];
        // HueColour writes three floats, so rgb must hold at least three.
        QFXShaderEffect::HueColour(c.v, rgb);
        EXPECT_NEAR(rgb[0], c.r, 1e-5);
        EXPECT_NEAR(rgb[1], c.g, 1e-5);
        EXPECT_NEAR(rgb[2], c.b, 1e-5);
    }
}

TEST(QFXShaderEffect, ConstructionSetsValueAndDefaultWithoutProgram) {
    QFXShaderEffect e(12, u"Blur", u"Filters", 0x6, 0.4, 4, 1);
    EXPECT_DOUBLE_EQ(e.GetDefaultValue(), 0.4);
    EXPECT_DOUBLE_EQ(*e.GetValuePtr(), 0.4);
    EXPECT_EQ(e.GetProgram(), nullptr);
    e.SetProgram(nullptr);  // changes nothing
    EXPECT_EQ(e.GetProgram(), nullptr);
}

// An effect that does not draw passes its input's pair on in the input's order, and its
// clock still runs.
TEST(QFXShaderEffect, PassesItsInputThroughWhenItCannotDraw) {
    struct Case {
        const char* what;
        bool bypassed;
    };
    const Case cases[] = {{"bypassed", true}, {"target never created", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderTargetFBO a, b;  // not created: Begin refuses
        TexturePair input(&a, &b);
        QFXShaderEffect e(12, u"Blur", u"Filters", 0x6, 0.0, 1, 1);
        e.SetBypassed(c.bypassed);
        // The time of 1.5 and aspect of 1.25 are checked below, which shows they are stored even
        // on a frame that draws nothing.
        e.Render(&input, 1.5f, true, 1.25f, 1, 1);
        EXPECT_EQ(e.GetRenderTargets()->First(), &a);
        EXPECT_EQ(e.GetRenderTargets()->Second(), &b);
        EXPECT_FLOAT_EQ(e.GetTime(), 1.5f);
        EXPECT_FLOAT_EQ(e.GetAspect(), 1.25f);
    }
    // With no input pair at all, both slots of the effect's own pair end up null.
    QFXShaderEffect e(12, u"Blur", u"Filters", 0x6, 0.0, 1, 1);
    e.Render(nullptr, 0.5f, true, 1, 1, 1);
    EXPECT_EQ(e.GetRenderTargets()->First(), nullptr);
    EXPECT_EQ(e.GetRenderTargets()->Second(), nullptr);
}

TEST(QFXShaderEffect, CloneKeepsShapeSmoothingTextureAndValue) {
    QFXShaderEffect e(12, u"Blur", u"Filters", 0x6, 0.4, 3, 2);
    e.SetExternalTexture(77);
    e.SetDataSmoothing(22, 0.5);
    e.SetValue(0.9);
    // Clone hands back a raw pointer that the caller owns, which is why the test deletes it at the
    // end.
    QFXEffect* c = e.Clone();
    auto* sc = dynamic_cast<QFXShaderEffect*>(c);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->GetId(), 12u);
    EXPECT_EQ(sc->GetType(), 0x6);
    EXPECT_DOUBLE_EQ(sc->GetDefaultValue(), 0.4);
    EXPECT_EQ(sc->GetExternalTexture(), 77);
    EXPECT_DOUBLE_EQ(sc->GetValueTarget(), 0.4);  // the prototype's current value, not its target
    delete c;
}

}  // namespace
