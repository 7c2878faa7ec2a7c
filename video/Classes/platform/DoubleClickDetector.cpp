#include "platform/DoubleClickDetector.h"

#include <cstdlib>

DoubleClickDetector::Press DoubleClickDetector::OnPress(int button, int x, int y, int64_t timeMs) {
    const bool pair = m_armed && button == m_button && timeMs - m_time >= 0
                      && timeMs - m_time <= kDoubleClickMs && std::abs(x - m_x) <= kSlopPixels
                      && std::abs(y - m_y) <= kSlopPixels;
    if (pair) {
        m_armed = false;
        return Press::Double;
    }
    m_armed = true;
    m_button = button;
    m_x = x;
    m_y = y;
    m_time = timeMs;
    return Press::Single;
}
