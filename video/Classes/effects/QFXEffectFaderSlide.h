#pragma once

#include "effects/QFXEffectFader.h"

// Pushes the left picture out of the frame while the right one follows it in: along the
// frame's x axis (orientation 1) or its y axis (any other). A missing source is a black quad,
// so the moving boundary stays visible.
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXEffectFaderSlide : public QFXEffectFader {
public:
    QFXEffectFaderSlide(EffectId id, const std::u16string& name, const std::u16string& className,
                        int orientation);
    ~QFXEffectFaderSlide() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // Where the two quads lie at cross-fader p.
    static void MoveQuads(int orientation, double p, Quad& left, Quad& right);

    int GetOrientation() const { return orientation_; }

private:
    int orientation_;
};
