/*
 * Turns both pictures as one card by -180·p degrees about a middle line of the frame, with the
 * left picture on the front and the right on the back. Each draw takes the GL lock and then lock_,
 * pushes the frame and turns on culling of faces turned away. It then draws both faces and stops
 * culling before popping the frame. In mode 2 the axis depends on the turn direction, which is
 * recomputed from p on every draw.
 */
#include "effects/QFXEffectFaderSpin.h"

#include <GL/glew.h>

#include "effects/TransitionView.h"
#include "platform/GlobalGLMutex.h"

QFXEffectFaderSpin::QFXEffectFaderSpin(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int mode)
    : QFXEffectFader(id, name, className), mode_(mode) {}

QFXEffectFaderSpin::~QFXEffectFaderSpin() = default;

QFXEffect* QFXEffectFaderSpin::Clone() {
    return new QFXEffectFaderSpin(id_, name_, className_, mode_);
}

void QFXEffectFaderSpin::UpdateTurnDirection(double v) {
    MutexLock hold(lock_);
    currentValue_ = v;
    turnDirection_ = TransitionView::NextTurnDirection(turnDirection_, v);
}

void QFXEffectFaderSpin::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                        float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const double p = GetPosition(false);
    // Only mode 2 reads the turn direction, so only mode 2 keeps it current.
    if (mode_ == 2) UpdateTurnDirection(p);
    UpdateLevels();
    PushFrame(x0, y0, x1, y1);
    const TransitionView::CullState cull = TransitionView::CullTurnedAway();

    // Mode 0, and mode 2 while the direction is false, turn about the x axis at y = 0.5.
    const bool aboutY = mode_ == 1 || (mode_ == 2 && turnDirection_);
    const float ax = aboutY ? 0.0f : 1.0f;
    const float ay = aboutY ? 1.0f : 0.0f;
    // The card's middle line, and the shift that brings the back picture onto the card.
    const float mx = aboutY ? 0.5f : 0.0f;
    const float my = aboutY ? 0.0f : 0.5f;
    glPushMatrix();
    glTranslatef(mx, my, 0.0f);
    // At p = 0.5 the card stands edge-on (-90 degrees), and at p = 1 the back face, with the right
    // picture, faces the viewer.
    glRotatef(-180.0f * static_cast<float>(p), ax, ay, 0.0f);
    glTranslatef(-mx, -my, 0.0f);
    TransitionView::DrawSide(leftSource_, leftWeight_, leftQuad_);
    // The right picture faces backwards, mirrored back by the half turn.
    glRotatef(180.0f, ax, ay, 0.0f);
    // The half turn maps x to -x, so a quad on 0..1 would land on -1..0; the extra shift puts it
    // back on 0..1, mirrored. For example, x = 0.2 becomes 0.8.
    glTranslatef(-2.0f * mx, -2.0f * my, 0.0f);
    TransitionView::DrawSide(rightSource_, rightWeight_, rightQuad_);
    glPopMatrix();

    TransitionView::StopCulling(cull);
    PopFrame();
}
