#pragma once

#include "effects/QFXEffect.h"

// Enlarges the input picture about its centre, 1x at value 0 to 6x at value 1.
// Threads: render thread only. Locks: as QFXEffect (the GL lock, then lock_).
class QFXEffectZoom : public QFXEffect {
public:
    static constexpr double kDefaultValue = 0.0;

    QFXEffectZoom(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectZoom() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    static float Factor(double value) { return static_cast<float>(1.0 + 5.0 * value); }
};
