/*
 * Keeps the monitor rectangles, refresh rates and primary index fixed, and answers overlap and
 * nearest-monitor queries by scanning every entry.
 */
#include "platform/MonitorTable.h"

#include <cstdint>
#include <limits>
#include <utility>

MonitorTable::MonitorTable(std::vector<Entry> entries, int primaryIndex)
    : entries_(std::move(entries)), built_(true) {
    // An out-of-range index, e.g. -1 or 3 with two monitors, becomes 0.
    primary_ = (primaryIndex >= 0 && primaryIndex < Count()) ? primaryIndex : 0;
}

MonitorTable& MonitorTable::Global() {
    static MonitorTable table;
    return table;
}

bool MonitorTable::IntersectsAny(int x, int y, int w, int h) const {
    if (w <= 0 || h <= 0) return false;
    // 64-bit: a far-off position plus a size must not wrap.
    const int64_t right = int64_t{x} + w, bottom = int64_t{y} + h;
    for (const Entry& e : entries_) {
        // Edges are half-open: a window at x 1920 does not touch a monitor whose right is 1920.
        if (x < e.rect.right && e.rect.left < right && y < e.rect.bottom && e.rect.top < bottom)
            return true;
    }
    return false;
}

int MonitorTable::IndexNearest(int x, int y) const {
    int best = primary_;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < Count(); ++i) {
        const MonitorRect& r = entries_[i].rect;
        const int64_t dx =
            x < r.left ? int64_t{r.left} - x : (x >= r.right ? int64_t{x} - (r.right - 1) : 0);
        const int64_t dy =
            y < r.top ? int64_t{r.top} - y : (y >= r.bottom ? int64_t{y} - (r.bottom - 1) : 0);
        const int64_t distance = dx * dx + dy * dy;
        // Strict less keeps the earlier index on a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}
