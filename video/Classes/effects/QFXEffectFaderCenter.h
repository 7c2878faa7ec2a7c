#pragma once

#include "effects/QFXEffectFader.h"

// The centre crossfade: the outgoing picture holds over the first quarter of the cross-fader's
// travel, the two cross over in the middle half, the incoming one holds over the last quarter.
// Draws like the plain crossfade with its own weights.
// Threads: render thread only; locks as QFXEffectFader.
class QFXEffectFaderCenter : public QFXEffectFader {
public:
    QFXEffectFaderCenter(EffectId id, const std::u16string& name, const std::u16string& className);

    void ComputeWeights() override;
    QFXEffect* Clone() override;

    // The weights for levels L and R at position p; an invisible picture leaves the other at
    // its level. Pure: callable from any thread.
    static void Weights(double L, double R, double p, bool leftVisible, bool rightVisible,
                        double& leftWeight, double& rightWeight);
};
