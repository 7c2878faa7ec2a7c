#pragma once
// A unit's square preview in the engine's block: preview container 256 of the unit's instance
// with its image frame 257. Made by UnitGraph::AddPreview only when the container was laid out.
// The picture itself is not drawn yet: Publish keeps the time of the last frame only, and the
// frame record stays empty until the preview drawing lands.
// Threads: made on the main thread during the build; Publish on the render thread.

class QFXEffect;

class FramePublisher {
public:
    FramePublisher(int instance, int width, int height);
    virtual ~FramePublisher();
    FramePublisher(const FramePublisher&) = delete;
    FramePublisher& operator=(const FramePublisher&) = delete;

    virtual void Publish(QFXEffect* effect, double t);

    int Instance() const { return m_instance; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    double LastPublishTime() const { return m_lastTime; }

private:
    const int m_instance;
    const int m_width;
    const int m_height;
    double m_lastTime = -1.0;
};
