/*
 * Decides from the one stored press whether a new press completes a double click.
 */
#include "platform/DoubleClickDetector.h"

#include <cstdlib>

DoubleClickDetector::Press DoubleClickDetector::OnPress(int button, int x, int y, int64_t timeMs) {
    // A negative difference, from a clock that went back, never pairs. Presses at 1000 and 1500 ms
    // pair, but presses at 1000 and 1501 ms do not.
    const bool pair = armed_ && button == button_ && timeMs - time_ >= 0 &&
                      timeMs - time_ <= kDoubleClickMs && std::abs(x - x_) <= kSlopPixels &&
                      std::abs(y - y_) <= kSlopPixels;
    if (pair) {
        armed_ = false;
        return Press::Double;
    }
    armed_ = true;
    button_ = button;
    x_ = x;
    y_ = y;
    time_ = timeMs;
    return Press::Single;
}
