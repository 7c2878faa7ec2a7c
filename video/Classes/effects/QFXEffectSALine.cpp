#include "effects/QFXEffectSALine.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "platform/GlobalGLMutex.h"

namespace {

constexpr float kAlpha = 0.8f;
constexpr float kLineWidth = 5.0f;
// The curve spans this fraction of the width, and a bin of 1 this fraction of the height.
constexpr float kSpan = 0.9f;
constexpr float kBottom = 0.45f;  // below the middle line, for a bin of 0

}  // namespace

QFXEffectSALine::QFXEffectSALine(EffectId id, const std::u16string& name,
                                 const std::u16string& className)
    : QFXEffectSA(id, name, className) {}

QFXEffectSALine::~QFXEffectSALine() = default;

float QFXEffectSALine::SampleBins(const float* bins, int count, float u) {
    if (count <= 0) return 0.0f;
    // The spline needs two points: a single bin is a flat line.
    if (count == 1) return bins[0];
    const float position = u * static_cast<float>(count - 1);
    int k = static_cast<int>(std::floor(position));
    if (k < 0) k = 0;
    if (k > count - 2) k = count - 2;
    const float f = position - static_cast<float>(k);
    const float p1 = bins[k];
    const float p2 = bins[k + 1];
    const float p0 = k == 0 ? p1 : bins[k - 1];
    const float p3 = k + 2 == count ? p2 : bins[k + 2];
    return 0.5f * (2 * p1 + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                   (-p0 + 3 * p1 - 3 * p2 + p3) * f * f * f);
}

void QFXEffectSALine::DrawSpectrum(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const std::vector<float> bins = ReadBins();
    if (bins.empty()) return;
    UpdateColor();
    glColor4f(colour_[0], colour_[1], colour_[2], kAlpha);
    glLineWidth(kLineWidth);

    const int n = static_cast<int>(bins.size());
    const float w = x1 - x0;
    const float h = (y1 - y0) / DrawingAspect();
    std::vector<GLfloat> points;
    points.reserve(kCurvePoints * 2);
    for (int j = 0; j < kCurvePoints; ++j) {
        const float u = 2.0f * static_cast<float>(j) / 510.0f;
        const float level = SampleBins(bins.data(), n, u);
        points.push_back(u * kSpan * w + w / (2.0f * static_cast<float>(n)));
        points.push_back(0.5f - kBottom * h + level * kSpan * h);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, points.data());
    glDrawArrays(GL_LINE_STRIP, 0, kCurvePoints);
    // Whoever draws next finds the pass's white and thin lines again.
    glLineWidth(1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

QFXEffect* QFXEffectSALine::Clone() {
    MutexLock hold(lock_);
    QFXEffectSALine* copy = new QFXEffectSALine(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}
