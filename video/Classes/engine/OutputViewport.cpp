/*
 * Draws the output window's contents for the render thread: it derives one pane's aspect from the
 * window's client size and pane scale and pushes it to the source unit, lays effect pictures out
 * in panes under a perspective camera that maps the unit square onto the window, fits an overlay
 * image by the fitting table, and draws two frame-cache bars under a pixel projection. A frame
 * pairs BeginPreviewProjection with EndPreviewProjection around the DrawSource calls, because the
 * begin pushes both matrices and stores the pane count that DrawSource divides by. The bars read
 * their deck's caches only when TryLockAll succeeds, and otherwise repeat the marks read last.
 */
#include "engine/OutputViewport.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <limits>

#include "effects/QFXEffect.h"
#include "engine/BaseUnit.h"
#include "platform/CBItem.h"
#include "platform/Mutex.h"
#include "playback/PixelBufferCache.h"
#include "playback/VideoBufferManager.h"

namespace {

// The preview camera: a 90° view from half a unit in front of the unit square's centre
// covers exactly the square.
constexpr double kFieldOfView = 90.0;
constexpr double kNear = 0.1;
constexpr double kFar = 100.0;
// The pixel projection's depth runs from -10 to 10, so the bars at depth 1 and the current-frame
// line at 1.1 both stay inside it.
constexpr double kBarDepthRange = 10.0;
constexpr float kBarDepth = 1.0f;
constexpr float kCurrentLineLift = 0.1f;

// Sets the current colour: red for the wrap, black for missing, cyan in use, blue cached. DrawBars
// saves GL_CURRENT_BIT, so the colour does not leak into later drawing.
void BarColour(OutputViewport::BarMark mark) {
    switch (mark) {
        case OutputViewport::BarMark::Wrap:
            glColor3f(1.0f, 0.0f, 0.0f);
            break;
        case OutputViewport::BarMark::Missing:
            glColor3f(0.0f, 0.0f, 0.0f);
            break;
        case OutputViewport::BarMark::InUse:
            glColor3f(0.0f, 1.0f, 1.0f);
            break;
        case OutputViewport::BarMark::Cached:
            glColor3f(0.0f, 0.0f, 1.0f);
            break;
    }
}

// A one-pixel-wide vertical line as a quad: a line's end pixels depend on the rasteriser,
// a quad covers exactly the pixels from y0 to y1 of column x.
void VerticalLine(int x, int y0, int y1, float z) {
    // The quad runs from x to x + 1, which covers exactly column x of the pixel projection.
    const float left = static_cast<float>(x);
    const float right = left + 1.0f;
    glVertex3f(left, static_cast<float>(y0), z);
    glVertex3f(right, static_cast<float>(y0), z);
    glVertex3f(right, static_cast<float>(y1), z);
    glVertex3f(left, static_cast<float>(y1), z);
}

}  // namespace

// Both holders always exist, so the bar code dereferences them without checks.
OutputViewport::OutputViewport(int width, int height)
    : topBar_(std::make_unique<BarHolder>()),
      bottomBar_(std::make_unique<BarHolder>()),
      width_(width),
      height_(height) {}

OutputViewport::~OutputViewport() = default;

// A null manager clears all three pointers, so Complete() is false and the bar is skipped.
// lastMarks is cleared so a new deck never shows the previous deck's marks.
void OutputViewport::SetBarSource(BarHolder& holder, VideoBufferManager* manager) {
    holder.manager = manager;
    holder.textureCache = manager ? manager->GetTextureCache() : nullptr;
    holder.pixelCache = manager ? manager->GetPixelBufferCache() : nullptr;
    holder.lastMarks.clear();
}

void OutputViewport::SetTopBarSource(VideoBufferManager* manager) {
    SetBarSource(*topBar_, manager);
}
void OutputViewport::SetBottomBarSource(VideoBufferManager* manager) {
    SetBarSource(*bottomBar_, manager);
}

// !(scale_ > 0.0) also rejects NaN. For example, 1600 x 450 at scale 2 gives (1600 / 2) / 450 ≈
// 1.78.
double OutputViewport::GetAspect() const {
    // A minimised window reports no height: keep the tree's aspect finite.
    if (height_ <= 0 || !(scale_ > 0.0)) return 1.0;
    return (width_ / scale_) / height_;
}

void OutputViewport::ApplyAspect() {
    if (source_) source_->SetOutputAspect(GetAspect());
}

// The overlay insets are refitted because FitQuad reads the new width and height. The aspect is
// then pushed to the source.
void OutputViewport::SetWindowRect(int width, int height, int x, int y) {
    width_ = width;
    height_ = height;
    x_ = x;
    y_ = y;
    const Quad quad = FitQuad(overlayAspect_);
    overlayLeft_ = quad.left;
    overlayTop_ = quad.top;
    ApplyAspect();
}

// Each row insets only one axis, except the row with a <= v above 1, and the unset sides keep the
// full square. For example, v 0.5 and a 0.8 gives top 0.5 - 0.5/1.6 = 0.1875; v 2 and a 1 gives
// left 0.5 - 1/4 = 0.25 and right 0.75.
OutputViewport::Quad OutputViewport::FitQuad(double a, float v) {
    Quad q;
    const double vd = v;
    // Rows one and six keep the quirks the host's layouts were made with: a picture wider than
    // a tall viewport is stretched to the viewport's height fraction V, not fitted.
    if (vd <= 1.0) {
        if (a >= 1.0) {
            q.top = static_cast<float>(0.5 - vd / 2.0);
            q.bottom = static_cast<float>(0.5 + vd / 2.0);
        } else if (a < vd) {
            q.left = static_cast<float>(0.5 - a / (2.0 * vd));
            q.right = static_cast<float>(0.5 + a / (2.0 * vd));
        } else {
            q.top = static_cast<float>(0.5 - vd / (2.0 * a));
            q.bottom = static_cast<float>(0.5 + vd / (2.0 * a));
        }
    } else {
        if (a <= 1.0) {
            q.left = static_cast<float>(0.5 - a / (2.0 * vd));
            q.right = static_cast<float>(0.5 + a / (2.0 * vd));
        } else if (a <= vd) {
            q.left = static_cast<float>(0.5 - a / (2.0 * vd));
            q.right = static_cast<float>(0.5 + a / (2.0 * vd));
            q.top = static_cast<float>(0.5 - a / 2.0);
            q.bottom = static_cast<float>(0.5 + a / 2.0);
        } else {
            q.top = static_cast<float>(0.5 - vd / 2.0);
            q.bottom = static_cast<float>(0.5 + vd / 2.0);
        }
    }
    return q;
}

// The eye sits at z -0.5 with up (0, -1, 0), so y runs down on screen. The matrices pushed here
// are popped only by EndPreviewProjection.
void OutputViewport::BeginPreviewProjection(int panes) {
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluPerspective(kFieldOfView, 1.0, kNear, kFar);
    gluLookAt(0.5, 0.5, -0.5, 0.5, 0.5, 0.0, 0.0, -1.0, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    panes_ = panes;
}

// Pane i of n spans x i/n to (i+1)/n. The fitted insets are divided by n and mirrored, and y comes
// from q.top alone. For example, two panes and q.left 0.25 give pane 0 x0 0.125 and x1 0.375.
OutputViewport::PaneQuad OutputViewport::PaneRect(int pane, int panes, bool fitted,
                                                  double aspect) const {
    const float n = static_cast<float>(panes);
    const float i = static_cast<float>(pane);
    if (!fitted) return {i / n, 1.0f, (i + 1.0f) / n, 0.0f};
    const Quad q = FitQuad(aspect);
    return {i / n + q.left / n, 1.0f - q.top, (i + 1.0f) / n - q.left / n, q.top};
}

// panes_ must be positive because PaneRect divides by it. An unfitted pane ignores the aspect
// argument, so 1.0 is passed.
void OutputViewport::DrawSource(QFXEffect* effect, int pane, bool fitted) {
    if (!effect || panes_ <= 0) return;
    const PaneQuad quad = PaneRect(pane, panes_, fitted, fitted ? effect->GetAspect() : 1.0);
    // A pane shows its picture at full brightness, whatever the pane before left as colour.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    effect->DrawIfVisible(quad.x0, quad.y0, quad.x1, quad.y1);
}

void OutputViewport::Draw(double) {
    DrawOverlayImage();
    if (showBars_) DrawBars();
}

void OutputViewport::EndPreviewProjection() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// -1 means not registered yet, so registration happens once. A name above INT_MAX becomes 0, and 0
// stops all later draws because it is no longer -1. An image with height 0 keeps the previous
// overlay aspect.
void OutputViewport::DrawOverlayImage() {
    if (overlayTexture_ == -1) {
        if (!overlayImage_) return;
        const TextureRecord record = RegisterEmbeddedImage(*overlayImage_);
        overlayTexture_ = record.name <= static_cast<GLuint>(std::numeric_limits<int>::max())
                              ? static_cast<int>(record.name)
                              : 0;
        if (overlayImage_->height > 0) {
            overlayAspect_ = static_cast<double>(overlayImage_->width) / overlayImage_->height;
        }
        const Quad quad = FitQuad(overlayAspect_);
        overlayLeft_ = quad.left;
        overlayTop_ = quad.top;
    }
    if (overlayTexture_ <= 0) return;
    // The insets are symmetric: the right edge is 1 - left and the bottom is 1 - top.
    const float left = static_cast<float>(overlayLeft_);
    const float top = static_cast<float>(overlayTop_);
    // The texture bit brings back the environment mode and the binding.
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(overlayTexture_));
    // The zigzag order top-left, bottom-left, top-right, bottom-right makes the strip's two
    // triangles. Texture t 0 lies at the top edge.
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(left, top);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(left, 1.0f - top);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f - left, top);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f - left, 1.0f - top);
    glEnd();
    glPopAttrib();
}

// The orthographic projection puts the origin at the top left in pixels, so the top bar covers
// rows 0 to 20 and the bottom bar covers height - 20 to height. The saved enable bits bring back
// the texturing and blending turned off here.
void OutputViewport::DrawBars() {
    if (!topBar_->Complete() && !bottomBar_->Complete()) return;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width_, height_, 0.0, -kBarDepthRange, kBarDepthRange);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    DrawBar(*bottomBar_, 0, width_, height_, height_ - kBarHeight, kBarDepth);
    DrawBar(*topBar_, 0, width_, kBarHeight, 0, kBarDepth);
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

std::vector<OutputViewport::BarColumn> OutputViewport::BarColumns(
    std::uint32_t current, int count, int columns,
    const std::function<BarMark(std::uint32_t)>& lookup) {
    std::vector<BarColumn> out;
    if (columns <= 0) return out;
    out.reserve(static_cast<size_t>(columns));
    // Column half holds the current frame, which is where DrawBar's green line goes. For example,
    // current 3, count 100 and 10 columns give half 5: column 0 shows 98, column 2 shows frame 0
    // (the wrap) and column 3 shows frame 1.
    const int half = columns / 2;
    for (int c = 0; c < columns; ++c) {
        std::int64_t f = static_cast<std::int64_t>(current) - half + c;
        // Only one count is added or subtracted, so an offset still outside the movie stays out of
        // range and is marked Missing.
        if (f < 0) {
            f += count;
        } else if (f >= count) {
            f -= count;
        }
        BarMark mark = BarMark::Missing;
        if (f == 0) {
            mark = BarMark::Wrap;
        } else if (f > 0 && f <= std::numeric_limits<std::uint32_t>::max()) {
            mark = lookup(static_cast<std::uint32_t>(f));
        }
        out.push_back({f, mark});
    }
    return out;
}

void OutputViewport::DrawBar(BarHolder& holder, int x0, int x1, int y0, int y1, float z) {
    if (!holder.Complete()) return;
    VideoBufferManager& manager = *holder.manager;
    PixelBufferCache& cache = *holder.pixelCache;
    // The bar is one column per pixel across the window.
    const int columns = x1 - x0;
    // The render thread does not wait for a delivery or a plan: the last marks stand in.
    if (manager.TryLockAll()) {
        holder.lastMarks = BarColumns(manager.GetCurrentFrame(), manager.GetFrameCount(), columns,
                                      [&cache](std::uint32_t frame) {
                                          const auto& index = cache.GetFrameMap();
                                          const auto it = index.find(frame);
                                          if (it == index.end() || it->second.item == nullptr)
                                              return BarMark::Missing;
                                          CBItem* item = it->second.item;
                                          MutexLock hold(item->itemLock);
                                          return item->inUse ? BarMark::InUse : BarMark::Cached;
                                      });
        manager.UnlockAll();
    }
    const std::vector<BarColumn>& marks = holder.lastMarks;
    glBegin(GL_QUADS);
    // Bounded by both sizes because lastMarks may come from an earlier, wider window.
    for (int c = 0; c < static_cast<int>(marks.size()) && c < columns; ++c) {
        BarColour(marks[c].mark);
        VerticalLine(x0 + c, y0, y1, z);
    }
    glEnd();
    if (columns <= 0) return;
    glColor3f(0.0f, 1.0f, 0.0f);
    glBegin(GL_QUADS);
    VerticalLine(x0 + columns / 2, y0, y1, z + kCurrentLineLift);
    glEnd();
}
