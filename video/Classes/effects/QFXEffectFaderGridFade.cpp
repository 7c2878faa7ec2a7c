/*
 * Draws a three-act cross-fade on a 3 x 3 grid whose cell order and zoom come from the sequencer
 * base. CountsAt turns the position into an act and a count of cells already passed.
 * DrawTransition refreshes the order through Advance and, in the first and last acts, lays the
 * full-frame picture of that end under the grid. It then draws the cells row by row between two
 * clip planes, and each cell's order number decides whether it shows the left copy, the right
 * copy, a mix or nothing.
 */
#include "effects/QFXEffectFaderGridFade.h"

#include <GL/glew.h>

#include "platform/GlobalGLMutex.h"

namespace {

// The grid is 3 x 3 whatever size the constructor got or n_ holds, so the count in CountsAt runs
// up to kCellCount + 1 = 10.
constexpr int kSide = 3;
constexpr int kCellCount = kSide * kSide;

// The unit square of cell (j, i), untextured, at alpha a.
void BlackCell(int j, int i, float a) {
    // Coordinates are grid units after the 1/3 scale in DrawTransition, so cell (j, i) is the
    // square [j, j + 1] x [i, i + 1]; the black square is drawn before that cell's tile.
    const GLfloat x0 = static_cast<GLfloat>(j), y0 = static_cast<GLfloat>(i);
    const GLfloat vertices[] = {x0, y0, x0, y0 + 1, x0 + 1, y0, x0 + 1, y0 + 1};
    glColor4f(0.0f, 0.0f, 0.0f, a);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

QFXEffectFaderGridFade::QFXEffectFaderGridFade(EffectId id, const std::u16string& name,
                                               const std::u16string& className, int, bool fade)
    : QFXEffectFaderGridSequencer(id, name, className), fade_(fade) {
    // Each act's count is 0 at q = e and 10 at q = 1 - e, so with 0.33 it climbs only between a
    // third and two thirds of each act.
    edgeWidth_ = kFirstLimit;
}

QFXEffectFaderGridFade::~QFXEffectFaderGridFade() = default;

QFXEffectFaderGridFade::Counts QFXEffectFaderGridFade::CountsAt(double p, double e, bool fade) {
    Counts counts{};
    double q;
    if (p < kFirstLimit) {
        counts.phase = 0;
        q = p / kFirstLimit;
    } else if (p < kSecondLimit) {
        counts.phase = 1;
        q = (p - kFirstLimit) / kMiddleLength;
    } else {
        counts.phase = 2;
        q = (p - kSecondLimit) / kFirstLimit;
    }
    counts.q = static_cast<float>(q);
    // Example with e = 0.33: q = 0.5 gives v = 10 x 0.17 / 0.34 = 5, so c = 5. Below q = e, v is
    // negative and the cast truncates toward zero, so c is zero or negative and no order number
    // lies below it.
    counts.v = (kCellCount + 1) * (counts.q - e) / (1.0 - 2.0 * e);
    counts.c = static_cast<int>(counts.v);
    counts.f = fade ? counts.v - counts.c : 0.0;
    return counts;
}

void QFXEffectFaderGridFade::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                            float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    UpdateLevels();
    const double p = GetPosition(false);
    Advance(p);
    const Counts k = CountsAt(p, edgeWidth_, fade_);
    const int c = k.c;
    const float f = static_cast<float>(k.f);
    const float wL = static_cast<float>(leftWeight_);
    const float wR = static_cast<float>(rightWeight_);

    // The colour bit brings back the blend function: the cells blend by their alpha whatever a
    // transition drawn before left in force.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    PushFrame(x0, y0, x1, y1);
    // From here one unit is one cell, which is why the full pictures below are drawn at n times
    // their fitted quads.
    glScalef(1.0f / kSide, 1.0f / kSide, 1.0f);
    const auto tile = [](QFXEffect* source, const Quad& q, int j, int i, float w, float a) {
        if (!source) return;
        glColor4f(w, w, w, a);
        source->DrawIfVisible(q.x0 + j, q.y0 + i, q.x1 + j, q.y1 + i);
    };
    const float n = kSide;
    // The first act lays the whole left picture under the grid and the last act the whole right
    // one, so a skipped cell shows that full-frame picture.
    if (p <= kFirstLimit && leftSource_) {
        glColor4f(wL, wL, wL, 1.0f);
        leftSource_->DrawIfVisible(n * leftQuad_.x0, n * leftQuad_.y0, n * leftQuad_.x1,
                                   n * leftQuad_.y1);
    } else if (p >= kSecondLimit && rightSource_) {
        glColor4f(wR, wR, wR, 1.0f);
        rightSource_->DrawIfVisible(n * rightQuad_.x0, n * rightQuad_.y0, n * rightQuad_.x1,
                                    n * rightQuad_.y1);
    }
    glEnable(GL_CLIP_PLANE0);
    glEnable(GL_CLIP_PLANE1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The two planes keep only the band i <= y <= i + 1 in grid units, so a row's tiles cannot
    // spill into the other rows.
    for (int i = 0; i < kSide; ++i) {
        const GLdouble below[4] = {0.0, 1.0, 0.0, -static_cast<double>(i)};
        const GLdouble above[4] = {0.0, -1.0, 0.0, static_cast<double>(i + 1)};
        glClipPlane(GL_CLIP_PLANE0, below);
        glClipPlane(GL_CLIP_PLANE1, above);
        for (int j = 0; j < kSide; ++j) {
            const int order = order_[static_cast<size_t>(kSide) * j + i];
            // Act 0: orders below c show the left copy fully, order c fades in at f, and the rest
            // leave the full left picture visible; for example, c = 4 and f = 0.5 draw orders 0 to
            // 3 fully and order 4 at half.
            if (k.phase == 0) {
                if (order > c) continue;
                const float a = order < c ? 1.0f : f;
                BlackCell(j, i, a);
                tile(leftSource_, leftQuad_, j, i, wL, a);
            } else if (k.phase == 1) {
                BlackCell(j, i, 1.0f);
                if (order < c - 1) {
                    tile(rightSource_, rightQuad_, j, i, wR, 1.0f);
                } else if (order >= c) {
                    tile(leftSource_, leftQuad_, j, i, wL, 1.0f);
                } else {
                    if (f < 1.0f) tile(leftSource_, leftQuad_, j, i, wL, 1.0f - f);
                    if (f > 0.0f) tile(rightSource_, rightQuad_, j, i, wR, f);
                }
            } else {
                if (order < c - 1) continue;
                const float a = order >= c ? 1.0f : 1.0f - f;
                BlackCell(j, i, a);
                tile(rightSource_, rightQuad_, j, i, wR, a);
            }
        }
    }
    PopFrame();
    glPopAttrib();
}

QFXEffect* QFXEffectFaderGridFade::Clone() {
    // FinishSequencerClone carries over the pattern and the grid state.
    return FinishSequencerClone(new QFXEffectFaderGridFade(id_, name_, className_, kSide, fade_));
}
