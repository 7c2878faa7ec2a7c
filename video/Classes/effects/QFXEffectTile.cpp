/*
 * Tiles the bound input across the quad by widening its texture range and using repeat wrapping.
 * DrawQuad binds the input, draws through DrawTiled with the tile count taken from the value, then
 * unbinds.
 */
#include "effects/QFXEffectTile.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

QFXEffectTile::QFXEffectTile(EffectId id, const std::u16string& name,
                             const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType) {
    // Starting at the default of 0 gives one copy, which is the plain picture.
    defaultValue_ = currentValue_ = kDefaultValue;
}

QFXEffectTile::~QFXEffectTile() = default;

void QFXEffectTile::Render(const TexturePair* input, float, bool visible, float aspect, float,
                           float sourceAspect) {
    RenderFixedPass(input, visible, aspect, sourceAspect, false);
}

QFXEffect* QFXEffectTile::Clone() {
    QFXEffect* copy = new QFXEffectTile(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}

void QFXEffectTile::DrawTiled(float x0, float y0, float x1, float y1, float n) {
    GLint wrapS = GL_CLAMP_TO_EDGE, wrapT = GL_CLAMP_TO_EDGE;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The range from -a to 1 + a is n wide, with the 0-1 copy in the middle: a value of 0.25 gives
    // n = 6 and a = 2.5, so the range runs from -2.5 to 3.5.
    const float a = (n - 1.0f) / 2.0f;
    DrawMappedQuad(x0, y0, x1, y1, -a, 1.0f + a, -a, 1.0f + a);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
}

void QFXEffectTile::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    DrawTiled(x0, y0, x1, y1, Tiles(currentValue_));
    UnbindFirstTexture();
}
