/*
 * Reuses the tile drawing for both tiling and enlarging, with Tiles choosing a count from the
 * value. DrawQuad binds the input, draws through QFXEffectTile::DrawTiled, then unbinds.
 */
#include "effects/QFXEffectZoomTile.h"

#include "effects/QFXEffectTile.h"
#include "platform/GlobalGLMutex.h"

QFXEffectZoomTile::QFXEffectZoomTile(EffectId id, const std::u16string& name,
                                     const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType) {
    defaultValue_ = currentValue_ = kDefaultValue;
    valueSmoother_.SetCurrent(kDefaultValue);
    valueSmoother_.SetTarget(kDefaultValue);
}

QFXEffectZoomTile::~QFXEffectZoomTile() = default;

float QFXEffectZoomTile::Tiles(double value) {
    // Both halves give 1 at 0.5, so the count changes continuously. Above 0.5 the count drops
    // below 1, which narrows the texture range: 0.75 gives 0.6, about 1.67x, and 1 gives 0.2,
    // which is fivefold.
    if (value <= 0.5) return static_cast<float>(20.0 * (0.5 - value) + 1.0);
    return static_cast<float>(1.6 * (1.0 - value) + 0.2);
}

void QFXEffectZoomTile::Render(const TexturePair* input, float, bool visible, float aspect, float,
                               float sourceAspect) {
    RenderFixedPass(input, visible, aspect, sourceAspect, false);
}

QFXEffect* QFXEffectZoomTile::Clone() {
    QFXEffect* copy = new QFXEffectZoomTile(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}

void QFXEffectZoomTile::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    // A count below 1 samples less than the whole picture, and that is how this same call
    // enlarges.
    QFXEffectTile::DrawTiled(x0, y0, x1, y1, Tiles(currentValue_));
    UnbindFirstTexture();
}
