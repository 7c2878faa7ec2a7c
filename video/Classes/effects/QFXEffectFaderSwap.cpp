/*
 * Draws two cards, each with a fading mirror image, that slide, sink and turn past each other as
 * the cross-fader moves. DrawTransition derives each card's shift, depth and angle from p. It dims
 * the card that is leaving and draws it first, so the other card covers it. DrawCard does all the
 * GL work for one card and draws nothing when the card has no source.
 */
#include "effects/QFXEffectFaderSwap.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

QFXEffectFaderSwap::QFXEffectFaderSwap(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int kind)
    : QFXEffectFader(id, name, className), kind_(kind) {}

QFXEffectFaderSwap::~QFXEffectFaderSwap() = default;

QFXEffect* QFXEffectFaderSwap::Clone() {
    return new QFXEffectFaderSwap(id_, name_, className_, kind_);
}

void QFXEffectFaderSwap::DrawCard(QFXEffect* source, double s, double w, float dx, float dz,
                                  float angle, const Quad& q) {
    if (!source) return;
    // The brightness of the card: its fade factor s times its level weight w.
    const float f = static_cast<float>(s * w);
    const float c = mirrorBrightness_ * f;

    // The mirror image: one unit lower, upside down, bright next to the card, fading out.
    const GLfloat colours[16] = {c, c, c, mirrorAlpha_, c, c, c, mirrorAlpha_, 0, 0, 0, 0, 0,
                                 0, 0, 0};
    // The first two vertices get the dimmed colour and the mirror alpha, and the last two get
    // transparent black, so the mirror fades out away from the card.
    glColorPointer(4, GL_FLOAT, 0, colours);
    glEnableClientState(GL_COLOR_ARRAY);
    glPushMatrix();
    // Shifting by dx + 1, turning and shifting back by -1 turns the card about its edge x = 1. The
    // mirror also sits mirrorOffset_ lower, and its y corners are swapped to turn it upside down.
    glTranslatef(dx + 1.0f, mirrorOffset_, dz);
    glRotatef(angle, 0.0f, 1.0f, 0.0f);
    glTranslatef(-1.0f, 0.0f, 0.0f);
    source->DrawIfVisible(q.x0, q.y1, q.x1, q.y0);
    glDisableClientState(GL_COLOR_ARRAY);
    glPopMatrix();

    glPushMatrix();
    glTranslatef(dx + 1.0f, 0.0f, dz);
    glRotatef(angle, 0.0f, 1.0f, 0.0f);
    glTranslatef(-1.0f, 0.0f, 0.0f);
    // An invisible source gets black for the card itself.
    const float g = source->GetVisible() ? f : 0.0f;
    glColor4f(g, g, g, 1.0f);
    source->DrawIfVisible(q.x0, q.y0, q.x1, q.y1);
    glPopMatrix();
}

void QFXEffectFaderSwap::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                        float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const double p = GetPosition(false);
    currentValue_ = p;
    PushFrame(x0, y0, x1, y1);
    UpdateLevels();

    const float pf = static_cast<float>(p);
    // At p = 0.25 the left card has dx = -0.25, dz = -0.25 and angle 7.5, while the right card has
    // dx = 0.75, dz = -0.75 and angle -22.5.
    const float leftDx = -pf * slideFactor_, leftDz = pf * depthFactor_, leftAngle = pf * cardTurn_;
    const float q = 1.0f - pf;
    const float rightDx = q * slideFactor_, rightDz = q * depthFactor_, rightAngle = -q * cardTurn_;
    // Below the middle, the right card fades in at 2p (0.5 at p = 0.25) and is drawn first, and
    // the full left card goes over it. Above the middle the roles swap.
    if (p < 0.5) {
        DrawCard(rightSource_, 2.0 * p, rightWeight_, rightDx, rightDz, rightAngle, rightQuad_);
        DrawCard(leftSource_, 1.0, leftWeight_, leftDx, leftDz, leftAngle, leftQuad_);
    } else {
        DrawCard(leftSource_, 2.0 * (1.0 - p), leftWeight_, leftDx, leftDz, leftAngle, leftQuad_);
        DrawCard(rightSource_, 1.0, rightWeight_, rightDx, rightDz, rightAngle, rightQuad_);
    }
    PopFrame();
}
