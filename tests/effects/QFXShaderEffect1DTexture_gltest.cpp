/*
 * Tests the gradient-map effect against a PNG of colour rows written into a temporary data folder.
 * The effect's value picks a row, the input's brightness picks a texel along it, and the result is
 * always opaque. The fixture points DataFolders at the temporary folder for each test and puts the
 * root back afterwards. The effect reads the picture while Make builds it, as the "no gradients"
 * message captured around Make shows, so each test writes its picture first. Further tests cover
 * clones sharing one program while owning their row textures, pass-through with no gradients or
 * when bypassed, support checks and the built-in catalogue.
 */
#include "effects/QFXShaderEffect1DTexture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EffectFrame.h"
#include "effects/BuiltInCatalogue.h"
#include "effects/EffectLoadFlags.h"
#include "platform/DataFolders.h"
#include "platform/ShaderProgram.h"
#include "support/CapsOverride.h"
#include "support/PngFixture.h"

namespace {

using Colour = std::array<uint8_t, 3>;

// Eight flat gradients; the effect's row k is the picture's k-th row from the bottom.
const Colour kRows[8] = {{250, 10, 10},  {10, 250, 10},  {10, 10, 250}, {250, 250, 10},
                         {10, 250, 250}, {250, 10, 250}, {120, 60, 30}, {30, 60, 120}};

class GradientEffect : public tvtest::EffectFrameTest {
protected:
    void SetUp() override {
        tvtest::EffectFrameTest::SetUp();
        folder_ = std::make_unique<tvtest::TempFolder>();
        // Every path the effect builds under DataFolders now lands in the temporary folder, so the
        // tests never touch the real textures.
        DataFolders::SetRoot(folder_->Path());
        std::filesystem::create_directories(DataFolders::TexturesFolder());
    }
    void TearDown() override {
        // The root is put back before the folder is deleted, so it never points into a folder that
        // is gone.
        DataFolders::SetRootFromExecutable();
        folder_.reset();
        tvtest::EffectFrameTest::TearDown();
    }

    std::string PicturePath() const {
        return DataFolders::TexturesFolder() + QFXShaderEffect1DTexture::kGradientFile;
    }

    // Writes the gradient picture; rows are given in the effect's order (bottom first).
    void WriteGradients(const std::vector<std::vector<Colour>>& rows) {
        std::vector<uint8_t> bytes;
        // PNG rows run top to bottom, so the list is written in reverse: rows[0], the effect's row
        // 0, becomes the picture's last row.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            for (const Colour& c : *row) bytes.insert(bytes.end(), c.begin(), c.end());
        // The width comes from rows[0], so the list must not be empty and every row must hold as
        // many colours.
        ASSERT_TRUE(tvtest::WritePng(PicturePath(), static_cast<uint32_t>(rows[0].size()),
                                     static_cast<uint32_t>(rows.size()), 8, PNG_COLOR_TYPE_RGB,
                                     bytes));
    }

    void WriteFlatRows() {
        std::vector<std::vector<Colour>> rows;
        // Each of the eight rows holds 16 identical texels, so any input brightness gives that
        // row's colour.
        for (const Colour& c : kRows) rows.emplace_back(16, c);
        WriteGradients(rows);
    }

    static std::unique_ptr<QFXShaderEffect1DTexture> Make() {
        // Made with value 0.0, so a test that never calls SetValue sees row 0.
        return std::make_unique<QFXShaderEffect1DTexture>(QFXShaderEffect1DTexture::kId,
                                                          u"Gradient", u"C", 0x12, 0.0);
    }

    std::unique_ptr<tvtest::TempFolder> folder_;
};

TEST_F(GradientEffect, TheValuePicksTheRow) {
    WriteFlatRows();
    struct Case {
        double value;
        int row;
    };
    // The cases fit row = floor(value × 8) held to 7. For example, 0.2 gives 1.6 and so row 1,
    // 0.49 gives 3.92 and so row 3, and 1.0 gives 8, which is held to row 7.
    const Case cases[] = {{0.0, 0}, {0.2, 1}, {0.49, 3}, {0.999, 7}, {1.0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto e = Make();
        ASSERT_TRUE(e->IsSupported());
        ASSERT_EQ(e->GetGradientCount(), 8);
        e->SetValue(c.value);  // a jump of 0.2 or more lands in one frame
        const tvtest::PicturePixels px = Frame(*e);
        ASSERT_FALSE(px.Empty());
        EXPECT_EQ(e->GetGradientIndex(), c.row);
        const Colour& want = kRows[c.row];
        for (const auto& [x, y] : {std::pair{0.25f, 0.25f}, {0.75f, 0.75f}, {0.5f, 0.5f}}) {
            EXPECT_TRUE(tvtest::ColourNear(px.At(x, y), want[0], want[1], want[2]));
            EXPECT_EQ(px.At(x, y)[3], 255);  // opaque whatever the input
        }
    }
}

TEST_F(GradientEffect, BrightnessPicksTheTexelEndsIncluded) {
    // One ramp: texel i is (i, 255 - i, 64), so red reads the brightness back and a border
    // blended into either end shows as a halved red or green.
    std::vector<Colour> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 64});
    WriteGradients({ramp});
    struct Case {
        const char* what;
        float r, g, b;
    };
    const Case cases[] = {
        {"black", 0.0f, 0.0f, 0.0f},
        {"white", 1.0f, 1.0f, 1.0f},
        {"grey 0.5", 0.5f, 0.5f, 0.5f},
        {"the mean of the channels, not one of them", 1.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::PaintSolid(input_, c.r, c.g, c.b);
        const tvtest::RGBA in = tvtest::PicturePixels::Read(input_).At(0.5f, 0.5f);
        // The input is read back rather than taken from c, so the effect and the test see the same
        // rounding. The +1 rounds the mean, so a reading of 255, 128, 0 gives (383 + 1) / 3 = 128.
        const int level = (in[0] + in[1] + in[2] + 1) / 3;
        auto e = Make();
        const tvtest::RGBA out = Frame(*e).At(0.5f, 0.5f);
        // Black must land on texel 0 and white on texel 255, not on a blend with the border,
        // within a tolerance of 1.
        EXPECT_TRUE(tvtest::ColourNear(out, level, 255 - level, 64, 1));
        EXPECT_EQ(out[3], 255);
    }
}

TEST_F(GradientEffect, ClonesShareTheProgramAndOwnTheirRows) {
    WriteFlatRows();
    auto prototype = Make();
    ASSERT_NE(prototype->GetProgram(), nullptr);
    std::vector<GLuint> cloneRows;
    {
        std::vector<std::unique_ptr<QFXEffect>> clones;
        // Fifty clones are made and dropped inside this scope. Each must share the program, hold
        // eight row textures of its own and leave none behind once it is destroyed.
        for (int i = 0; i < 50; ++i) {
            clones.emplace_back(prototype->Clone());
            auto* clone = dynamic_cast<QFXShaderEffect1DTexture*>(clones.back().get());
            ASSERT_NE(clone, nullptr);
            EXPECT_EQ(clone->GetProgram(), prototype->GetProgram());
            EXPECT_EQ(clone->GetGradientCount(), 8);
            for (GLuint t : clone->GetGradientTextures()) cloneRows.push_back(t);
        }
    }
    for (GLuint t : cloneRows)
        EXPECT_FALSE(glIsTexture(t)) << "row texture " << t << " outlived its clone";
    // The prototype's rows outlive the clones, and it still draws row 3 for 0.49.
    for (GLuint t : prototype->GetGradientTextures()) EXPECT_TRUE(glIsTexture(t));

    prototype->SetValue(0.49);
    EXPECT_TRUE(tvtest::ColourNear(Frame(*prototype).At(0.5f, 0.5f), kRows[3][0], kRows[3][1],
                                   kRows[3][2]));

    // The program lives on with the last holder, whichever it is.
    std::unique_ptr<QFXEffect> last(prototype->Clone());
    prototype.reset();
    last->SetValue(1.0);
    EXPECT_TRUE(
        tvtest::ColourNear(Frame(*last).At(0.5f, 0.5f), kRows[7][0], kRows[7][1], kRows[7][2]));
}

TEST_F(GradientEffect, WithoutGradientsTheInputPassesThrough) {
    struct Case {
        const char* what;
        const char* contents;  // null: no file at all
    };
    const Case cases[] = {{"no picture", nullptr}, {"not a picture", "GIF89a, not a PNG at all"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This case writes text under the picture's name, so a file exists but does not load as a
        // PNG.
        if (c.contents) std::ofstream(PicturePath()) << c.contents;
        tvtest::StdoutCapture out;
        auto e = Make();
        EXPECT_NE(out.Take().find("no gradients"), std::string::npos);
        EXPECT_EQ(e->GetGradientCount(), 0);
        e->SetValue(1.0);
        const tvtest::PicturePixels px = Frame(*e);
        // With no gradients the pair is left as given, so its second target is still the input.
        EXPECT_EQ(e->GetRenderTargets()->Second(), &input_);
        for (const auto& [x, y] : {std::pair{0.25f, 0.25f}, {0.75f, 0.25f}, {0.5f, 0.5f}})
            EXPECT_TRUE(ShowsInput(px, x, y));
    }
}

TEST_F(GradientEffect, BypassedItPassesThroughAndStillFollowsTheValue) {
    WriteFlatRows();
    auto e = Make();
    e->SetBypassed(true);
    e->SetValue(0.49);
    const tvtest::PicturePixels px = Frame(*e);
    EXPECT_TRUE(ShowsInput(px, 0.25f, 0.75f));
    // Bypass skips the drawing, but the value still moves the row: 0.49 picks row 3, just as it
    // does when drawing.
    EXPECT_EQ(e->GetGradientIndex(), 3);
}

TEST_F(GradientEffect, UnsupportedWithoutMultitextureOrAProgram) {
    WriteFlatRows();
    {
        // The override lasts only for this scope, so the last check sees the real capabilities
        // again.
        tvtest::CapsOverride caps;
        caps.Set(GLExtension::Multitexture, false);
        EXPECT_FALSE(Make()->IsSupported());
    }
    {
        auto broken = std::make_shared<ShaderProgram>(u"broken");
        broken->SetVertexCode("void main(){gl_Position = ftransform();}");
        broken->SetFragmentCode("void main(){ this is not GLSL }");
        broken->Build();
        // The failed program is handed to the constructor. The effect drops it and reports itself
        // unsupported.
        QFXShaderEffect1DTexture e(QFXShaderEffect1DTexture::kId, u"Gradient", u"C", 0x12, 0.0,
                                   broken);
        EXPECT_FALSE(e.IsSupported());
        EXPECT_EQ(e.GetProgram(), nullptr);
    }
    EXPECT_TRUE(Make()->IsSupported());
}

// With a real driver the catalogue keeps the gradient effect; without multitexture it drops it
// and keeps the others.
TEST_F(GradientEffect, TheCatalogueKeepsItOnlyWhereItRuns) {
    for (bool multitexture : {true, false}) {
        SCOPED_TRACE(multitexture);
        tvtest::CapsOverride caps;
        caps.Set(GLExtension::Multitexture, multitexture);
        EffectLoadFlags flags;
        std::vector<std::unique_ptr<QFXEffect>> made;
        // The catalogue hands out raw pointers; wrapping them in unique_ptr frees every effect at
        // the end of each pass.
        for (QFXEffect* e : CreateBuiltInEffects(flags)) made.emplace_back(e);
        bool gradient = false, spectrum = false;
        for (const auto& e : made) {
            gradient = gradient || e->GetId() == QFXShaderEffect1DTexture::kId;
            // Another built-in id, which must be present with and without multitexture.
            spectrum = spectrum || e->GetId() == 0x1100006;
        }
        EXPECT_EQ(gradient, multitexture);
        EXPECT_TRUE(spectrum);
    }
}

}  // namespace
