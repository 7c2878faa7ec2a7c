#pragma once

#include "effects/QFXEffectFader.h"

// The two pictures on two neighbouring faces of a unit cube that turns a quarter turn with the
// cross-fader: about the frame's y axis (orientation 1) or its x axis (orientation 0); any other
// orientation draws nothing. Faces turned away from the camera are culled.
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXEffectFaderBox : public QFXEffectFader {
public:
    QFXEffectFaderBox(EffectId id, const std::u16string& name, const std::u16string& className,
                      int orientation);
    ~QFXEffectFaderBox() override;

    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    int GetOrientation() const { return orientation_; }

    // The cube of `fader` turned to p about one axis, in the current frame (shared with the
    // transition that picks the axis by the cross-fader's travel).
    static void DrawCube(QFXEffectFader& fader, int orientation, double p);

private:
    int orientation_;
};
