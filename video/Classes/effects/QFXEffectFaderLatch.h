#pragma once

#include "effects/QFXEffectFader.h"

// The latch: a hard cut between the two pictures, triggered by the cross-fader leaving the end
// of the shown side (threshold 0.005) or crossing the middle (threshold 0.5). The side lives in
// the instance and follows the cross-fader only while the transition is drawn.
// Threads: render thread only. Locks: as QFXEffectFader; lock_ also guards the latch state.
class QFXEffectFaderLatch : public QFXEffectFader {
public:
    struct State {
        bool showLeft = true;
        bool armed = true;
    };

    QFXEffectFaderLatch(EffectId id, const std::u16string& name, const std::u16string& className,
                        double threshold);

    // Stores the value and takes the latch step.
    void SetValue(double value) override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;
    QFXEffect* Clone() override;

    double Threshold() const { return threshold_; }
    State GetState() const { return state_; }

    // One latch step at value v with threshold t. Pure.
    static void Step(State& state, double v, double t);

protected:
    // SetValue with the position, then the weights from the levels.
    void FollowPosition();

    double threshold_;
    State state_;
};
