#pragma once
// Drawing helpers shared by the coded transitions that move their pictures in depth or cut
// them by window area. They read the current matrices and viewport, so they work the same in
// the transition's own target and when a consumer draws the transition live into a rectangle
// of its own view.
// Threads: render thread only, GL lock held by the caller.

#include "effects/QFXEffectFader.h"

namespace TransitionView {

// Culls the faces turned away from the camera. Which winding faces the camera depends on the
// view: the transition's own camera looks at the frame's front, a consumer's view may look at
// it mirrored, so the culled face is picked from how the frame's unit square is wound in the
// window. Returns what StopCulling needs to put back.
struct CullState {
    bool wasEnabled;
    int cullFace;
};
CullState CullTurnedAway();
void StopCulling(const CullState& state);

// The window box (x, y, width, height; rounded to whole pixels) covered by the rectangle
// (fx0, fy0)-(fx1, fy1) of the current model-view frame, cut to the viewport and, when the
// scissor test is on, to the scissor box. False when nothing of it is left or it cannot be
// projected.
bool WindowBox(float fx0, float fy0, float fx1, float fy1, int box[4]);

// The turn direction of the transitions that turn about one axis on the way from the left end
// and about the other on the way back: false once v passes 0.99, true again below 0.01.
bool NextTurnDirection(bool direction, double v);

// One picture at its weight's brightness, when the source is set (and visible).
void DrawSide(QFXEffect* source, double weight, const QFXEffectFader::Quad& quad);

}  // namespace TransitionView
