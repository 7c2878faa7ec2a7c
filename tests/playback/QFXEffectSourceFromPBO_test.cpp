/*
 * Checks the band geometry that QFXEffectSourceFromPBO::ComputeGeometry derives for each fit mode,
 * and the aspect bookkeeping of a source effect over a synthetic movie. One parameterized test
 * runs every FitCase row and expects the horizontal band x0..x1, a vertical span fixed at 0..1,
 * the scales s and t, and the resulting content aspect. A second test writes a 1920x1080 synthetic
 * file into a temporary directory and opens it as a movie. It then drives one source through
 * SetMovie, SetOutputAspect, SetFitMode, Clone and Render in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "playback/QFXEffectSourceFromPBO.h"
#include "playback/doubles/SyntheticMovie.h"
#include "playback/doubles/TempDir.h"

namespace {

// One table row holds the fit mode and both aspects going in, then the expected band edges, scales
// and content aspect; its name also names the test instance.
struct FitCase {
    const char* name;
    int fitMode;
    float movieAspect, outputAspect;
    float x0, x1, s, t, content;
};

// Lets gtest print a failing row by its name instead of as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitGeometry : public ::testing::TestWithParam<FitCase> {};

constexpr float kHd = 1920.0f / 1080.0f;
// Only the unknown-mode row expects this back, so each known mode in the table sets the content
// aspect itself.
constexpr float kPrevious = 0.5f;  // content aspect before the call

TEST_P(FitGeometry, BandScaleAndContentAspect) {
    const FitCase& c = GetParam();
    const auto g = QFXEffectSourceFromPBO::ComputeGeometry(c.fitMode, c.movieAspect, c.outputAspect,
                                                           kPrevious);
    EXPECT_NEAR(g.x0, c.x0, 1e-4);
    EXPECT_NEAR(g.x1, c.x1, 1e-4);
    EXPECT_FLOAT_EQ(g.y0, 0.0f);
    EXPECT_FLOAT_EQ(g.y1, 1.0f);
    EXPECT_NEAR(g.s, c.s, 1e-4);
    EXPECT_NEAR(g.t, c.t, 1e-4);
    EXPECT_NEAR(g.contentAspect, c.content, 1e-4);
}

// For fit0_hd_in_square, the band is 1080/1920 = 0.5625 wide, centred as 0.5 ± 0.28125, which
// gives 0.21875..0.78125. The lambda turns each row's name into the instance name, so names must
// stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Source, FitGeometry,
    ::testing::Values(
        FitCase{"fit0_hd_in_square", 0, kHd, 1.0f, 0.21875f, 0.78125f, 1, 1, kHd},
        FitCase{"fit0_hd_in_wider", 0, kHd, 2.0f, 0.25f, 0.75f, 1, kHd / 2.0f, 2.0f},
        FitCase{"fit0_hd_in_narrower_wide", 0, kHd, 1.3333f, 0.5f - 0.5f / kHd, 0.5f + 0.5f / kHd,
                1, 1, kHd},
        FitCase{"fit0_portrait_in_portrait_taller", 0, 0.5f, 0.75f, 0, 1, 1, 0.5f / 0.75f, 0.75f},
        FitCase{"fit0_portrait_in_narrower", 0, 0.75f, 0.5f, -0.16667f, 1.16667f, 1, 1, 0.75f},
        FitCase{"fit1_stretch_wide_output", 1, kHd, 2.0f, 0.25f, 0.75f, 1, 1, 2.0f},
        FitCase{"fit1_stretch_square_output", 1, kHd, 1.0f, 0, 1, 1, 1, 1.0f},
        FitCase{"fit2_crop_sides", 2, kHd, 1.3333f, 0.125f, 0.875f, 1.3333f / kHd, 1, 1.3333f},
        FitCase{"fit2_crop_top_and_bottom", 2, kHd, 2.0f, 0.25f, 0.75f, 1, kHd / 2.0f, 2.0f},
        FitCase{"fit2_equal", 2, 2.0f, 2.0f, 0.25f, 0.75f, 1, 1, 2.0f},
        FitCase{"fit3_movie_band", 3, kHd, 2.0f, 0.21875f, 0.78125f, 1, 1, kHd},
        FitCase{"fit3_portrait_full", 3, 0.75f, 2.0f, 0, 1, 1, 1, 0.75f},
        FitCase{"unknown_mode_full_keeps_content", 7, kHd, 2.0f, 0, 1, 1, 1, kPrevious}),
    [](const auto& info) { return std::string(info.param.name); });

// Every step uses one source, so each expectation depends on the setters called before it.
TEST(SourceEffect, MovieAspectFollowsTheMovieAndTheSetters) {
    TempDir dir;
    SyntheticFile file;
    file.width = 1920;
    file.height = 1080;
    ASSERT_TRUE(file.Write(dir.File("hd.syn")));
    SyntheticMovie movie(0, QFXMovie::kTypeGst);
    ASSERT_EQ(movie.Open(dir.File("hd.syn").c_str()), QFXMovie::kOpenOk);

    QFXEffectSourceFromPBO source(nullptr);
    EXPECT_EQ(source.GetId(), 0x1200000u);
    EXPECT_EQ(source.GetName(), u"QTtoFrameBufferConversion");
    EXPECT_EQ(source.GetClass(), u"Hidden");
    EXPECT_FLOAT_EQ(source.GetTargetAspect(), 1.0f);
    EXPECT_EQ(source.GetFrameStatus(), -1);

    source.SetMovie(&movie);
    EXPECT_NEAR(source.GetTargetAspect(), kHd, 1e-5);
    EXPECT_NEAR(source.GetAspect(), kHd, 1e-5);  // fit 0 into a square output
    source.SetOutputAspect(2.0f);
    EXPECT_FLOAT_EQ(source.GetSourceAspect(), 2.0f);
    EXPECT_FLOAT_EQ(source.GetAspect(), 2.0f);
    source.SetFitMode(3);
    EXPECT_NEAR(source.GetAspect(), kHd, 1e-5);
    // Aspects that are not positive numbers would divide by zero: ignored.
    source.SetOutputAspect(0.0f);
    source.SetOutputAspect(-1.0f);
    source.SetOutputAspect(NAN);
    // The last accepted aspect, 2, survives all three rejected values.
    EXPECT_FLOAT_EQ(source.GetSourceAspect(), 2.0f);

    source.SetValue(0.25);
    // The test takes ownership of the clone; the copy keeps the id and the same movie.
    std::unique_ptr<QFXEffect> copy(source.Clone());
    EXPECT_EQ(copy->GetId(), 0x1200000u);
    EXPECT_NEAR(copy->GetTargetAspect(), kHd, 1e-5);  // the same movie
    EXPECT_DOUBLE_EQ(copy->GetValueTarget(),
                     source.GetCurrentValue());  // the eased value, not the target

    source.SetMovie(nullptr);
    EXPECT_FLOAT_EQ(source.GetTargetAspect(), 1.0f);
    // Without framebuffers and without a movie, a render holds nothing.
    source.Render(nullptr, 0, true, 1, 1, 1);
    EXPECT_EQ(source.GetHeldTexture(), nullptr);
    EXPECT_FALSE(source.GetVisible());
}

}  // namespace
