/*
 * Flips a 6 × 6 grid of tiles, each showing its part of both pictures on two faces, in a wave
 * driven by the cross-fader. DrawTransition widens each quad's texture range back to the full
 * frame and turns on culling of faces turned away. It then walks the tiles from the outer rows and
 * columns inward, drawing the right face and then the left face of each tile. TileAngle staggers
 * the tiles by 36 degrees each, and DrawTile caps the turn at 180 degrees.
 */
#include "effects/QFXEffectFaderWave.h"

#include <GL/glew.h>

#include <algorithm>

#include "effects/TransitionView.h"
#include "platform/GlobalGLMutex.h"

namespace {

constexpr float kTileEdge = 0.2f;
constexpr float kHalfTile = 0.1f;
constexpr float kStartPosition = 0.975f;  // from here on every tile shows the right picture
// 1260 degrees in all. At p = 0, tile 0 is at 1228.5 and tile 35 is at -31.5. From p = 0.975 on,
// every tile is at 0 or less.
constexpr float kSweepDegrees = 180.0f * 7.0f;
constexpr float kTileStepDegrees = 36.0f;

// Texture parameter widening a fitted quad's start back to the whole texture; a quad squeezed
// to nothing (a source of aspect 0) keeps the plain mapping.
float Widen(float start) {
    // For example, start 0.1 gives span 0.8 and a return of 0.125. A frame position u then maps to
    // texture u·1.25 - 0.125, so the fitted quad 0.1..0.9 reads 0..1.
    const float span = 1.0f - 2.0f * start;
    return span > 1e-6f ? start / span : 0.0f;
}

}  // namespace

QFXEffectFaderWave::QFXEffectFaderWave(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int orientation)
    : QFXEffectFader(id, name, className), orientation_(orientation) {}

QFXEffectFaderWave::~QFXEffectFaderWave() = default;

QFXEffect* QFXEffectFaderWave::Clone() {
    return new QFXEffectFaderWave(id_, name_, className_, orientation_);
}

float QFXEffectFaderWave::TileAngle(double p, int t) {
    const float base = static_cast<float>(kStartPosition - p) * kSweepDegrees;
    return base - kTileStepDegrees * static_cast<float>(t);
}

// Along one axis, u = 0..5 gives 5, 0, 4, 1, 3, 2.
int QFXEffectFaderWave::DrawOrder(int u) { return u % 2 == 0 ? kTiles - 1 - u / 2 : (u - 1) / 2; }

void QFXEffectFaderWave::DrawTile(QFXEffect* source, double weight, float a, float b, int r, int c,
                                  float angle, bool rightPass) {
    if (!source) return;
    const float r0 = kTileEdge * r, r1 = kTileEdge * (r + 1);
    const float c0 = kTileEdge * c, c1 = kTileEdge * (c + 1);
    const float w = static_cast<float>(weight);
    glColor4f(w, w, w, 1.0f);
    // The tile samples the source's output texture, not its own input.
    source->BindSecondTexture();

    const bool vertical = orientation_ != 1;
    // Along the rows the texture runs with one widening, along the columns with the other.
    const float rowWiden = vertical ? b : a;
    const float colWiden = vertical ? a : b;
    // A texture row range r0..r1 follows the Widen mapping above. With a widening of 0.125, r0 = 0
    // gives -0.125.
    const float A = r1 * (1.0f + 2.0f * rowWiden) - rowWiden;
    const float D = r0 * (1.0f + 2.0f * rowWiden) - rowWiden;
    const float B = c0 * (1.0f + 2.0f * colWiden) - colWiden;
    const float C = c1 * (1.0f + 2.0f * colWiden) - colWiden;

    glPushMatrix();
    glTranslatef(0.5f, 0.5f, 0.0f);
    // A quarter turn about the frame centre, before moving the tile to its place.
    glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    const float h = kHalfTile;
    if (vertical) {
        glTranslatef(r0 + h - 0.5f, c0 + h - 0.5f, 0.0f);
        // Angles at 0 or below leave the tile flat, and angles above 180 stop at 180, so early or
        // finished tiles stay put.
        if (angle > 0.0f) glRotatef(std::min(angle, 180.0f), 0.0f, 1.0f, 0.0f);
        // The right face is turned half round onto the back of the card, so culling shows only one
        // face at a time.
        if (rightPass) glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    } else {
        glTranslatef(c0 + h - 0.5f, r0 + h - 0.5f, 0.0f);
        if (angle > 0.0f) glRotatef(std::min(angle, 180.0f), 1.0f, 0.0f, 0.0f);
        if (!rightPass) glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    }
    // The two orientations wind their tiles in opposite senses.
    const GLfloat verticesV[] = {-h, -h, -h, h, h, -h, h, h};
    const GLfloat texV[] = {A, B, A, C, D, B, D, C};
    const GLfloat verticesH[] = {-h, -h, h, -h, -h, h, h, h};
    const GLfloat texH[] = {B, D, C, D, B, A, C, A};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertical ? verticesV : verticesH);
    glTexCoordPointer(2, GL_FLOAT, 0, vertical ? texV : texH);
    // The four corners as a strip, in the order of the vertex tables above.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glPopMatrix();
    source->UnbindSecondTexture();
}

void QFXEffectFaderWave::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                        float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    UpdateLevels();
    const float aL = Widen(leftQuad_.x0), bL = Widen(leftQuad_.y0);
    const float aR = Widen(rightQuad_.x0), bR = Widen(rightQuad_.y0);
    const double p = GetPosition(false);
    PushFrame(x0, y0, x1, y1);
    const TransitionView::CullState cull = TransitionView::CullTurnedAway();
    // k runs over all 36 tiles. The row comes from k / 6 and the column from k % 6, both put in
    // outer-first order by DrawOrder.
    for (int k = 0; k < kTiles * kTiles; ++k) {
        const int r = DrawOrder(k / kTiles);
        const int c = DrawOrder(k % kTiles);
        // The tile number is column + 6 × row. For example, row 2 and column 3 give tile 15, which
        // lags tile 0 by 540 degrees.
        const float angle = TileAngle(p, c + kTiles * r);
        DrawTile(rightSource_, rightWeight_, aR, bR, r, c, angle, true);
        DrawTile(leftSource_, leftWeight_, aL, bL, r, c, angle, false);
    }
    TransitionView::StopCulling(cull);
    PopFrame();
}
