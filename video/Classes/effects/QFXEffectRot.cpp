/*
 * Shows its input frame turned in the plane by an angle taken from the effect's value. Render runs
 * a fixed pass, and DrawQuad binds the input texture and turns about the point (w/2, h/2) before
 * drawing. Clone copies the current value along with the effect.
 */
#include "effects/QFXEffectRot.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

QFXEffectRot::QFXEffectRot(EffectId id, const std::u16string& name, const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType) {
    defaultValue_ = currentValue_ = kDefaultValue;
    valueSmoother_.SetCurrent(kDefaultValue);
    valueSmoother_.SetTarget(kDefaultValue);
}

QFXEffectRot::~QFXEffectRot() = default;

float QFXEffectRot::Angle(double value) {
    // A narrow dead zone around 0.5 snaps to no turn. Otherwise 0 gives 180 degrees, 0.25 gives
    // 90, and 1 gives -180.
    if (value > 0.49 && value < 0.51) return 0.0f;
    return static_cast<float>((1.0 - value) * 360.0 - 180.0);
}

void QFXEffectRot::Render(const TexturePair* input, float, bool visible, float aspect, float,
                          float sourceAspect) {
    RenderFixedPass(input, visible, aspect, sourceAspect, true);
}

QFXEffect* QFXEffectRot::Clone() {
    QFXEffect* copy = new QFXEffectRot(id_, name_, className_);
    // The copy starts at this effect's current value, not at the default.
    copy->SetValue(currentValue_);
    return copy;
}

void QFXEffectRot::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    const float w = x1 - x0, h = y1 - y0;
    glPushMatrix();
    // Shifting to (w/2, h/2), turning and shifting back turns the quad about that point instead of
    // the origin.
    glTranslatef(w / 2, h / 2, 0.0f);
    glRotatef(Angle(currentValue_), 0.0f, 0.0f, 1.0f);
    glTranslatef(-w / 2, -h / 2, 0.0f);
    DrawRotatedQuad(x0, y0, x1, y1);
    glPopMatrix();
    UnbindFirstTexture();
}
