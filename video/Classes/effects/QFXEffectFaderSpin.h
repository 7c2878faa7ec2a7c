#pragma once

#include "effects/QFXEffectFader.h"

// The two pictures back to back on one card that turns half a turn with the cross-fader:
// mode 0 about the frame's x axis, mode 1 about its y axis, mode 2 about y on the way from the
// left end and about x on the way back from the right end. The face turned away is culled.
// Threads: render thread only. Locks: the GL lock, then lock_ (also guards the turn direction).
class QFXEffectFaderSpin : public QFXEffectFader {
public:
    QFXEffectFaderSpin(EffectId id, const std::u16string& name, const std::u16string& className,
                       int mode);
    ~QFXEffectFaderSpin() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // Records v; the direction turns false above 0.99 and true again below 0.01.
    void UpdateTurnDirection(double v);
    bool GetTurnDirection() const { return turnDirection_; }
    int GetMode() const { return mode_; }

private:
    int mode_;
    bool turnDirection_ = true;
};
