/*
 * Helpers that read the current model-view, projection and viewport on each call and project
 * points of the frame's z = 0 plane into the window. CullTurnedAway compares the projected winding
 * of the unit square with GL's counter-clockwise front to choose the face to cull. It returns the
 * earlier cull state, which StopCulling restores, so the two calls pair. WindowBox projects a
 * rectangle's corners, rounds their bounding box to pixels and cuts it to the viewport and to the
 * scissor box.
 */
#include "effects/TransitionView.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace TransitionView {

namespace {

// One snapshot of the GL state that gluProject needs.
struct Matrices {
    GLdouble modelview[16];
    GLdouble projection[16];
    GLint viewport[4];
};

Matrices Current() {
    Matrices m;
    glGetDoublev(GL_MODELVIEW_MATRIX, m.modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, m.projection);
    glGetIntegerv(GL_VIEWPORT, m.viewport);
    return m;
}

// Computes the clip-space w of (x, y, 0) from the column-major matrices; z is 0, so the third
// model-view column drops out. A w of zero, below zero or NaN rejects the point, and a projected
// position that is not finite is rejected as well.
bool Project(const Matrices& m, double x, double y, double out[2]) {
    // A point behind the eye has no window position worth using.
    double w = 0.0;
    for (int k = 0; k < 4; ++k) {
        double eye = m.modelview[k] * x + m.modelview[4 + k] * y + m.modelview[12 + k];
        w += m.projection[4 * k + 3] * eye;
    }
    if (!(w > 0.0)) return false;
    double z;
    return gluProject(x, y, 0.0, m.modelview, m.projection, m.viewport, &out[0], &out[1], &z) ==
               GL_TRUE &&
           std::isfinite(out[0]) && std::isfinite(out[1]);
}

}  // namespace

CullState CullTurnedAway() {
    CullState state{glIsEnabled(GL_CULL_FACE) == GL_TRUE, GL_BACK};
    GLint face = GL_BACK;
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    state.cullFace = face;

    // The frame's front is wound counter-clockwise seen from +z; where the view shows it
    // clockwise, GL takes it for a back face, so the other face is culled.
    const Matrices m = Current();
    double o[2], ex[2], ey[2];
    GLenum cull = GL_BACK;
    // With an identity view, (1,0) projects to the right of (0,0) and (0,1) above it, so the cross
    // product is positive and GL_BACK stays. A view mirrored in x flips the sign, and GL_FRONT is
    // culled. When any corner fails to project, back faces are culled.
    if (Project(m, 0, 0, o) && Project(m, 1, 0, ex) && Project(m, 0, 1, ey)) {
        const double cross = (ex[0] - o[0]) * (ey[1] - o[1]) - (ex[1] - o[1]) * (ey[0] - o[0]);
        if (cross < 0.0) cull = GL_FRONT;
    }
    glCullFace(cull);
    glEnable(GL_CULL_FACE);
    return state;
}

// Culling is disabled again only if it was off before CullTurnedAway.
void StopCulling(const CullState& state) {
    glCullFace(static_cast<GLenum>(state.cullFace));
    if (!state.wasEnabled) glDisable(GL_CULL_FACE);
}

bool WindowBox(float fx0, float fy0, float fx1, float fy1, int box[4]) {
    const Matrices m = Current();
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    const float corners[4][2] = {{fx0, fy0}, {fx1, fy0}, {fx0, fy1}, {fx1, fy1}};
    for (const auto& c : corners) {
        double w[2];
        if (!Project(m, c[0], c[1], w)) return false;
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], w[k]);
            hi[k] = std::max(hi[k], w[k]);
        }
    }
    // Whole pixels whose centres the box covers, as (int)(value + 0.5) rounds.
    long x0 = std::lround(std::floor(lo[0] + 0.5)), x1 = std::lround(std::floor(hi[0] + 0.5));
    long y0 = std::lround(std::floor(lo[1] + 0.5)), y1 = std::lround(std::floor(hi[1] + 0.5));
    // The cut to the viewport always applies; the cut to the scissor box applies only while the
    // scissor test is on.
    auto cut = [&](long bx, long by, long bw, long bh) {
        x0 = std::max(x0, bx);
        y0 = std::max(y0, by);
        x1 = std::min(x1, bx + bw);
        y1 = std::min(y1, by + bh);
    };
    cut(m.viewport[0], m.viewport[1], m.viewport[2], m.viewport[3]);
    if (glIsEnabled(GL_SCISSOR_TEST)) {
        GLint s[4];
        glGetIntegerv(GL_SCISSOR_BOX, s);
        cut(s[0], s[1], s[2], s[3]);
    }
    // When the cuts leave the box empty or inverted, the result is false and box is left
    // untouched.
    if (x1 <= x0 || y1 <= y0) return false;
    box[0] = static_cast<int>(x0);
    box[1] = static_cast<int>(y0);
    box[2] = static_cast<int>(x1 - x0);
    box[3] = static_cast<int>(y1 - y0);
    return true;
}

// Hysteresis between the two ends. With direction true, v must pass 0.99 to switch to false; with
// direction false, v must drop below 0.01 to switch back. For v = 0.5 either direction is kept.
bool NextTurnDirection(bool direction, double v) {
    if (direction && v > 0.99) return false;
    if (!direction && v < 0.01) return true;
    return direction;
}

// The weight becomes the grey level of the current colour, with alpha 1. A null source draws
// nothing and leaves the colour unchanged.
void DrawSide(QFXEffect* source, double weight, const QFXEffectFader::Quad& quad) {
    if (!source) return;
    const float w = static_cast<float>(weight);
    glColor4f(w, w, w, 1.0f);
    source->DrawIfVisible(quad.x0, quad.y0, quad.x1, quad.y1);
}

}  // namespace TransitionView
