/*
 * Enlarges the input by drawing its quad under a scale. DrawQuad binds the input, scales by the
 * value's Factor about the point (w/2, h/2), draws and then unbinds.
 */
#include "effects/QFXEffectZoom.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

QFXEffectZoom::QFXEffectZoom(EffectId id, const std::u16string& name,
                             const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType) {
    defaultValue_ = currentValue_ = kDefaultValue;
}

QFXEffectZoom::~QFXEffectZoom() = default;

void QFXEffectZoom::Render(const TexturePair* input, float, bool visible, float aspect, float,
                           float sourceAspect) {
    // The enlarged picture covers the whole target: no clear.
    RenderFixedPass(input, visible, aspect, sourceAspect, false);
}

QFXEffect* QFXEffectZoom::Clone() {
    QFXEffect* copy = new QFXEffectZoom(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}

void QFXEffectZoom::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    // A value of 0.4 gives z = 3. The translate, scale and translate-back sequence keeps (w/2,
    // h/2) fixed while every other point moves three times as far from it.
    const float w = x1 - x0, h = y1 - y0, z = Factor(currentValue_);
    glPushMatrix();
    glTranslatef(w / 2, h / 2, 0.0f);
    glScalef(z, z, 1.0f);
    glTranslatef(-w / 2, -h / 2, 0.0f);
    DrawRotatedQuad(x0, y0, x1, y1);
    glPopMatrix();
    UnbindFirstTexture();
}
