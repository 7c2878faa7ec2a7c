#pragma once

#include "effects/QFXEffectFaderLatch.h"

// The latch with fade: cuts like the latch, and the hidden picture shows through at
// (1 - shown level) x its own level as the shown deck's up-fader comes down, except while the
// cross-fader sits at the shown side's end.
// Threads: render thread only; locks as QFXEffectFaderLatch.
class QFXEffectFaderLatchFade : public QFXEffectFaderLatch {
public:
    QFXEffectFaderLatchFade(EffectId id, const std::u16string& name,
                            const std::u16string& className, double threshold);

    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;
    QFXEffect* Clone() override;
};
