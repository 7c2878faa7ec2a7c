#pragma once

#include "effects/QFXEffectFaderGrid.h"

// A 3 x 3 grid whose cell order is one of eight fixed patterns, drawn from the transition's own
// generator at each arrival in an end band. Starts on pattern 0, so a sequencer first drawn in
// the middle of the travel shows a full grid.
// Threads: render thread only; locks as QFXEffectFaderGrid (lock_ also guards the pattern).
class QFXEffectFaderGridSequencer : public QFXEffectFaderGrid {
public:
    static constexpr int kPatterns = 8;
    static constexpr int kCells = 9;
    struct Pattern {
        int order[kCells];
        double zoomX, zoomY;
    };
    static const Pattern kPatternTable[kPatterns];

    QFXEffectFaderGridSequencer(EffectId id, const std::u16string& name,
                                const std::u16string& className);
    ~QFXEffectFaderGridSequencer() override;

    void NewCellOrder() override;
    void UpdateZoomCentre() override;
    QFXEffect* Clone() override;

    int PatternIndex() const { return pattern_; }

protected:
    // A clone's pattern and the grid state.
    QFXEffect* FinishSequencerClone(QFXEffectFaderGridSequencer* copy);
    void TakePattern(int index);

    int pattern_ = 0;
};
