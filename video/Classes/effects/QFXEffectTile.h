#pragma once

#include "effects/QFXEffect.h"

// Repeats the input picture in an n x n grid (n = 20v + 1), one whole copy centred where the
// picture was.
// Threads: render thread only. Locks: as QFXEffect (the GL lock, then lock_).
class QFXEffectTile : public QFXEffect {
public:
    static constexpr double kDefaultValue = 0.0;

    QFXEffectTile(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectTile() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    static float Tiles(double value) { return static_cast<float>(20.0 * value + 1.0); }
    // Draws the quad with n copies across each axis of the bound picture (n below 1 enlarges).
    // The picture's wrap modes are put back after the draw: a later pass sampling outside
    // 0-1 (a transition's letterbox) must see the edge, not copies.
    static void DrawTiled(float x0, float y0, float x1, float y1, float n);
};
