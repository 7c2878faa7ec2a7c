#pragma once

#include "effects/QFXEffectFader.h"

// Cuts the frame into 6 x 6 square tiles, each a two-sided card with the left picture on its
// front and the right on its back, and flips them one after another as the cross-fader
// travels. Each tile samples its part of the source's output texture, so the transition needs
// real render targets (the catalogue offers it only with framebuffers).
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXEffectFaderWave : public QFXEffectFader {
public:
    static constexpr int kTiles = 6;

    QFXEffectFaderWave(EffectId id, const std::u16string& name, const std::u16string& className,
                       int orientation);
    ~QFXEffectFaderWave() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // Turn angle in degrees of tile number t (column + 6 x row) at cross-fader p: 180 or more
    // shows the left picture, 0 or less the right.
    static float TileAngle(double p, int t);
    // Row or column of the k-th tile drawn along one axis: outer ones first, inward.
    static int DrawOrder(int u);

    int GetOrientation() const { return orientation_; }

private:
    void DrawTile(QFXEffect* source, double weight, float a, float b, int r, int c, float angle,
                  bool rightPass);

    int orientation_;
};
