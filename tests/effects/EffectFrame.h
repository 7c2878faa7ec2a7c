#pragma once
// GL fixture for effects that draw over their input: an input target holding a quadrant
// picture with a centre mark, an output target, and one rendered frame read back in picture
// coordinates. Threads: the test's thread (its context is current).

#include <gtest/gtest.h>

#include "effects/QFXEffect.h"
#include "platform/RenderTargetFBO.h"
#include "platform/TexturePair.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace tvtest {

class EffectFrameTest : public GLTest {
protected:
    static constexpr int kEdge = 256;

    void SetUp() override {
        GLTest::SetUp();
        input_.Create(kEdge, false);
        output_.Create(kEdge, false);
        ASSERT_TRUE(input_.IsCreated());
        PaintQuadrants();
    }

    // Four colours none of which is black, white or cyan, and a magenta mark in the middle.
    void PaintQuadrants() {
        PaintPicture(input_, [] {
            FillPictureRect(0.0f, 0.0f, 0.5f, 0.5f, 0.8f, 0.2f, 0.2f);
            FillPictureRect(0.5f, 0.0f, 1.0f, 0.5f, 0.2f, 0.6f, 0.2f);
            FillPictureRect(0.0f, 0.5f, 0.5f, 1.0f, 0.2f, 0.2f, 0.6f);
            FillPictureRect(0.5f, 0.5f, 1.0f, 1.0f, 0.6f, 0.6f, 0.2f);
            FillPictureRect(0.45f, 0.45f, 0.55f, 0.55f, 0.8f, 0.2f, 0.8f);
        });
        picture_ = PicturePixels::Read(input_);
    }

    // One frame of the effect over the input; what its output target holds afterwards (the
    // input's own target when the effect passed its input on).
    PicturePixels Frame(QFXEffect& e, float time = 0.0f, float aspect = 1.0f, bool visible = true) {
        TexturePair pair(&output_, &input_);  // the input's picture lies in its second target
        DrainGLErrors();
        e.Render(&pair, time, visible, aspect, 1.0f, 1.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        RenderTargetFBO* drawn = e.GetRenderTargets()->Second();
        return drawn ? PicturePixels::Read(*drawn) : PicturePixels({}, 0);
    }

    // The output shows the input picture at (x, y).
    ::testing::AssertionResult ShowsInput(const PicturePixels& px, float x, float y) const {
        const RGBA in = picture_.At(x, y);
        return ColourNear(px.At(x, y), in[0], in[1], in[2]) << " at (" << x << ", " << y << ")";
    }

    RenderTargetFBO input_, output_;
    PicturePixels picture_{{}, 0};
};

}  // namespace tvtest
