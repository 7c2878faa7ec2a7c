// The arithmetic of the centre, latch and grid transitions: weights, latch steps, grid layouts,
// fading-grid counts and how cell orders are taken, without GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include "effects/BuiltInCatalogue.h"
#include "effects/DeckDataStore.h"
#include "effects/QFXEffectFaderCenter.h"
#include "effects/QFXEffectFaderGrid.h"
#include "effects/QFXEffectFaderGridFade.h"
#include "effects/QFXEffectFaderGridSequencer.h"
#include "effects/QFXEffectFaderLatch.h"
#include "effects/QFXEffectFaderLatchFade.h"
#include "hostlink/WireIds.h"

namespace {

// One instance of a catalogue row, or null.
std::unique_ptr<QFXEffectFader> CatalogueFader(EffectId id) {
    // Builds the whole fader catalogue and keeps only the first entry whose id matches, deleting
    // every other instance; the result is null when no row carries the id.
    EffectLoadFlags flags;
    std::unique_ptr<QFXEffectFader> found;
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) {
        // The `!found` test keeps the first match, so a later entry with the same id is deleted
        // rather than replacing the one already held.
        if (f->GetId() == id && !found)
            found.reset(f);
        else
            delete f;
    }
    return found;
}

// Takes the order by value and sorts it; it is a permutation only if the sorted values run 0, 1,
// …, n-1. For example, {2, 0, 1} sorts to {0, 1, 2} and passes, while {0, 0, 2} fails at k = 1. An
// empty order returns false.
bool IsPermutation(std::vector<int> order) {
    std::sort(order.begin(), order.end());
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k] != static_cast<int>(k)) return false;
    return !order.empty();
}

// Each row gives the two levels, the crossfader position, each side's visibility and the expected
// weights. At 0.1 the left is full and the right is off, at 0.9 the reverse, and at 0.375 the
// weights are 0.75 and 0.25.
TEST(CentreWeights, AtThePointsOfTheTravel) {
    const struct {
        double L, R, p;
        bool leftVisible, rightVisible;
        double wL, wR;
    } cases[] = {
        {1, 1, 0.1, true, true, 1.0, 0.0},
        {1, 1, 0.375, true, true, 0.75, 0.25},
        {1, 1, 0.5, true, true, 0.5, 0.5},
        {1, 1, 0.625, true, true, 0.25, 0.75},
        {1, 1, 0.9, true, true, 0.0, 1.0},
        // k = 2/3: both at their level times k in the middle.
        {0.5, 1, 0.5, true, true, 0.5 * 2 / 3, 2.0 / 3},
        // An invisible right picture leaves the left at its level; the right still follows.
        {1, 1, 0.9, true, false, 1.0, 1.0},
        {1, 1, 0.375, true, false, 1.0, 0.25},
        // Both levels down: both weights stay 0.
        {0, 0, 0.5, true, true, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "L=" << c.L << " R=" << c.R << " p=" << c.p);
        // Both outputs start at -1, so an output that Weights never writes fails the comparison
        // instead of passing as a zero.
        double wL = -1, wR = -1;
        QFXEffectFaderCenter::Weights(c.L, c.R, c.p, c.leftVisible, c.rightVisible, wL, wR);
        EXPECT_NEAR(wL, c.wL, 1e-12);
        EXPECT_NEAR(wR, c.wR, 1e-12);
    }
}

// Evaluates the weights just below, at and just above 0.25, 0.5 and 0.75 for three left levels. A
// jump at any of those points would show as a difference far above the 1e-7 tolerance.
TEST(CentreWeights, ContinuousWhereTheRulesMeet) {
    for (const double L : {1.0, 0.5, 0.0}) {
        for (const double edge : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE(testing::Message() << "L=" << L << " at " << edge);
            double below[2], at[2], above[2];
            QFXEffectFaderCenter::Weights(L, 1.0, edge - 1e-9, true, true, below[0], below[1]);
            QFXEffectFaderCenter::Weights(L, 1.0, edge, true, true, at[0], at[1]);
            QFXEffectFaderCenter::Weights(L, 1.0, edge + 1e-9, true, true, above[0], above[1]);
            for (int s = 0; s < 2; ++s) {
                EXPECT_NEAR(below[s], at[s], 1e-7);
                EXPECT_NEAR(above[s], at[s], 1e-7);
            }
        }
    }
}

TEST(CentreWeights, TheTransitionReadsItsStore) {
    auto centre = CatalogueFader(0x1000001);
    ASSERT_TRUE(centre);
    double position = 0.375, left = 1.0, right = 1.0;
    DeckDataStore store;
    store.SetRecord(hostlink::wire::kKeyXFader, kDataValueDouble, 0, &position, 1);
    store.SetRecord(hostlink::wire::kKeyUpfader, kDataValueDouble, 0, &left, 1);
    store.SetRecord(hostlink::wire::kKeyUpfader, kDataValueDouble, kDataKeySecondaryPrefix, &right,
                    1);
    QFXEffect a(1, u"A", u"A", 0), b(2, u"B", u"B", 0);
    a.Render(nullptr, 0, true, 1, 1, 1);
    b.Render(nullptr, 0, true, 1, 1, 1);
    centre->SetDataSource(&store);
    centre->SetLeftSource(&a);
    centre->SetRightSource(&b);
    centre->ComputeWeights();
    EXPECT_NEAR(centre->LeftWeight(), 0.75, 1e-12);
    EXPECT_NEAR(centre->RightWeight(), 0.25, 1e-12);
}

// One crossfader value and the latch state expected right after SetValue takes it.
struct LatchMove {
    double v;
    bool showLeft;
    bool armed;
};

// Trace of the first case with threshold 0.005: 0.0 shows the left and is armed; 0.3 cuts to the
// right and disarms; 0.1 changes nothing; 0.0 cuts back and re-arms; 0.01 is already past the
// threshold and cuts again. In the half-threshold case, a value of exactly 0.5 keeps whichever
// side was shown.
TEST(LatchStep, SequencesOfTheCrossFader) {
    const struct {
        const char* name;
        double threshold;
        std::vector<LatchMove> moves;
    } cases[] = {
        {"leaving the left end cuts, coming back to it cuts back",
         0.005,
         {{0.0, true, true},
          {0.3, false, false},
          {0.1, false, false},
          {0.0, true, true},
          {0.01, false, false}}},
        {"reaching the right end arms, leaving it cuts",
         0.005,
         {{0.3, false, false},
          {1.0, false, true},
          {0.99, true, false},
          {0.5, true, false},
          {0.999, false, true}}},
        {"a jump across both ends", 0.005, {{1.0, false, true}, {0.0, true, true}}},
        {"the half threshold cuts in the middle and keeps the side at 0.5",
         0.5,
         {{0.49, true, true},
          {0.51, false, true},
          {0.5, false, true},
          {0.49, true, true},
          {0.5, true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh latch for each case, so no state carries from one sequence into the next.
        QFXEffectFaderLatch latch(0x1000002, u"", u"", c.threshold);
        for (const LatchMove& m : c.moves) {
            SCOPED_TRACE(m.v);
            latch.SetValue(m.v);
            EXPECT_EQ(latch.GetState().showLeft, m.showLeft);
            EXPECT_EQ(latch.GetState().armed, m.armed);
        }
    }
}

TEST(LatchStep, CloneStartsLeftArmedAndCatalogueThresholds) {
    const struct {
        EffectId id;
        double threshold;
    } rows[] = {{0x1000002, 0.005}, {0x1000003, 0.5}, {0x1000004, 0.005}};
    for (const auto& row : rows) {
        auto f = CatalogueFader(row.id);
        auto* latch = dynamic_cast<QFXEffectFaderLatch*>(f.get());
        ASSERT_NE(latch, nullptr);
        EXPECT_EQ(latch->Threshold(), row.threshold);
        // Moving to 0.7 first puts the original on the right. A clone showing the left and armed
        // therefore starts from a fresh state rather than copying the original's.
        latch->SetValue(0.7);
        ASSERT_FALSE(latch->GetState().showLeft);
        std::unique_ptr<QFXEffect> copy(latch->Clone());
        auto* copied = dynamic_cast<QFXEffectFaderLatch*>(copy.get());
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->Threshold(), row.threshold);
        EXPECT_TRUE(copied->GetState().showLeft);
        EXPECT_TRUE(copied->GetState().armed);
    }
    // The latch-fade row must clone to its own type, not to the plain latch it is checked as
    // above.
    auto fade = CatalogueFader(0x1000004);
    std::unique_ptr<QFXEffect> copy(fade->Clone());
    EXPECT_NE(dynamic_cast<QFXEffectFaderLatchFade*>(copy.get()), nullptr);
}

// A NaN value neither cuts nor disarms: the latch keeps its starting state.
TEST(LatchStep, ANonFiniteValueKeepsTheSide) {
    QFXEffectFaderLatch latch(0x1000002, u"", u"", 0.005);
    latch.SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(latch.GetState().showLeft);
    EXPECT_TRUE(latch.GetState().armed);
}

// Each row gives the edge scale s and the count c of changed cells at a position. The zoom is
// checked as z = 1 / ((n - 1) s + 1). For a 3 x 3 grid this gives 1/3 at s = 1 and 1 at s = 0.
TEST(GridLayout, CatalogueGridsAtThePointsOfTheTravel) {
    const struct {
        EffectId id;
        double p;
        double s;
        int c;
    } cases[] = {
        {0x1000005, 0.10, 1.0, 0}, {0x1000005, 0.15, 1.0, 1},   {0x1000005, 0.33, 1.0, 3},
        {0x1000005, 0.69, 1.0, 7}, {0x1000005, 0.02, 0.4, 0},   {0x1000005, 0.0005, 0.0, 0},
        {0x1000005, 0.97, 0.6, 9}, {0x1000005, 0.9995, 0.0, 9}, {0x100000f, 0.3, 1.0, 1},
        {0x100000f, 0.9, 1.0, 5},  {0x100000f, 0.05, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " p=" << c.p);
        auto f = CatalogueFader(c.id);
        auto* grid = dynamic_cast<QFXEffectFaderGrid*>(f.get());
        ASSERT_NE(grid, nullptr);
        const auto layout = QFXEffectFaderGrid::LayoutAt(c.p, grid->EdgeWidth(), grid->Cells());
        EXPECT_NEAR(layout.s, c.s, 1e-9);
        EXPECT_NEAR(layout.z, 1.0 / ((grid->Cells() - 1) * c.s + 1.0), 1e-9);
        EXPECT_EQ(layout.c, c.c);
    }
    // With an edge width of 0.05 at p = 0.02, s is 0.4, so z = 1 / (2 × 0.4 + 1) = 1 / 1.8.
    EXPECT_NEAR(QFXEffectFaderGrid::LayoutAt(0.02, 0.05, 3).z, 1.0 / 1.8, 1e-9);
}

// The fixed orders are not permutations: the 3 x 3 row repeats 6 and 2 around a single 0, so
// matching cells change together.
TEST(GridCells, CatalogueGridsHoldTheirFixedCells) {
    const struct {
        EffectId id;
        int n;
        std::vector<int> order;
        double edge, zoomX, zoomY;
    } rows[] = {
        {0x1000005, 3, {6, 2, 6, 2, 0, 2, 6, 2, 6}, 0.05, 0.0, 0.0},
        {0x100000f, 2, {3, 0, 1, 2}, 0.1, 0.5, -0.5},
    };
    for (const auto& row : rows) {
        auto f = CatalogueFader(row.id);
        auto* grid = dynamic_cast<QFXEffectFaderGrid*>(f.get());
        ASSERT_NE(grid, nullptr);
        // Arrivals at both ends never reshuffle fixed cells; a clone keeps all of it.
        for (double p : {0.0, 0.5, 1.0, 0.5}) grid->Advance(p);
        std::unique_ptr<QFXEffect> copy(grid->Clone());
        for (auto* g : {grid, dynamic_cast<QFXEffectFaderGrid*>(copy.get())}) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->Cells(), row.n);
            EXPECT_EQ(g->CellOrder(), row.order);
            EXPECT_TRUE(g->CustomCells());
            EXPECT_DOUBLE_EQ(g->EdgeWidth(), row.edge);
            EXPECT_DOUBLE_EQ(g->ZoomCentreX(), row.zoomX);
            EXPECT_DOUBLE_EQ(g->ZoomCentreY(), row.zoomY);
        }
    }
}

// A five-entry list is not a square, and the empty list has no cells. Both replace the grid built
// with 2 cells by a random 3 x 3 permutation, while the zoom centre passed alongside is not taken.
TEST(GridCells, AListThatIsNotASquareFallsBackToARandomThreeByThree) {
    for (const std::vector<int>& list : {std::vector<int>{1, 2, 3, 4, 5}, std::vector<int>{}}) {
        QFXEffectFaderGrid grid(0x1000005, u"", u"", 2);
        grid.Seed(11);
        grid.SetCells(list, 0.25, 0.25);
        EXPECT_EQ(grid.Cells(), 3);
        EXPECT_EQ(grid.CellOrder().size(), 9u);
        EXPECT_TRUE(IsPermutation(grid.CellOrder()));
        EXPECT_FALSE(grid.CustomCells());
        EXPECT_DOUBLE_EQ(grid.ZoomCentreX(), 0.0);  // kept
    }
}

// Counts the order and zoom-centre refreshes a grid takes.
template <class Base>
class Watched : public Base {
public:
    using Base::Base;
    // Both overrides only count and then defer to the base class, so the watched grid behaves as
    // the plain one.
    void NewCellOrder() override {
        ++orders;
        Base::NewCellOrder();
    }
    void UpdateZoomCentre() override {
        ++centres;
        Base::UpdateZoomCentre();
    }
    int orders = 0, centres = 0;
};

// Trace: 0.0 takes the first order; 0.05 is still inside the end band, so no new one; 0.5 departs
// and refreshes the centre; a repeated 0.5 does nothing; 0.0 arrives again for order 2. In the
// upper band, 0.95 already counts as an arrival, and 1.0 inside the same band adds nothing.
TEST(GridCells, AnOrderAtEachArrivalInAnEndBandAndACentreAtEachDeparture) {
    Watched<QFXEffectFaderGrid> grid(0x1000005, u"", u"", 3);
    grid.Seed(3);
    const struct {
        double p;
        int orders, centres;
    } travel[] = {{0.0, 1, 0}, {0.05, 1, 0}, {0.5, 1, 1}, {0.5, 1, 1}, {0.0, 2, 1},
                  {0.5, 2, 2}, {0.95, 3, 2}, {1.0, 3, 2}, {0.5, 3, 3}};
    for (const auto& step : travel) {
        SCOPED_TRACE(step.p);
        grid.Advance(step.p);
        EXPECT_EQ(grid.orders, step.orders);
        EXPECT_EQ(grid.centres, step.centres);
        EXPECT_TRUE(IsPermutation(grid.CellOrder()));
    }
}

TEST(GridSequencer, StartsOnPatternZeroAndTakesAPatternAtEachArrival) {
    QFXEffectFaderGridSequencer seq(0x1000013, u"", u"");
    const auto& table = QFXEffectFaderGridSequencer::kPatternTable;
    EXPECT_EQ(seq.PatternIndex(), 0);
    EXPECT_EQ(seq.CellOrder(),
              std::vector<int>(std::begin(table[0].order), std::end(table[0].order)));
    seq.Seed(5);
    std::vector<int> seen;
    for (int k = 0; k < 40; ++k) {
        // Odd steps sit at 0.5 and even steps alternate between 0.0 and 1.0, so every even step is
        // an arrival at one end or the other.
        seq.Advance(k % 2 ? 0.5 : (k % 4 ? 1.0 : 0.0));
        const int index = seq.PatternIndex();
        ASSERT_GE(index, 0);
        ASSERT_LT(index, QFXEffectFaderGridSequencer::kPatterns);
        EXPECT_EQ(seq.CellOrder(),
                  std::vector<int>(std::begin(table[index].order), std::end(table[index].order)));
        EXPECT_EQ(seq.ZoomCentreX(), 0.0);
        EXPECT_EQ(seq.ZoomCentreY(), 0.0);
        seen.push_back(index);
    }
    std::sort(seen.begin(), seen.end());
    // Over 40 arrivals, more than one distinct pattern index must appear.
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1) << "always one pattern";
}

TEST(GridSequencer, OrdersComeFromTheTransitionsOwnSeedableGenerator) {
    const auto patterns = [](unsigned seed) {
        QFXEffectFaderGridSequencer seq(0x1000013, u"", u"");
        seq.Seed(seed);
        std::vector<int> out;
        for (int k = 0; k < 24; ++k) {
            seq.Advance(k % 2 ? 0.5 : 0.0);
            out.push_back(seq.PatternIndex());
        }
        return out;
    };
    // Seeds the process-wide generator and records its first value, then reseeds it. If the
    // sequencer drew from rand(), the next rand() would no longer equal the recorded value.
    std::srand(77);
    const int expected = std::rand();
    std::srand(77);
    const std::vector<int> first = patterns(9);
    EXPECT_EQ(std::rand(), expected) << "the process-wide generator was used";
    // The same seed must repeat the pattern sequence, and another seed must change it.
    EXPECT_EQ(patterns(9), first);
    EXPECT_NE(patterns(10), first);
}

TEST(GridSequencer, FreshAndClonedGridsHoldAValidOrder) {
    // Both rows must cast to the sequencer, so the fading grid at 0x1000014 is checked through the
    // sequencer's interface too.
    for (EffectId id : {EffectId{0x1000013}, EffectId{0x1000014}}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        auto f = CatalogueFader(id);
        auto* grid = dynamic_cast<QFXEffectFaderGridSequencer*>(f.get());
        ASSERT_NE(grid, nullptr);
        EXPECT_TRUE(IsPermutation(grid->CellOrder()));
        grid->Seed(1);
        grid->Advance(0.0);
        // Cloned after an arrival has taken a pattern, so the clone must carry that pattern's
        // order and index.
        std::unique_ptr<QFXEffect> copy(grid->Clone());
        auto* cloned = dynamic_cast<QFXEffectFaderGridSequencer*>(copy.get());
        ASSERT_NE(cloned, nullptr);
        EXPECT_EQ(cloned->CellOrder(), grid->CellOrder());
        EXPECT_EQ(cloned->PatternIndex(), grid->PatternIndex());
        EXPECT_EQ(cloned->GetId(), id);
    }
}

// Each row splits the count v into a whole part c, cut toward zero, and the signed remainder f = v
// - c. For example, -9.71 gives c = -9 and f = -0.71. Positions exactly at 0.33 and 1 - 0.33 open
// the second and third acts.
TEST(GridFadeCounts, AtThePointsOfTheTravel) {
    const struct {
        double p;
        int phase;
        double v;
        int c;
        double f;
    } cases[] =
        {
            {0.1, 0, -0.79, 0, -0.79},         {0.18, 0, 6.34, 6, 0.34},
            {0.52, 1, 6.73, 6, 0.73},          {0.9, 2, 10.79, 10, 0.79},
            {0.33, 1, -9.71, -9, -0.71},        // exactly the first limit: the second act begins
            {1.0 - 0.33, 2, -9.71, -9, -0.71},  // and exactly the second: the third
            {0.669, 1, 19.62, 19, 0.62},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        const auto k = QFXEffectFaderGridFade::CountsAt(c.p, 0.33, true);
        EXPECT_EQ(k.phase, c.phase);
        EXPECT_NEAR(k.v, c.v, 0.01);
        EXPECT_EQ(k.c, c.c);
        EXPECT_NEAR(k.f, c.f, 0.01);
        // With fading off, the remainder is exactly zero at every position.
        EXPECT_EQ(QFXEffectFaderGridFade::CountsAt(c.p, 0.33, false).f, 0.0);
    }
}

TEST(GridFadeCounts, TheCatalogueFadingGrid) {
    auto f = CatalogueFader(0x1000014);
    auto* fade = dynamic_cast<QFXEffectFaderGridFade*>(f.get());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->Fades());
    // The catalogue's edge width of 0.33 is the limit the counts table above passes to CountsAt.
    EXPECT_EQ(fade->EdgeWidth(), 0.33);
    EXPECT_EQ(fade->Cells(), 3);
    std::unique_ptr<QFXEffect> copy(fade->Clone());
    auto* cloned = dynamic_cast<QFXEffectFaderGridFade*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_TRUE(cloned->Fades());
}

}  // namespace
