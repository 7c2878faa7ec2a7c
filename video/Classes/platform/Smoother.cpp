#include "platform/Smoother.h"

#include <algorithm>
#include <cmath>

void Smoother::SetTarget(double target) {
    if (std::isfinite(target))
        m_target = target;
}

double Smoother::Update() {
    if (!std::isfinite(m_current)) {
        // A NaN would otherwise stick for good: every blend with it is NaN again.
        m_current = m_target;
    } else if (m_target != m_current) {
        const double x = std::min(std::fabs(m_target - m_current) * m_rate, 1.0);
        if (x > m_step)
            m_step = x;
        else if (m_step > m_minStep)
            m_step = (m_step - m_minStep) * m_damping + m_minStep;
        else
            m_step = m_minStep;
        m_current = m_step * m_target + (1.0 - m_step) * m_current;
    }
    if (m_current < kSnap)
        m_current = 0.0;
    if (m_current > 1.0 - kSnap)
        m_current = 1.0;
    return m_current;
}
