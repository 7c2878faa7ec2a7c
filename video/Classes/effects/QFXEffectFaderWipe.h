#pragma once

#include "effects/QFXEffectFader.h"

// Leaves both pictures in place and uncovers the right one in a band that grows with the
// cross-fader: the frame's strip 0 <= x <= p (orientation 1) or 1 - p <= y <= 1 (any other).
// The band is cut by window area (scissor), clipped to the rectangle the transition is drawn
// into, so a live drawing leaves the rest of the view alone.
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXEffectFaderWipe : public QFXEffectFader {
public:
    QFXEffectFaderWipe(EffectId id, const std::u16string& name, const std::u16string& className,
                       int orientation);
    ~QFXEffectFaderWipe() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    int GetOrientation() const { return orientation_; }

private:
    int orientation_;
};
