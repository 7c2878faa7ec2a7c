#include "engine/FramePublisher.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>

#include "effects/QFXEffect.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"

namespace {
constexpr uint32_t kBytesPerPixel = 4;
constexpr double kRateReportSeconds = 1.0;
}  // namespace

FramePublisher::FramePublisher(int instance, int width, int height)
    : instance_(instance), width_(width), height_(height) {}

FramePublisher::~FramePublisher() {
    if (frame_) CommsCloseImageFrame(frame_);
    if (ownChannel_ != 0) CommsReleaseCreatedChannel(ownChannel_);
}

bool FramePublisher::EnsureOpen() {
    if (ownChannel_ != 0 && container_) return true;
    if (ownChannel_ == 0) ownChannel_ = CommsCreateChannel(hostlink::wire::kEngineKind);
    if (ownChannel_ == 0) return false;
    container_ = CommsFindContainer(ownChannel_, hostlink::wire::kPreviewContainer,
                                    static_cast<uint32_t>(instance_));
    if (!container_) return false;
    rateRecord_ = CommsFindChild(ownChannel_, container_, hostlink::wire::kPreviewRateRecord);
    aspectRecord_ = CommsFindChild(ownChannel_, container_, hostlink::wire::kPreviewAspectRecord);
    frame_ = CommsOpenImageFrame(
        ownChannel_, CommsFindChild(ownChannel_, container_, hostlink::wire::kPreviewFrameRecord));
    if (frame_ && CommsImageFrameBuffer(frame_, &pixels_, &capacity_) != 0) {
        pixels_ = nullptr;
        capacity_ = 0;
    }
    return true;
}

bool FramePublisher::EnsureTarget() {
    if (!target_) {
        target_ = std::make_unique<RenderTargetFBO>();
        target_->Create(width_, false);
    }
    return target_->IsCreated();
}

bool FramePublisher::Draw(QFXEffect* effect) {
    TexturePair* pair = effect->GetRenderTargets();
    RenderTargetFBO* picture = pair ? pair->Second() : nullptr;
    // An effect with nothing to show (a deck with no clip yet) gives no frame.
    if (!picture || !picture->IsCreated() || !effect->GetVisible() || !target_->Begin())
        return false;
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_BLEND);
    picture->BindTexture();
    // Targets hold pictures a quarter turn round: picture point (x, y) lies at texture
    // (y, 1 - x). Corner (x, y) here shows picture point (x, 1 - y), so the read-back, which
    // starts at the bottom row, starts with the picture's top.
    const GLfloat vertices[] = {0, 0, 1, 0, 0, 1, 1, 1};
    const GLfloat texCoords[] = {1, 1, 1, 0, 0, 1, 0, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    picture->UnbindTexture();
    target_->End();
    return true;
}

bool FramePublisher::Publish(QFXEffect* effect, double t) {
    if (!effect) return false;
    MutexLock gl(*GlobalGLMutex());
    if (!EnsureTarget()) return false;
    const bool drawn = Draw(effect);
    bool ok = false;
    EnsureOpen();
    // Setting the size moves the frame's counter: only a picture drawn and read back counts.
    if (drawn && frame_ && pixels_ && capacity_ > 0 && target_->Size() > 0) {
        ok = target_->ReadPixels(pixels_, capacity_);
        if (ok) {
            const uint32_t edge = static_cast<uint32_t>(target_->Size());
            CommsSetImageFrameSize(frame_, edge, edge, kBytesPerPixel);
        }
    }
    if (aspectRecord_) {
        const double aspect = effect->GetAspect();
        if (std::isfinite(aspect) && aspect > 0.0)
            CommsSetDouble(ownChannel_, aspectRecord_, aspect);
    }
    if (ok) UpdateRate(t);
    return ok;
}

void FramePublisher::UpdateRate(double t) {
    ++published_;
    // The first counted frame starts the first measuring second.
    if (lastReport_ < 0.0) {
        lastReport_ = t;
        frames_ = 0;
        return;
    }
    ++frames_;
    const double elapsed = t - lastReport_;
    if (elapsed > kRateReportSeconds) {
        if (rateRecord_) CommsSetDouble(ownChannel_, rateRecord_, frames_ / elapsed);
        lastReport_ = t;
        frames_ = 0;
    }
}
