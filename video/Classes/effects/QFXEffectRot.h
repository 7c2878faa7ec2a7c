#pragma once

#include "effects/QFXEffect.h"

// Turns the input picture about its centre by an angle the main value gives; the corners it
// uncovers show the clear colour.
// Threads: render thread only. Locks: as QFXEffect (the GL lock, then lock_).
class QFXEffectRot : public QFXEffect {
public:
    static constexpr double kDefaultValue = 0.5;

    QFXEffectRot(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectRot() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    // Degrees counter-clockwise: 0 near the middle (0.49-0.51), else (1 - v) x 360 - 180.
    static float Angle(double value);
};
