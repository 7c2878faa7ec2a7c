/*
 * Limits the grid to eight fixed 3 x 3 cell orders. TakePattern copies a table row into order_,
 * NewCellOrder picks a row with the transition's generator, and UpdateZoomCentre reads that row's
 * zoom centre, so pattern_ ties the order and the zoom together.
 */
#include "effects/QFXEffectFaderGridSequencer.h"

const QFXEffectFaderGridSequencer::Pattern QFXEffectFaderGridSequencer::kPatternTable[kPatterns] = {
    {{8, 0, 5, 3, 4, 2, 6, 1, 7}, 0.0, 0.0}, {{6, 3, 0, 7, 4, 1, 8, 5, 2}, 0.0, 0.0},
    {{7, 4, 7, 4, 1, 4, 7, 4, 7}, 0.0, 0.0}, {{2, 5, 8, 1, 4, 7, 0, 3, 6}, 0.0, 0.0},
    {{6, 7, 8, 3, 4, 5, 0, 1, 2}, 0.0, 0.0}, {{2, 1, 0, 5, 4, 3, 8, 7, 6}, 0.0, 0.0},
    {{6, 3, 0, 1, 4, 7, 8, 5, 2}, 0.0, 0.0}, {{2, 1, 0, 3, 4, 5, 8, 7, 6}, 0.0, 0.0},
};

QFXEffectFaderGridSequencer::QFXEffectFaderGridSequencer(EffectId id, const std::u16string& name,
                                                         const std::u16string& className)
    : QFXEffectFaderGrid(id, name, className, 3) {
    // Pattern 0 gives a valid order before any draw picks another.
    TakePattern(0);
}

QFXEffectFaderGridSequencer::~QFXEffectFaderGridSequencer() = default;

void QFXEffectFaderGridSequencer::TakePattern(int index) {
    pattern_ = index;
    order_.assign(std::begin(kPatternTable[index].order), std::end(kPatternTable[index].order));
    n_ = 3;
}

void QFXEffectFaderGridSequencer::NewCellOrder() {
    MutexLock hold(lock_);
    newOrder_ = false;
    // Random(kPatterns) yields an index in 0 .. 7, which is always a row of the table.
    TakePattern(Random(kPatterns));
}

void QFXEffectFaderGridSequencer::UpdateZoomCentre() {
    MutexLock hold(lock_);
    zoomX_ = kPatternTable[pattern_].zoomX;
    zoomY_ = kPatternTable[pattern_].zoomY;
}

QFXEffect* QFXEffectFaderGridSequencer::FinishSequencerClone(QFXEffectFaderGridSequencer* copy) {
    // The index is set first; FinishGridClone then copies the order, the flags, the edge width and
    // the zoom centre.
    copy->pattern_ = pattern_;
    return FinishGridClone(copy);
}

QFXEffect* QFXEffectFaderGridSequencer::Clone() {
    return FinishSequencerClone(new QFXEffectFaderGridSequencer(id_, name_, className_));
}
