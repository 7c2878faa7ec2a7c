/*
 * Draws the grid transition: an n × n grid of cells, each showing the left or the right picture. A
 * cell turns to the right picture once its number in order_ falls below a count that grows with
 * the cross-fader. Near either end the view zooms in to one cell, and in between the whole grid
 * shows. Each time the fader comes back to an end after the middle, Advance draws a fresh random
 * order, unless SetCells fixed the cells.
 */
#include "effects/QFXEffectFaderGrid.h"

#include <GL/glew.h>

#include <cmath>

#include "platform/GlobalGLMutex.h"

namespace {

// Below this distance from an end the zoom is exactly one cell.
constexpr double kFullZoom = 0.001;
constexpr int kDefaultCells = 3;

}  // namespace

QFXEffectFaderGrid::QFXEffectFaderGrid(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int n)
    : QFXEffectFader(id, name, className), n_(n), generator_(std::random_device{}()) {
    ResetOrder(n_ >= 1 ? n_ : kDefaultCells);
}

QFXEffectFaderGrid::~QFXEffectFaderGrid() = default;

void QFXEffectFaderGrid::ResetOrder(int n) {
    n_ = n;
    order_.assign(static_cast<size_t>(n) * n, 0);
    for (size_t k = 0; k < order_.size(); ++k) order_[k] = static_cast<int>(k);
}

int QFXEffectFaderGrid::Random(int bound) {
    return static_cast<int>(generator_() % static_cast<unsigned>(bound));
}

void QFXEffectFaderGrid::Seed(unsigned seed) {
    MutexLock hold(lock_);
    generator_.seed(seed);
}

void QFXEffectFaderGrid::SetCells(const std::vector<int>& orders, double zoomX, double zoomY) {
    MutexLock hold(lock_);
    // The count must be a perfect square: 9 orders give root 3, while 8 fall back to a shuffled 3
    // × 3 grid with the zoom centre left unchanged.
    const int root = static_cast<int>(std::lround(std::sqrt(static_cast<double>(orders.size()))));
    if (!orders.empty() && static_cast<size_t>(root) * root == orders.size()) {
        n_ = root;
        order_.assign(orders.begin(), orders.end());
        customCells_ = true;
        zoomX_ = zoomX;
        zoomY_ = zoomY;
        return;
    }
    ResetOrder(kDefaultCells);
    customCells_ = false;
    NewCellOrder();
    UpdateZoomCentre();
}

void QFXEffectFaderGrid::SetEdgeWidth(double width) {
    MutexLock hold(lock_);
    edgeWidth_ = width;
}

void QFXEffectFaderGrid::NewCellOrder() {
    MutexLock hold(lock_);
    newOrder_ = false;
    if (customCells_) return;
    // Each place in turn, from the last, takes a number drawn from those left.
    const int count = static_cast<int>(order_.size());
    std::vector<int> pool(order_.size());
    for (int k = 0; k < count; ++k) pool[k] = k;
    for (int k = count - 1; k >= 0; --k) {
        const int r = Random(k + 1);
        order_[k] = pool[r];
        // Removing each drawn entry uses every number once, so order_ ends as a permutation of 0
        // to count − 1.
        pool.erase(pool.begin() + r);
    }
}

void QFXEffectFaderGrid::UpdateZoomCentre() {}

QFXEffectFaderGrid::Layout QFXEffectFaderGrid::LayoutAt(double p, double e, int n) {
    const int N = n * n;
    Layout layout{Layout::kMiddle, 1.0, 1.0, 0};
    if (p < e) {
        layout.band = Layout::kLeftEnd;
        // s runs from 0 to 1 across the edge band and is zero within 0.001 of the end. z = 1 / ((n
        // − 1)s + 1) then goes from 1, one cell filling the frame, to 1 / n, the whole grid.
        layout.s = p < kFullZoom ? 0.0 : p / e;
        layout.c = 0;
    } else if (p > 1.0 - e) {
        layout.band = Layout::kRightEnd;
        layout.s = p > 1.0 - kFullZoom ? 0.0 : (1.0 - p) / e;
        layout.c = N;
    } else {
        // Cells numbered below c show the right picture: n 3, e 0.1 and p 0.5 give c = 10 × 0.4 /
        // 0.8 = 5.
        layout.c = static_cast<int>((N + 1) * (p - e) / (1.0 - 2.0 * e));
    }
    layout.z = 1.0 / ((n - 1) * layout.s + 1.0);
    return layout;
}

QFXEffectFaderGrid::Layout QFXEffectFaderGrid::Advance(double p) {
    MutexLock hold(lock_);
    const Layout layout = LayoutAt(p, edgeWidth_, n_);
    if (layout.band != Layout::kMiddle) {
        // Reshuffles once on arriving at an end; newOrder_ is set again only by the next visit to
        // the middle.
        if (newOrder_) NewCellOrder();
    } else if (!newOrder_) {
        UpdateZoomCentre();
        newOrder_ = true;
    }
    return layout;
}

void QFXEffectFaderGrid::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                        float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    UpdateLevels();
    const Layout layout = Advance(GetPosition(false));
    const int n = n_;
    const float z = static_cast<float>(layout.z);
    const double keep = 1.0 - layout.s;
    PushFrame(x0, y0, x1, y1);
    // Centres the grid, n units wide and scaled by z, on 0.5 plus the zoom offset. In the middle
    // band keep is 0 and z = 1 / n, so the grid exactly fills the frame; at an end z = 1 and, with
    // a zero offset, the centre cell fills it.
    glTranslatef(static_cast<float>(zoomX_ * keep + 0.5), static_cast<float>(zoomY_ * keep + 0.5),
                 0.0f);
    glScalef(z, z, 1.0f);
    glTranslatef(-0.5f * n, -0.5f * n, 0.0f);
    glEnable(GL_CLIP_PLANE0);
    const float wL = static_cast<float>(leftWeight_);
    const float wR = static_cast<float>(rightWeight_);
    for (int i = 0; i < n; ++i) {
        // Keeps y >= i: a cell's picture may reach into the row below, never the rows drawn.
        const GLdouble plane[4] = {0.0, 1.0, 0.0, -static_cast<double>(i)};
        glClipPlane(GL_CLIP_PLANE0, plane);
        for (int j = 0; j < n; ++j) {
            // order_ is indexed column by column, so the cell at column j and row i is entry n × j
            // + i.
            const bool right = order_[static_cast<size_t>(n) * j + i] < layout.c;
            QFXEffect* source = right ? rightSource_ : leftSource_;
            if (!source) continue;
            const Quad& q = right ? rightQuad_ : leftQuad_;
            const float w = right ? wR : wL;
            glColor4f(w, w, w, 1.0f);
            source->DrawIfVisible(q.x0 + j, q.y0 + i, q.x1 + j, q.y1 + i);
        }
    }
    glDisable(GL_CLIP_PLANE0);
    PopFrame();
}

QFXEffect* QFXEffectFaderGrid::FinishGridClone(QFXEffectFaderGrid* copy) {
    MutexLock hold(lock_);
    copy->order_ = order_;
    copy->n_ = n_;
    copy->newOrder_ = newOrder_;
    copy->customCells_ = customCells_;
    copy->edgeWidth_ = edgeWidth_;
    copy->zoomX_ = zoomX_;
    copy->zoomY_ = zoomY_;
    // The copy's generator is seeded from this generator's next draw, so the two shuffle
    // differently.
    copy->generator_.seed(static_cast<unsigned>(generator_()));
    return FinishClone(copy);
}

QFXEffect* QFXEffectFaderGrid::Clone() {
    return FinishGridClone(new QFXEffectFaderGrid(id_, name_, className_, n_));
}
