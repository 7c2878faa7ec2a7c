#pragma once

#include "effects/QFXEffect.h"

// Tiles below the middle of the value range (11 copies at 0 down to 1 at 0.5) and enlarges
// above it (up to fivefold at 1), both through the tiled texture range.
// Threads: render thread only. Locks: as QFXEffect (the GL lock, then lock_).
class QFXEffectZoomTile : public QFXEffect {
public:
    static constexpr double kDefaultValue = 0.5;

    QFXEffectZoomTile(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectZoomTile() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    static float Tiles(double value);
};
