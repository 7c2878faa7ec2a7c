#pragma once

#include <vector>

#include "effects/QFXEffect.h"

// Draws the deck's audio spectrum (data key 18, live from the host's block) over the deck's
// picture, one bar per bin, coloured by the main value around the colour wheel.
// Threads: render thread only. Locks: the GL lock, then lock_, which also guards the bins
// pointer, the bin count and the colour. The bins themselves are read without a lock while the
// host writes them: a frame may mix old and new bins.
class QFXEffectSA : public QFXEffect {
public:
    static constexpr EffectId kId = 0x1100006;
    // Bars beyond this many bins are not drawn.
    static constexpr int kMaxBars = 16;

    QFXEffectSA(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectSA() override;

    void SetDataSource(DeckDataStore* store) override;
    // Shows even when the input is not visible.
    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    // The input copied unchanged, then the spectrum over it.
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    // White below 0.1, black above 0.99, else the hue colour of the value.
    virtual void UpdateColor();
    virtual void DrawSpectrum(float x0, float y0, float x1, float y1);

    int GetBinCount() const { return binCount_; }
    const float* GetColor() const { return colour_; }

protected:
    // A copy of the live bins, each non-finite bin read as 0; empty without bins.
    std::vector<float> ReadBins() const;
    // The aspect the drawing divides by: 0, negative or not finite counts as 1.
    float DrawingAspect() const;

    int binCount_ = 0;
    const float* bins_ = nullptr;  // in the host's block, not owned
    float colour_[3] = {1.0f, 1.0f, 1.0f};
};
