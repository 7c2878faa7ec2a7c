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
    : m_instance(instance), m_width(width), m_height(height) {}

FramePublisher::~FramePublisher() {
    if (m_frame)
        CommsCloseImageFrame(m_frame);
    if (m_ownChannel != 0)
        CommsReleaseCreatedChannel(m_ownChannel);
}

bool FramePublisher::EnsureOpen() {
    if (m_ownChannel != 0 && m_container)
        return true;
    if (m_ownChannel == 0)
        m_ownChannel = CommsCreateChannel(hostlink::wire::kEngineKind);
    if (m_ownChannel == 0)
        return false;
    m_container = CommsFindContainer(m_ownChannel, hostlink::wire::kPreviewContainer,
                                     static_cast<uint32_t>(m_instance));
    if (!m_container)
        return false;
    m_rateRecord = CommsFindChild(m_ownChannel, m_container, hostlink::wire::kPreviewRateRecord);
    m_aspectRecord = CommsFindChild(m_ownChannel, m_container, hostlink::wire::kPreviewAspectRecord);
    m_frame = CommsOpenImageFrame(m_ownChannel,
                                  CommsFindChild(m_ownChannel, m_container, hostlink::wire::kPreviewFrameRecord));
    if (m_frame && CommsImageFrameBuffer(m_frame, &m_pixels, &m_capacity) != 0) {
        m_pixels = nullptr;
        m_capacity = 0;
    }
    return true;
}

bool FramePublisher::EnsureTarget() {
    if (!m_target) {
        m_target = std::make_unique<RenderTargetFBO>();
        m_target->Create(m_width, false);
    }
    return m_target->IsCreated();
}

bool FramePublisher::Draw(QFXEffect* effect) {
    TexturePair* pair = effect->GetRenderTargets();
    RenderTargetFBO* picture = pair ? pair->Second() : nullptr;
    // An effect with nothing to show (a deck with no clip yet) gives no frame.
    if (!picture || !picture->IsCreated() || !effect->GetVisible() || !m_target->Begin())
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
    m_target->End();
    return true;
}

bool FramePublisher::Publish(QFXEffect* effect, double t) {
    if (!effect)
        return false;
    MutexLock gl(*GlobalGLMutex());
    if (!EnsureTarget())
        return false;
    const bool drawn = Draw(effect);
    bool ok = false;
    EnsureOpen();
    // Setting the size moves the frame's counter: only a picture drawn and read back counts.
    if (drawn && m_frame && m_pixels && m_capacity > 0 && m_target->Size() > 0) {
        ok = m_target->ReadPixels(m_pixels, m_capacity);
        if (ok) {
            const uint32_t edge = static_cast<uint32_t>(m_target->Size());
            CommsSetImageFrameSize(m_frame, edge, edge, kBytesPerPixel);
        }
    }
    if (m_aspectRecord) {
        const double aspect = effect->GetAspect();
        if (std::isfinite(aspect) && aspect > 0.0)
            CommsSetDouble(m_ownChannel, m_aspectRecord, aspect);
    }
    if (ok)
        UpdateRate(t);
    return ok;
}

void FramePublisher::UpdateRate(double t) {
    ++m_published;
    // The first counted frame starts the first measuring second.
    if (m_lastReport < 0.0) {
        m_lastReport = t;
        m_frames = 0;
        return;
    }
    ++m_frames;
    const double elapsed = t - m_lastReport;
    if (elapsed > kRateReportSeconds) {
        if (m_rateRecord)
            CommsSetDouble(m_ownChannel, m_rateRecord, m_frames / elapsed);
        m_lastReport = t;
        m_frames = 0;
    }
}
