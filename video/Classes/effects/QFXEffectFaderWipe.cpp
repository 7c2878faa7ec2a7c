/*
 * Shows the left picture over the whole frame and then redraws the right picture inside a band
 * that grows with p. The band is cut out with the scissor test. The caller's scissor box and
 * scissor switch are saved first and restored afterwards. No band is drawn when WindowBox returns
 * false or the right source is absent or invisible.
 */
#include "effects/QFXEffectFaderWipe.h"

#include <GL/glew.h>

#include "effects/TransitionView.h"
#include "platform/GlobalGLMutex.h"

QFXEffectFaderWipe::QFXEffectFaderWipe(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int orientation)
    : QFXEffectFader(id, name, className), orientation_(orientation) {}

QFXEffectFaderWipe::~QFXEffectFaderWipe() = default;

QFXEffect* QFXEffectFaderWipe::Clone() {
    return new QFXEffectFaderWipe(id_, name_, className_, orientation_);
}

void QFXEffectFaderWipe::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                        float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const double p = GetPosition(false);
    currentValue_ = p;
    PushFrame(x0, y0, x1, y1);
    UpdateLevels();
    // The left picture goes down first over the whole frame. The band later overwrites it.
    if (leftSource_ && leftSource_->GetVisible())
        TransitionView::DrawSide(leftSource_, leftWeight_, leftQuad_);

    // The band in the frame, as a window box cut to the rectangle drawn into: clearing the
    // whole viewport's band would erase whatever else the view shows beside the rectangle.
    const float pf = static_cast<float>(p);
    int box[4];
    // At p = 0.3, orientation 1 gives the frame's strip x = 0..0.3, and any other orientation
    // gives y = 0.7..1.
    const bool band = orientation_ == 1
                          ? TransitionView::WindowBox(0.0f, 0.0f, pf, 1.0f, box)
                          : TransitionView::WindowBox(0.0f, 1.0f - pf, 1.0f, 1.0f, box);
    if (band && rightSource_ && rightSource_->GetVisible()) {
        GLint scissor[4];
        // The caller's scissor box and switch are saved here and put back below, so the view's own
        // clipping is unchanged after the draw.
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        const bool scissorWasOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glScissor(box[0], box[1], box[2], box[3]);
        glEnable(GL_SCISSOR_TEST);
        // The clear touches only the band, so nothing of the left picture shows through where the
        // right one is drawn.
        glClear(GL_COLOR_BUFFER_BIT);
        TransitionView::DrawSide(rightSource_, rightWeight_, rightQuad_);
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
    }
    PopFrame();
}
