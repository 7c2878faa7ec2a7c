#pragma once

#include "effects/QFXEffectFader.h"

// Two cards that move past each other, each turned about its own right-hand edge and followed
// by a fading mirror image beneath it; the card nearer its own end of the cross-fader is drawn
// last, in front (no depth test).
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXEffectFaderSwap : public QFXEffectFader {
public:
    QFXEffectFaderSwap(EffectId id, const std::u16string& name, const std::u16string& className,
                       int kind);
    ~QFXEffectFaderSwap() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // One card and its mirror image: brightness factor s times weight w, shifted by dx, moved
    // to depth dz, turned by angle degrees about its edge x = 1. Nothing without a source.
    void DrawCard(QFXEffect* source, double s, double w, float dx, float dz, float angle,
                  const Quad& quad);

    int GetKind() const { return kind_; }

private:
    int kind_;  // kept for the catalogue; the drawing does not use it
    float mirrorAlpha_ = 0.6f;
    float mirrorBrightness_ = 0.4f;
    float cardTurn_ = 30.0f;
    float depthFactor_ = -1.0f;
    float slideFactor_ = 1.0f;
    float mirrorOffset_ = -1.0f;
};
