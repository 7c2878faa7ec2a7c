/*
 * Draws the latch's shown picture. Once the fader has left the shown side's end, it first lays the
 * hidden picture at (1 - w) x h with blending off, then adds the shown picture at w, so the frame
 * is shown x w + hidden x (1 - w) x h.
 */
#include "effects/QFXEffectFaderLatchFade.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

QFXEffectFaderLatchFade::QFXEffectFaderLatchFade(EffectId id, const std::u16string& name,
                                                 const std::u16string& className, double threshold)
    : QFXEffectFaderLatch(id, name, className, threshold) {}

void QFXEffectFaderLatchFade::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                             float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    FollowPosition();
    PushFrame(x0, y0, x1, y1);
    // The first picture drawn replaces what lies beneath; when the hidden one is skipped, the
    // shown one is drawn opaque.
    glDisable(GL_BLEND);
    const double v = currentValue_;
    const bool left = state_.showLeft;
    QFXEffect* shown = left ? leftSource_ : rightSource_;
    QFXEffect* hidden = left ? rightSource_ : leftSource_;
    const Quad& shownQuad = left ? leftQuad_ : rightQuad_;
    const Quad& hiddenQuad = left ? rightQuad_ : leftQuad_;
    const double shownLevel = left ? leftWeight_ : rightWeight_;
    const double hiddenLevel = left ? rightWeight_ : leftWeight_;
    // With the left side shown this is true above t; with the right side shown it is true below 1
    // - t.
    const bool awayFromEnd = left ? v > threshold_ : v < 1.0 - threshold_;
    if (awayFromEnd && hidden) {
        // Example: a shown weight of 0.75 and a hidden weight of 1 draw the hidden picture at
        // 0.25, then the shown one adds 0.75 of itself.
        const float c = static_cast<float>((1.0 - shownLevel) * hiddenLevel);
        glColor4f(c, c, c, 1.0f);
        hidden->DrawIfVisible(hiddenQuad.x0, hiddenQuad.y0, hiddenQuad.x1, hiddenQuad.y1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
    }
    if (shown) {
        const float w = static_cast<float>(shownLevel);
        glColor4f(w, w, w, 1.0f);
        shown->DrawIfVisible(shownQuad.x0, shownQuad.y0, shownQuad.x1, shownQuad.y1);
    }
    glDisable(GL_BLEND);
    // The additive pass must not outlive this draw: the standing function is the alpha blend.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    PopFrame();
}

QFXEffect* QFXEffectFaderLatchFade::Clone() {
    return FinishClone(new QFXEffectFaderLatchFade(id_, name_, className_, threshold_));
}
