#pragma once

#include "effects/QFXEffectSA.h"

// The deck's audio spectrum as a smooth curve through the bins (a Catmull-Rom spline).
// Threads and locks: as QFXEffectSA.
class QFXEffectSALine : public QFXEffectSA {
public:
    static constexpr EffectId kId = 0x1100007;
    // Vertices of the curve.
    static constexpr int kCurvePoints = 255;

    QFXEffectSALine(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectSALine() override;

    QFXEffect* Clone() override;
    void DrawSpectrum(float x0, float y0, float x1, float y1) override;

    // The spline through the bins (evenly spaced) at u, 0 <= u < 1. One bin gives a flat
    // curve at its level; no bins give 0.
    static float SampleBins(const float* bins, int count, float u);
};
