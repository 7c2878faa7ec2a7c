#pragma once
// A unit's square preview in the engine's block: kPreviewContainer of the unit's instance.
// Every frame the unit's output picture is drawn into a square target of the preview's edge and
// read back straight into the image frame kPreviewFrameRecord, rows from the picture's top
// down; kPreviewRateRecord carries the preview's frames per second and kPreviewAspectRecord the
// output picture's aspect. A frame counts (its size
// set, which moves the frame's counter) only once it has been drawn and read back, so the host
// never takes a stale picture for a new one.
// Made by UnitGraph::AddPreview only when the container was laid out.
// Threads: made on the main thread during the build; Publish (and the target, the records and
// the counters it keeps) on the render thread only; deleted with its unit.

#include <cstddef>
#include <cstdint>
#include <memory>

class QFXEffect;
class RenderTargetFBO;

class FramePublisher {
public:
    FramePublisher(int instance, int width, int height);
    virtual ~FramePublisher();
    FramePublisher(const FramePublisher&) = delete;
    FramePublisher& operator=(const FramePublisher&) = delete;

    // One preview frame of the effect's output picture; true when pixels were read back.
    virtual bool Publish(QFXEffect* effect, double t);
    // Finds the container and opens its records; true once both are there.
    bool EnsureOpen();
    // Makes the square target at the first publish; true when it exists.
    bool EnsureTarget();

    int Instance() const { return instance_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Frames counted since the publisher was made.
    uint64_t FramesPublished() const { return published_; }

private:
    // Draws the effect's finished picture upside down into the target, so that the read-back
    // starts with the picture's top row. False when there is no picture or the target will
    // not begin.
    bool Draw(QFXEffect* effect);
    void UpdateRate(double t);

    int ownChannel_ = 0;
    uint32_t* container_ = nullptr;
    uint32_t* rateRecord_ = nullptr;
    uint32_t* aspectRecord_ = nullptr;
    uint32_t* frame_ = nullptr;
    const int instance_;
    uint8_t* pixels_ = nullptr;
    uint32_t capacity_ = 0;
    const int width_;
    const int height_;
    double lastReport_ = -1.0;  // no frame counted yet
    int frames_ = 0;
    uint64_t published_ = 0;
    std::unique_ptr<RenderTargetFBO> target_;
};
