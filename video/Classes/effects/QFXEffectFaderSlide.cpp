/*
 * Slides one picture out and the other in as the cross-fader travels. MoveQuads shifts copies of
 * both fitted quads by the position. The left picture is drawn whole and the right one through a
 * clip plane, and a missing source leaves a black rectangle in its place.
 */
#include "effects/QFXEffectFaderSlide.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

namespace {

void DrawMoved(QFXEffect* source, double weight, const QFXEffectFader::Quad& q) {
    if (source) {
        const float w = static_cast<float>(weight);
        glColor4f(w, w, w, 1.0f);
        source->DrawIfVisible(q.x0, q.y0, q.x1, q.y1);
        return;
    }
    const GLfloat vertices[] = {q.x0, q.y0, q.x1, q.y0, q.x0, q.y1, q.x1, q.y1};
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

QFXEffectFaderSlide::QFXEffectFaderSlide(EffectId id, const std::u16string& name,
                                         const std::u16string& className, int orientation)
    : QFXEffectFader(id, name, className), orientation_(orientation) {}

QFXEffectFaderSlide::~QFXEffectFaderSlide() = default;

QFXEffect* QFXEffectFaderSlide::Clone() {
    return new QFXEffectFaderSlide(id_, name_, className_, orientation_);
}

void QFXEffectFaderSlide::MoveQuads(int orientation, double p, Quad& left, Quad& right) {
    const float in = static_cast<float>(p);
    // Example with orientation 1, unit quads and p = 0.25: left moves to x 0.25 .. 1.25 and right
    // to -0.75 .. 0.25. Any orientation other than 1 slides along y, left toward lower y and right
    // in from higher y.
    const float out = static_cast<float>(1.0 - p);
    if (orientation == 1) {
        left.x0 += in;
        left.x1 += in;
        right.x0 -= out;
        right.x1 -= out;
    } else {
        left.y0 -= in;
        left.y1 -= in;
        right.y0 += out;
        right.y1 += out;
    }
}

void QFXEffectFaderSlide::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                         float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // These are copies, so the stored quads stay where they are from frame to frame.
    Quad left = leftQuad_;
    Quad right = rightQuad_;
    UpdateLevels();
    const double p = GetPosition(false);
    MoveQuads(orientation_, p, left, right);

    PushFrame(x0, y0, x1, y1);
    DrawMoved(leftSource_, leftWeight_, left);
    // Orientation 1 keeps x >= -p and any other keeps y >= 1 - p, in the coordinates PushFrame
    // sets.
    const GLdouble plane[4] = {orientation_ == 1 ? 1.0 : 0.0, orientation_ == 1 ? 0.0 : 1.0, 0.0,
                               orientation_ == 1 ? p : -(1.0 - p)};
    glClipPlane(GL_CLIP_PLANE0, plane);
    glEnable(GL_CLIP_PLANE0);
    DrawMoved(rightSource_, rightWeight_, right);
    glDisable(GL_CLIP_PLANE0);
    PopFrame();
}
