/*
 * Cuts between the two pictures with a two-state latch. SetValue feeds each finite cross-fader
 * value through Step, and DrawTransition follows the position first, then draws only the side the
 * latch shows, tinted by that side's weight.
 */
#include "effects/QFXEffectFaderLatch.h"

#include <GL/glew.h>

#include <cmath>

#include "platform/GlobalGLMutex.h"

QFXEffectFaderLatch::QFXEffectFaderLatch(EffectId id, const std::u16string& name,
                                         const std::u16string& className, double threshold)
    : QFXEffectFader(id, name, className), threshold_(threshold) {}

// Worked with t = 0.005 while showing left: a fader at 0 arms the latch, and moving to 0.3 cuts to
// the right and disarms it. Returning to 0.1 keeps the right picture until the fader passes the
// left end, or reaches the right end and leaves it again. With t = 0.5 the middle band is empty,
// so the cut falls at 0.5 both ways.
void QFXEffectFaderLatch::Step(State& state, double v, double t) {
    if (state.showLeft) {
        if (v <= t) {
            state.armed = true;
        } else if (v <= 1.0 - t) {
            if (state.armed) {
                state.showLeft = false;
                state.armed = false;
            }
        } else {
            state.showLeft = false;
            state.armed = true;
        }
    } else {
        if (v >= 1.0 - t) {
            state.armed = true;
        } else if (v >= t) {
            if (state.armed) {
                state.showLeft = true;
                state.armed = false;
            }
        } else {
            state.showLeft = true;
            state.armed = true;
        }
    }
}

void QFXEffectFaderLatch::SetValue(double value) {
    // A non-finite value changes neither the stored value nor the latch.
    if (!std::isfinite(value)) return;
    MutexLock hold(lock_);
    currentValue_ = value;
    Step(state_, value, threshold_);
}

void QFXEffectFaderLatch::FollowPosition() {
    SetValue(GetPosition(false));
    UpdateLevels();
}

void QFXEffectFaderLatch::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                         float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    FollowPosition();
    PushFrame(x0, y0, x1, y1);
    QFXEffect* shown = state_.showLeft ? leftSource_ : rightSource_;
    const Quad& quad = state_.showLeft ? leftQuad_ : rightQuad_;
    const float w = static_cast<float>(state_.showLeft ? leftWeight_ : rightWeight_);
    if (shown) {
        glColor4f(w, w, w, 1.0f);
        shown->DrawIfVisible(quad.x0, quad.y0, quad.x1, quad.y1);
    }
    PopFrame();
}

QFXEffect* QFXEffectFaderLatch::Clone() {
    return FinishClone(new QFXEffectFaderLatch(id_, name_, className_, threshold_));
}
