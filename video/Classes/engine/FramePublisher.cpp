#include "engine/FramePublisher.h"

FramePublisher::FramePublisher(int instance, int width, int height)
    : m_instance(instance), m_width(width), m_height(height) {}

FramePublisher::~FramePublisher() = default;

void FramePublisher::Publish(QFXEffect*, double t) { m_lastTime = t; }
