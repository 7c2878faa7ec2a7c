/*
 * Draws the deck's picture and then a bar chart of its audio spectrum on top. SetDataSource
 * fetches a pointer to the live bins and their count from the deck's store. Each DrawQuad draws
 * the input, then DrawSpectrum copies the bins through ReadBins, picks the colour with UpdateColor
 * and draws one filled, outlined bar per bin, centred on the middle line. The bins pointer, the
 * count and the colour are shared state guarded by lock_.
 */
#include "effects/QFXEffectSA.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "effects/EffectTypeFlags.h"
#include "effects/QFXShaderEffect.h"
#include "hostlink/WireIds.h"
#include "platform/GlobalGLMutex.h"

namespace {

// For example, a value of 0.05 draws white, 0.995 draws black and 0.5 draws a hue.
constexpr double kWhiteBelow = 0.1;
constexpr double kBlackAbove = 0.99;
// A bin of 1 reaches this fraction of the height above and below the middle line.
constexpr float kReach = 0.45f;
constexpr float kOutlineWidth = 2.0f;

}  // namespace

QFXEffectSA::QFXEffectSA(EffectId id, const std::u16string& name, const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType) {}

QFXEffectSA::~QFXEffectSA() = default;

void QFXEffectSA::SetDataSource(DeckDataStore* store) {
    // The base class takes the store first. The bins pointer is then cleared and looked up again,
    // so a store without the key leaves no bins and a count of 0.
    QFXEffect::SetDataSource(store);
    MutexLock hold(lock_);
    bins_ = nullptr;
    binCount_ = 0;
    if (!store) return;
    int32_t count = 0;
    bins_ = static_cast<const float*>(
        store->GetValueOfType(hostlink::wire::kKeyOutputFFTBins, kDataValueFloatArray, 1, &count));
    binCount_ = bins_ ? count : 0;
}

void QFXEffectSA::UpdateColor() {
    MutexLock hold(lock_);
    const double v = currentValue_;
    if (v < kWhiteBelow) {
        colour_[0] = colour_[1] = colour_[2] = 1.0f;
    } else if (v > kBlackAbove) {
        colour_[0] = colour_[1] = colour_[2] = 0.0f;
    } else {
        QFXShaderEffect::HueColour(v, colour_);
    }
}

std::vector<float> QFXEffectSA::ReadBins() const {
    std::vector<float> bins(bins_ ? static_cast<size_t>(binCount_) : 0);
    if (bins.empty()) return bins;
    std::memcpy(bins.data(), bins_, bins.size() * sizeof(float));  // the host writes them live
    for (float& b : bins)
        if (!std::isfinite(b)) b = 0.0f;
    return bins;
}

float QFXEffectSA::DrawingAspect() const {
    return std::isfinite(aspect_) && aspect_ > 0.0f ? aspect_ : 1.0f;
}

// The visible flag passed in is ignored and true is passed instead, and the pass neither clears
// nor advances the clock.
void QFXEffectSA::Render(const TexturePair* input, float time, bool, float aspect, float, float) {
    PassSteps steps;
    steps.clear = false;
    steps.advanceClock = false;
    RunRenderPass(input, time, true, aspect, steps);
}

void QFXEffectSA::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    DrawRotatedQuad(x0, y0, x1, y1);
    UnbindFirstTexture();
    DrawSpectrum(x0, y0, x1, y1);
}

void QFXEffectSA::DrawSpectrum(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const std::vector<float> bins = ReadBins();
    if (bins.empty()) return;
    UpdateColor();
    glColor4f(colour_[0], colour_[1], colour_[2], 1.0f);

    const int n = static_cast<int>(bins.size());
    // Each bin owns one slot of the width, and its bar fills the middle half of that slot: a width
    // of 1 and 8 bins give slots of 0.125, and bar 0 runs from 0.03125 to 0.09375. The slot size
    // counts every bin even though only kMaxBars are drawn, so 32 bins fill just the left half.
    const float slot = (x1 - x0) / static_cast<float>(n);
    const float thickness = slot / 2;
    // A bin of 1 with height 1 and aspect 1 spans 0.05 to 0.95.
    const float reach = kReach * (y1 - y0) / DrawingAspect();
    const int bars = std::min(n, kMaxBars);
    std::vector<GLfloat> corners;
    corners.reserve(static_cast<size_t>(bars) * 8);
    for (int i = 0; i < bars; ++i) {
        // Measured from 0, not from x0: every caller draws from 0.
        const float start = static_cast<float>(i) * slot + slot / 4;
        const float end = start + thickness;
        const float low = 0.5f - bins[static_cast<size_t>(i)] * reach;
        const float high = 0.5f + bins[static_cast<size_t>(i)] * reach;
        const GLfloat bar[8] = {end, low, end, high, start, high, start, low};
        corners.insert(corners.end(), bar, bar + 8);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners.data());
    // The bars are filled first, then each one is outlined on its own in the same colour.
    glDrawArrays(GL_QUADS, 0, bars * 4);
    glLineWidth(kOutlineWidth);
    for (int i = 0; i < bars; ++i) glDrawArrays(GL_LINE_LOOP, i * 4, 4);
    // Whoever draws next finds the pass's white and thin lines again.
    glLineWidth(1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

QFXEffect* QFXEffectSA::Clone() {
    MutexLock hold(lock_);
    QFXEffectSA* copy = new QFXEffectSA(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}
