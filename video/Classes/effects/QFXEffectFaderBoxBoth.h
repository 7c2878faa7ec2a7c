#pragma once

#include "effects/QFXEffectFader.h"

// The cube of the box transition, turned about the frame's y axis on the way from the left end
// of the cross-fader and about its x axis on the way back from the right end.
// Threads: render thread only. Locks: the GL lock, then lock_ (also guards the turn direction).
class QFXEffectFaderBoxBoth : public QFXEffectFader {
public:
    QFXEffectFaderBoxBoth(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectFaderBoxBoth() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // Records v; the direction turns false above 0.99 and true again below 0.01.
    void UpdateTurnDirection(double v);
    bool GetTurnDirection() const { return turnDirection_; }

private:
    bool turnDirection_ = true;
};
