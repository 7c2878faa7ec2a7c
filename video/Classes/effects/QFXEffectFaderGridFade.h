#pragma once

#include "effects/QFXEffectFaderGridSequencer.h"

// The fading grid: three acts over the cross-fader's travel on a 3 x 3 sequencer grid. The left
// picture breaks up cell by cell into small copies over black, the copies change cell by cell
// to the right picture, then they fade away cell by cell over the full right picture. With the
// fade flag each cell crosses over smoothly, without it at once.
// Threads: render thread only; locks as QFXEffectFaderGridSequencer.
class QFXEffectFaderGridFade : public QFXEffectFaderGridSequencer {
public:
    static constexpr double kFirstLimit = 0.33;
    // The limits as the acts have always used them: 1 - 0.33 and one below the double of 0.34.
    static constexpr double kSecondLimit = 0.6699999999999999;
    static constexpr double kMiddleLength = 0.33999999999999997;

    // Act (0, 1, 2), progress q in the act, the count v, its whole part c and fraction f (0
    // without the fade flag).
    struct Counts {
        int phase;
        float q;
        double v;
        int c;
        double f;
    };

    // The size argument is not used: the grid is always 3 x 3.
    QFXEffectFaderGridFade(EffectId id, const std::u16string& name, const std::u16string& className,
                           int size, bool fade);
    ~QFXEffectFaderGridFade() override;

    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;
    QFXEffect* Clone() override;

    bool Fades() const { return fade_; }

    // The counts at position p for edge width e. Pure.
    static Counts CountsAt(double p, double e, bool fade);

private:
    bool fade_;
};
