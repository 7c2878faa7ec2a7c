/*
 * GL tests for the spectrum bar effect and its curve subclass. The fixture owns an eight-float bin
 * array and a DeckDataStore record that points at it, so a test can change bins_ and the next
 * Frame draws the new spectrum without feeding again. Frame draws one picture over the input at a
 * given time and aspect. The tests read back colours at normalized points to check bar heights
 * against the aspect, the bar colour the value picks, the GL colour left behind, and drawing with
 * one bin, no store, NaN bins and broken aspects.
 */
#include "effects/QFXEffectSA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "EffectFrame.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "effects/QFXEffectSALine.h"
#include "hostlink/WireIds.h"

namespace {

constexpr int32_t kSpectrumKey = hostlink::wire::kKeyOutputFFTBins;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Spectrum : public tvtest::EffectFrameTest {
protected:
    // Bins live in the test like they live in the host's block: the effect reads them live.
    void Feed(QFXEffect& e, int count) {
        // The record stores the address of bins_ with the given count, which may be fewer than the
        // 8 slots.
        store_.SetRecord(kSpectrumKey, kDataValueFloatArray, 0, bins_, count);
        e.SetDataSource(&store_);
    }
    void SetBins(float first, float rest) {
        // All eight slots are written even when fewer are fed.
        bins_[0] = first;
        for (int i = 1; i < 8; ++i) bins_[i] = rest;
    }

    float bins_[8] = {};
    DeckDataStore store_;
};

TEST_F(Spectrum, ABarReachesFromTheMiddleByTheBinOverTheAspect) {
    struct Case {
        const char* what;
        float aspect;
        float low, high;  // the first bar's ends for a bin of 1
    };
    const Case cases[] = {
        {"aspect 1", 1.0f, 0.05f, 0.95f},
        {"aspect 2 halves it", 2.0f, 0.275f, 0.725f},
        {"aspect 0 counts as 1", 0.0f, 0.05f, 0.95f},
        {"a negative aspect counts as 1", -2.0f, 0.05f, 0.95f},
        {"a NaN aspect counts as 1", kNaN, 0.05f, 0.95f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFXEffectSA e(QFXEffectSA::kId, u"Spectrum", u"C");
        // Only bin 0 is 1, so bar 0 alone reaches full height.
        SetBins(1.0f, 0.0f);
        Feed(e, 8);
        const tvtest::PicturePixels px = Frame(e, 0.0f, c.aspect);
        ASSERT_FALSE(px.Empty());
        // Bar 0 spans x 0.03125-0.09375; value 0 paints it white.
        for (float y : {c.low + 0.02f, 0.5f, c.high - 0.02f})
            EXPECT_TRUE(tvtest::ColourNear(px.At(0.0625f, y), 255, 255, 255)) << "y " << y;
        // Samples 0.02 past each end must show the input, so the bar stops where the case says.
        EXPECT_TRUE(ShowsInput(px, 0.0625f, c.low - 0.02f));
        EXPECT_TRUE(ShowsInput(px, 0.0625f, c.high + 0.02f));
        EXPECT_TRUE(ShowsInput(px, 0.0f, 0.5f));
        EXPECT_TRUE(ShowsInput(px, 0.125f, 0.3f));  // between bars 0 and 1
    }
}

TEST_F(Spectrum, TheValueColoursTheBars) {
    struct Case {
        double value;
        int r, g, b;
    };
    // Bins of 0.5 give bars from 0.275 to 0.725 at aspect 1, so y 0.5 and 0.6 lie inside bars 0
    // and 7.
    const Case cases[] = {
        {0.05, 255, 255, 255}, {1.0, 0, 0, 0}, {0.5, 0, 255, 255}, {1.0 / 3, 0, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QFXEffectSA e(QFXEffectSA::kId, u"Spectrum", u"C");
        SetBins(0.5f, 0.5f);
        Feed(e, 8);
        e.SetValue(c.value);
        const tvtest::PicturePixels px = Frame(e);
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.0625f, 0.5f), c.r, c.g, c.b));
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.9375f, 0.6f), c.r, c.g, c.b));  // bar 7
        // The next drawing is not tinted by the bars' colour.
        GLfloat current[4] = {};
        glGetFloatv(GL_CURRENT_COLOR, current);
        // A sum of 4 fits an opaque white current colour, so the bars leave no tint behind.
        EXPECT_EQ(current[0] + current[1] + current[2] + current[3], 4.0f);
    }
}

TEST_F(Spectrum, TheBinsAreReadLiveAndTheInputNeedNotBeVisible) {
    QFXEffectSA e(QFXEffectSA::kId, u"Spectrum", u"C");
    SetBins(0.0f, 0.0f);
    Feed(e, 8);
    // All bins are 0, so bar 0 leaves y 0.7 to the input even in a frame drawn with the fourth
    // argument false.
    EXPECT_TRUE(ShowsInput(Frame(e, 0.0f, 1.0f, false), 0.0625f, 0.7f));
    EXPECT_TRUE(e.GetVisible());
    bins_[0] = 1.0f;  // the host writes a new spectrum
    // No second Feed: the store still points at bins_, so the new value reaches this frame.
    EXPECT_TRUE(tvtest::ColourNear(Frame(e).At(0.0625f, 0.7f), 255, 255, 255));
}

TEST_F(Spectrum, AFlatSpectrumDrawsAStraightCurve) {
    for (float level : {0.25f, 0.5f}) {
        SCOPED_TRACE(level);
        QFXEffectSALine e(QFXEffectSALine::kId, u"Line", u"C");
        SetBins(level, level);
        Feed(e, 8);
        const tvtest::PicturePixels px = Frame(e);
        // Level 0.25 puts the curve at y 0.275 and level 0.5 at y 0.5. Samples 0.05 above and
        // below must show the input, so the curve is thin and flat.
        const float y = 0.05f + 0.9f * level;
        for (float x : {0.1f, 0.5f, 0.9f})
            EXPECT_TRUE(tvtest::ColourNear(px.At(x, y), 255, 255, 255)) << "x " << x;
        EXPECT_TRUE(ShowsInput(px, 0.5f, y - 0.05f));
        EXPECT_TRUE(ShowsInput(px, 0.5f, y + 0.05f));
        EXPECT_TRUE(ShowsInput(px, 0.03f, y));  // the curve starts at 0.0625
        EXPECT_TRUE(ShowsInput(px, 0.99f, y));  // and ends near 0.959
    }
}

TEST_F(Spectrum, OddInputStillDrawsASoundPicture) {
    struct Case {
        const char* what;
        bool line;
        int count;  // 0: no store at all
        float first, rest;
        float aspect;
        float x, y;          // a point the spectrum covers, or -1
        float freeX, freeY;  // a point that shows the input
    };
    const Case cases[] = {
        {"bars of one bin", false, 1, 1.0f, 0.0f, 1.0f, 0.5f, 0.2f, 0.1f, 0.5f},
        {"a curve of one bin is flat", true, 1, 0.5f, 0.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.5f},
        {"bars without a store", false, 0, 1.0f, 1.0f, 1.0f, -1, -1, 0.0625f, 0.5f},
        {"a curve without a store", true, 0, 1.0f, 1.0f, 1.0f, -1, -1, 0.5f, 0.95f},
        {"NaN bars are flat", false, 8, kNaN, kNaN, 1.0f, -1, -1, 0.0625f, 0.3f},
        {"a NaN curve lies at the bottom", true, 8, kNaN, kNaN, 1.0f, 0.5f, 0.05f, 0.5f, 0.5f},
        {"a curve at aspect 0", true, 8, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.3f},
        {"a curve at a NaN aspect", true, 8, 0.5f, 0.5f, kNaN, 0.5f, 0.5f, 0.5f, 0.3f},
    };
    // A unique_ptr to the base can hold either kind, since QFXEffectSALine derives from
    // QFXEffectSA.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QFXEffectSA> e;
        if (c.line) {
            e = std::make_unique<QFXEffectSALine>(QFXEffectSALine::kId, u"Line", u"C");
        } else {
            e = std::make_unique<QFXEffectSA>(QFXEffectSA::kId, u"Spectrum", u"C");
        }
        SetBins(c.first, c.rest);
        // A count of 0 skips Feed, so the effect has no store at all.
        if (c.count > 0) Feed(*e, c.count);
        const tvtest::PicturePixels px = Frame(*e, 0.0f, c.aspect);
        ASSERT_FALSE(px.Empty());
        // An x of -1 marks cases with no point the spectrum must cover, such as NaN bars, which
        // draw nothing visible.
        if (c.x >= 0) {
            EXPECT_TRUE(tvtest::ColourNear(px.At(c.x, c.y), 255, 255, 255));
        }
        EXPECT_TRUE(ShowsInput(px, c.freeX, c.freeY));
    }
}

}  // namespace
