#pragma once

#include <random>
#include <vector>

#include "effects/QFXEffectFader.h"

// The grid: the picture becomes an n x n grid of small copies that change from the left picture
// to the right one in the order of their order numbers as the cross-fader travels; near each
// end the view zooms into one cell, so the ends show one full-frame picture. Cell (column j,
// row i) has order number n * j + i. Random orders come from the transition's own generator.
// Threads: render thread only. Locks: as QFXEffectFader; lock_ also guards the cell order,
// the flags, the edge width, the zoom centre and the generator.
class QFXEffectFaderGrid : public QFXEffectFader {
public:
    // Where a position falls and what it shows: zoom s (1 = the whole grid), scale z and the
    // count c of cells that show the right picture.
    struct Layout {
        enum Band { kLeftEnd, kMiddle, kRightEnd } band;
        double s;
        double z;
        int c;
    };

    QFXEffectFaderGrid(EffectId id, const std::u16string& name, const std::u16string& className,
                       int n);
    ~QFXEffectFaderGrid() override;

    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;
    QFXEffect* Clone() override;

    // A whole square number of order numbers makes them the fixed order of an n x n grid with
    // this zoom centre; any other list falls back to a random 3 x 3 grid.
    void SetCells(const std::vector<int>& orders, double zoomX, double zoomY);
    void SetEdgeWidth(double width);
    // Takes a new order (a random permutation unless the cells are fixed).
    virtual void NewCellOrder();
    virtual void UpdateZoomCentre();

    // Refreshes the order as a drawn frame at position p does and answers its layout.
    Layout Advance(double p);
    // Seeds the transition's generator (tests).
    void Seed(unsigned seed);

    int Cells() const { return n_; }
    std::vector<int> CellOrder() const { return order_; }
    bool CustomCells() const { return customCells_; }
    double EdgeWidth() const { return edgeWidth_; }
    double ZoomCentreX() const { return zoomX_; }
    double ZoomCentreY() const { return zoomY_; }

    // The layout at position p for edge width e and n cells per side. Pure.
    static Layout LayoutAt(double p, double e, int n);

protected:
    // The state a clone carries over: order numbers, both flags, edge width, zoom centre; the
    // clone's generator is seeded from this one's.
    QFXEffect* FinishGridClone(QFXEffectFaderGrid* copy);
    // The order array for n x n cells holding 0 .. n * n - 1 (a valid order from the start).
    void ResetOrder(int n);
    // A value in [0, bound) from the transition's generator.
    int Random(int bound);

    bool newOrder_ = true;
    std::vector<int> order_;
    bool customCells_ = false;
    int n_;
    double edgeWidth_ = 0.1;
    double zoomX_ = 0.0;
    double zoomY_ = 0.0;

private:
    std::minstd_rand generator_;
};
