/*
 * Draws the box cube with its turn axis chosen by which end the cross-fader last came near.
 * UpdateTurnDirection flips the direction only close to an end, and DrawTransition passes it to
 * the box's DrawCube as orientation 1 when true and 0 when false.
 */
#include "effects/QFXEffectFaderBoxBoth.h"

#include "effects/QFXEffectFaderBox.h"
#include "effects/TransitionView.h"
#include "platform/GlobalGLMutex.h"

QFXEffectFaderBoxBoth::QFXEffectFaderBoxBoth(EffectId id, const std::u16string& name,
                                             const std::u16string& className)
    : QFXEffectFader(id, name, className) {}

QFXEffectFaderBoxBoth::~QFXEffectFaderBoxBoth() = default;

QFXEffect* QFXEffectFaderBoxBoth::Clone() {
    return new QFXEffectFaderBoxBoth(id_, name_, className_);
}

void QFXEffectFaderBoxBoth::UpdateTurnDirection(double v) {
    MutexLock hold(lock_);
    currentValue_ = v;
    turnDirection_ = TransitionView::NextTurnDirection(turnDirection_, v);
}

void QFXEffectFaderBoxBoth::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                           float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const double p = GetPosition(false);
    // Sliding up from 0 turns the cube about y. Once p passes 0.99 the direction becomes false, so
    // sliding back turns it about x until p drops below 0.01.
    UpdateTurnDirection(p);
    UpdateLevels();
    PushFrame(x0, y0, x1, y1);
    const TransitionView::CullState cull = TransitionView::CullTurnedAway();
    QFXEffectFaderBox::DrawCube(*this, turnDirection_ ? 1 : 0, p);
    TransitionView::StopCulling(cull);
    PopFrame();
}
