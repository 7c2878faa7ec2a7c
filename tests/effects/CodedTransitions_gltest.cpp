// The centre, latch and grid transitions on the transition bench: which picture each cell and
// each weight shows, read back from the transition's target.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/BuiltInCatalogue.h"
#include "effects/QFXEffectFaderGrid.h"
#include "effects/QFXEffectFaderGridFade.h"
#include "effects/QFXEffectFaderGridSequencer.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/TransitionBench.h"

namespace {

using Bench = tvtest::TransitionBench;
using Colour = std::array<int, 3>;

class CodedTransitions : public tvtest::BenchTest {
protected:
    void TearDown() override {
        faders_.clear();
        tvtest::BenchTest::TearDown();
    }

    // A clone of the catalogue's entry (as a fader slot gets it), attached to the bench.
    template <class T = QFXEffectFader>
    T* Take(EffectId id) {
        EffectLoadFlags flags;
        std::unique_ptr<QFXEffect> clone;
        for (QFXEffectFader* f : CreateBuiltInFaders(flags)) {
            if (f->GetId() == id) clone.reset(f->Clone());
            delete f;
        }
        auto* t = dynamic_cast<T*>(clone.get());
        if (!t) return nullptr;
        faders_.emplace_back(static_cast<QFXEffectFader*>(clone.release()));
        bench_->Attach(*t);
        return t;
    }

    // Point (u, v) of cell (column j, row i) of an n x n grid filling the frame.
    static std::array<float, 2> InCell(int n, int j, int i, float u, float v) {
        return {(j + u) / n, (i + v) / n};
    }

    static Colour Scaled(const Colour& c, double w) {
        return {static_cast<int>(c[0] * w + 0.5), static_cast<int>(c[1] * w + 0.5),
                static_cast<int>(c[2] * w + 0.5)};
    }

    static testing::AssertionResult At(const tvtest::PicturePixels& px, std::array<float, 2> p,
                                       const Colour& c, int tolerance = 4) {
        return tvtest::ColourNear(px.At(p[0], p[1]), c[0], c[1], c[2], tolerance)
               << " at (" << p[0] << ", " << p[1] << ")";
    }

    // Each cell shows a small copy of the side its order number says (a feature of the
    // picture and its middle, inside the cell).
    static void ExpectCells(const tvtest::PicturePixels& px, const QFXEffectFaderGrid& grid,
                            const std::function<std::optional<Bench::Side>(int)>& sideOf) {
        const int n = grid.Cells();
        const std::vector<int> order = grid.CellOrder();
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const std::optional<Bench::Side> side = sideOf(order[n * j + i]);
                if (!side) continue;
                SCOPED_TRACE(testing::Message()
                             << "cell " << j << ", " << i << " order " << order[n * j + i]);
                for (const auto& local : {std::array<float, 2>{0.5f, 0.5f},
                                          {0.06f, 0.5f},
                                          {0.5f, 0.06f},
                                          {0.9f, 0.9f}}) {
                    EXPECT_TRUE(At(px, InCell(n, j, i, local[0], local[1]),
                                   Bench::Colour(*side, local[0], local[1])));
                }
            }
        }
    }

    std::vector<std::unique_ptr<QFXEffectFader>> faders_;
};

TEST_F(CodedTransitions, CentreHoldsThenCrossesOver) {
    QFXEffectFader* centre = Take(0x1000001);
    ASSERT_NE(centre, nullptr);
    const struct {
        double p, wL, wR;
    } cases[] = {{0.2, 1.0, 0.0}, {0.375, 0.75, 0.25}, {0.625, 0.25, 0.75}, {0.8, 0.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        const auto px = bench_->Draw(*centre, c.p);
        EXPECT_TRUE(
            At(px, {0.5f, 0.5f},
               {static_cast<int>(255 * c.wL + 0.5), 0, static_cast<int>(255 * c.wR + 0.5)}));
    }
}

TEST_F(CodedTransitions, LatchFadeShowsTheHiddenPictureUnderTheShownLevel) {
    QFXEffectFader* latch = Take(0x1000004);
    ASSERT_NE(latch, nullptr);
    // Leaving the left end cuts to the right; reaching the right end and leaving it cuts back.
    for (double p : {0.0, 0.3, 1.0}) bench_->Draw(*latch, p);
    bench_->leftLevel = 0.25;
    const auto mixed = bench_->Draw(*latch, 0.3);
    // The right picture at (1 - 0.25) x 1.0 with the left at 0.25 added on top.
    for (const auto& p : Bench::Probes()) {
        const Colour l = Bench::Colour(Bench::kLeft, p[0], p[1]);
        const Colour r = Bench::Colour(Bench::kRight, p[0], p[1]);
        Colour sum;
        for (int k = 0; k < 3; ++k) sum[k] = std::min(255, Scaled(l, 0.25)[k] + Scaled(r, 0.75)[k]);
        EXPECT_TRUE(At(mixed, p, sum));
    }
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, GL_SRC_ALPHA) << "the additive pass outlived the draw";
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    // At the shown side's end only the shown picture, at its level.
    const auto end = bench_->Draw(*latch, 0.0);
    for (const auto& p : Bench::Probes())
        EXPECT_TRUE(At(end, p, Scaled(Bench::Colour(Bench::kLeft, p[0], p[1]), 0.25)));
}

TEST_F(CodedTransitions, CatalogueGridsChangeTheirCellsInOrder) {
    const struct {
        EffectId id;
        double p;
        int count;  // cells whose order number is below it show the right picture
    } cases[] = {{0x1000005, 0.10, 0},
                 {0x1000005, 0.15, 1},
                 {0x1000005, 0.33, 3},
                 {0x1000005, 0.69, 7},
                 {0x100000f, 0.3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " p=" << c.p);
        auto* grid = Take<QFXEffectFaderGrid>(c.id);
        ASSERT_NE(grid, nullptr);
        const auto px = bench_->Draw(*grid, c.p);
        ExpectCells(px, *grid, [&](int order) {
            return std::optional<Bench::Side>(order < c.count ? Bench::kRight : Bench::kLeft);
        });
    }
    // Which cells those are, by place: the middle first, then the edges; the 2 x 2 grid's
    // first cell is column 0, row 1.
    auto* grid = Take<QFXEffectFaderGrid>(0x1000005);
    auto px = bench_->Draw(*grid, 0.33);
    EXPECT_TRUE(At(px, InCell(3, 1, 1, 0.5f, 0.5f), {0, 0, 255}));
    EXPECT_TRUE(At(px, InCell(3, 0, 1, 0.5f, 0.5f), {0, 0, 255}));
    EXPECT_TRUE(At(px, InCell(3, 2, 2, 0.5f, 0.5f), {255, 0, 0}));
    auto* two = Take<QFXEffectFaderGrid>(0x100000f);
    px = bench_->Draw(*two, 0.3);
    EXPECT_TRUE(At(px, InCell(2, 0, 1, 0.5f, 0.5f), {0, 0, 255}));
    EXPECT_TRUE(At(px, InCell(2, 1, 1, 0.5f, 0.5f), {255, 0, 0}));
}

TEST_F(CodedTransitions, AtTheVeryEndOneCellFillsTheFrame) {
    for (EffectId id : {EffectId{0x1000005}, EffectId{0x100000f}}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        auto* grid = Take<QFXEffectFaderGrid>(id);
        ASSERT_NE(grid, nullptr);
        EXPECT_TRUE(Bench::Shows(bench_->Draw(*grid, 0.0005), Bench::kLeft, 2));
        EXPECT_TRUE(Bench::Shows(bench_->Draw(*grid, 0.9995), Bench::kRight, 2));
    }
}

TEST_F(CodedTransitions, GridsFirstDrawnInTheMiddleDrawAFullGrid) {
    // Both picked mid-mix, the usual case: the first frame comes before any arrival at an end.
    auto* seq = Take<QFXEffectFaderGridSequencer>(0x1000013);
    ASSERT_NE(seq, nullptr);
    const auto px = bench_->Draw(*seq, 0.5);  // c = 5
    ExpectCells(px, *seq, [](int order) {
        return std::optional<Bench::Side>(order < 5 ? Bench::kRight : Bench::kLeft);
    });
    std::unique_ptr<QFXEffect> seqClone(seq->Clone());
    auto* seqCopy = dynamic_cast<QFXEffectFaderGridSequencer*>(seqClone.get());
    ASSERT_NE(seqCopy, nullptr);
    bench_->Attach(*seqCopy);
    ExpectCells(bench_->Draw(*seqCopy, 0.5), *seqCopy, [](int order) {
        return std::optional<Bench::Side>(order < 5 ? Bench::kRight : Bench::kLeft);
    });

    auto* fade = Take<QFXEffectFaderGridFade>(0x1000014);
    ASSERT_NE(fade, nullptr);
    // The second act at about count 5: orders below 4 show the right copy, above 4 the left.
    const auto side = [](int order) -> std::optional<Bench::Side> {
        if (order < 4) return Bench::kRight;
        if (order > 4) return Bench::kLeft;
        return std::nullopt;
    };
    ExpectCells(bench_->Draw(*fade, 0.5), *fade, side);
    std::unique_ptr<QFXEffect> fadeClone(fade->Clone());
    auto* fadeCopy = dynamic_cast<QFXEffectFaderGridFade*>(fadeClone.get());
    ASSERT_NE(fadeCopy, nullptr);
    bench_->Attach(*fadeCopy);
    ExpectCells(bench_->Draw(*fadeCopy, 0.5), *fadeCopy, side);
}

// What cell (j, i) of the fading grid shows at its middle when the black square and the small
// copy come at alpha a over the full picture of `behind`.
Colour OverBackground(Bench::Side copy, Bench::Side behind, int j, int i, double a) {
    const Colour tile = Bench::Colour(copy, 0.5f, 0.5f);
    const Colour bg = Bench::Colour(behind, (j + 0.5f) / 3, (i + 0.5f) / 3);
    Colour out;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<int>(bg[k] * (1 - a) * (1 - a) + tile[k] * a + 0.5);
    return out;
}

class FadingGrid : public CodedTransitions {
protected:
    // The first act at p = 0.18: orders 0-5 small copies over black, 6 at alpha 0.34 over the
    // full left picture, 7 and 8 the full left picture.
    void ExpectFirstAct(const tvtest::PicturePixels& px, const QFXEffectFaderGrid& grid) {
        const double f = QFXEffectFaderGridFade::CountsAt(0.18, 0.33, true).f;
        ASSERT_NEAR(f, 0.34, 0.01);
        const std::vector<int> order = grid.CellOrder();
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                const int k = order[3 * j + i];
                SCOPED_TRACE(testing::Message() << "cell " << j << ", " << i << " order " << k);
                const auto middle = InCell(3, j, i, 0.5f, 0.5f);
                if (k < 6) {
                    EXPECT_TRUE(At(px, middle, Bench::Colour(Bench::kLeft, 0.5f, 0.5f)));
                    EXPECT_TRUE(At(px, InCell(3, j, i, 0.06f, 0.9f),
                                   Bench::Colour(Bench::kLeft, 0.06f, 0.9f)));
                } else if (k == 6) {
                    EXPECT_TRUE(
                        At(px, middle, OverBackground(Bench::kLeft, Bench::kLeft, j, i, f), 5));
                } else {
                    EXPECT_TRUE(At(px, middle, Bench::Colour(Bench::kLeft, middle[0], middle[1])));
                }
            }
        }
    }
};

TEST_F(FadingGrid, FirstActBreaksTheLeftPictureUpCellByCell) {
    auto* fade = Take<QFXEffectFaderGridFade>(0x1000014);
    ASSERT_NE(fade, nullptr);
    fade->Seed(21);
    ExpectFirstAct(bench_->Draw(*fade, 0.18), *fade);
}

TEST_F(FadingGrid, SecondActChangesTheCopiesCellByCell) {
    auto* fade = Take<QFXEffectFaderGridFade>(0x1000014);
    ASSERT_NE(fade, nullptr);
    fade->Seed(4);
    bench_->Draw(*fade, 0.0);  // takes a pattern
    const auto px = bench_->Draw(*fade, 0.52);
    const double f = QFXEffectFaderGridFade::CountsAt(0.52, 0.33, true).f;
    ASSERT_NEAR(f, 0.73, 0.01);
    const std::vector<int> order = fade->CellOrder();
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const int k = order[3 * j + i];
            SCOPED_TRACE(testing::Message() << "cell " << j << ", " << i << " order " << k);
            Colour expected = Bench::Colour(k < 5 ? Bench::kRight : Bench::kLeft, 0.5f, 0.5f);
            if (k == 5) {
                // Over black: the left copy at 1 - f, then the right copy at f.
                const double l = 1 - f;
                expected = {static_cast<int>(255 * l * (1 - f) + 0.5), 0,
                            static_cast<int>(255 * f + 0.5)};
            }
            EXPECT_TRUE(At(px, InCell(3, j, i, 0.5f, 0.5f), expected));
        }
    }
    // The third act at 0.9: every copy gone, the full right picture.
    EXPECT_TRUE(Bench::Shows(bench_->Draw(*fade, 0.9), Bench::kRight, 2));
}

TEST_F(FadingGrid, BlackCellsKeepTheirAlphaAfterALatchFadeFrame) {
    QFXEffectFader* latch = Take(0x1000004);
    auto* fade = Take<QFXEffectFaderGridFade>(0x1000014);
    ASSERT_NE(latch, nullptr);
    ASSERT_NE(fade, nullptr);
    fade->Seed(8);
    bench_->Draw(*latch, 0.0);
    bench_->Draw(*latch, 0.3);  // the hidden left picture under the shown right one, added
    ExpectFirstAct(bench_->Draw(*fade, 0.18), *fade);
}

}  // namespace
