/*
 * Draws the box transition with the levels as weights. The left and right pictures sit on two
 * neighbouring faces of a unit cube, which DrawCube turns by up to a quarter turn as the
 * cross-fader travels, culling the faces turned away from the camera. DrawCube is static so that
 * the both-ways box can reuse it with an axis of its own.
 */
#include "effects/QFXEffectFaderBox.h"

#include <GL/glew.h>

#include "effects/TransitionView.h"
#include "platform/GlobalGLMutex.h"

QFXEffectFaderBox::QFXEffectFaderBox(EffectId id, const std::u16string& name,
                                     const std::u16string& className, int orientation)
    : QFXEffectFader(id, name, className), orientation_(orientation) {}

QFXEffectFaderBox::~QFXEffectFaderBox() = default;

QFXEffect* QFXEffectFaderBox::Clone() {
    // The copy gets the id, the names and the orientation.
    return new QFXEffectFaderBox(id_, name_, className_, orientation_);
}

void QFXEffectFaderBox::DrawCube(QFXEffectFader& fader, int orientation, double p) {
    const float turn = static_cast<float>(p);
    glPushMatrix();
    if (orientation == 1) {
        // About the line x = 0.5, z = -0.5.
        glTranslatef(0.5f, 0.0f, -0.5f);
        // p = 0.5 turns the cube −45° about the vertical line. At p = 1, the right face, which the
        // calls below place on the cube's side at x = 1, faces the camera.
        glRotatef(-90.0f * turn, 0.0f, 1.0f, 0.0f);
        glTranslatef(-0.5f, 0.0f, 0.5f);
        TransitionView::DrawSide(fader.GetLeftSource(), fader.LeftWeight(), fader.LeftQuad());
        glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, 1.0f);
        TransitionView::DrawSide(fader.GetRightSource(), fader.RightWeight(), fader.RightQuad());
    } else if (orientation == 0) {
        // About the line y = 0.5, z = -0.5.
        glTranslatef(0.0f, 0.5f, -0.5f);
        glRotatef(90.0f * turn, 1.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, -0.5f, 0.5f);
        TransitionView::DrawSide(fader.GetLeftSource(), fader.LeftWeight(), fader.LeftQuad());
        // The right face goes on the cube's top at y = 1, which the forward turn about x brings to
        // the front at p = 1.
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, 1.0f);
        if (fader.GetRightSource()) {
            // Keeps the face's y >= 0: a fitted quad taller than the face stays on its face.
            const GLdouble plane[4] = {0.0, 1.0, 0.0, 0.0};
            glClipPlane(GL_CLIP_PLANE0, plane);
            glEnable(GL_CLIP_PLANE0);
            TransitionView::DrawSide(fader.GetRightSource(), fader.RightWeight(),
                                     fader.RightQuad());
            glDisable(GL_CLIP_PLANE0);
        }
    }
    glPopMatrix();
}

void QFXEffectFaderBox::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                       float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    UpdateLevels();
    PushFrame(x0, y0, x1, y1);
    const TransitionView::CullState cull = TransitionView::CullTurnedAway();
    DrawCube(*this, orientation_, GetPosition(false));
    TransitionView::StopCulling(cull);
    PopFrame();
}
