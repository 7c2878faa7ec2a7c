/*
 * Renders QFXShaderEffect into small offscreen targets and reads the pixels back to check what its
 * programs receive. This covers the standard uniforms, host values bound by key name and read each
 * frame, smoothing, an external texture, a per-cell middle vertex, and where a chain of effects
 * leaves its result. The fixture creates an input and an output target of edge_ pixels. Frame
 * passes them as a pair with the input second and expects the drawn picture to end up in the
 * output. Each probe program writes the value under test into a colour channel, so a value v reads
 * back as about v × 255.
 */
#include "effects/QFXShaderEffect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "effects/DeckDataStore.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace {

// Passes the texture coordinate on and hands middleVertex to the fragment stage as middle, which
// the middle-vertex test paints.
const char* const kVertex =
    "attribute vec3 middleVertex;\n"
    "varying vec3 middle;\n"
    "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0;"
    " middle = middleVertex; }\n";

// Copies the pair's picture unchanged, so the chain test can check that orientation survives each
// step.
const char* const kCopy =
    "uniform sampler2D texture;\n"
    "void main() { gl_FragColor = texture2D(texture, gl_TexCoord[0].st); }\n";

class ShaderEffects : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        // The targets are made here with edge_ at 1, so a test that sets a larger edge_ must
        // create both again.
        input_.Create(edge_, false);
        output_.Create(edge_, false);
    }

    // A built program from a fragment shader (and the vertex shader above).
    std::unique_ptr<ShaderProgram> Program(const std::string& fragment) {
        auto p = std::make_unique<ShaderProgram>(u"probe");
        p->SetVertexCode(kVertex);
        p->SetFragmentCode(fragment);
        p->Build();
        // A status of 0 means the build failed, and the failing fragment source is printed with
        // the error.
        EXPECT_NE(p->Status(), 0) << fragment;
        return p;
    }

    // Renders one frame of the effect over the input and reads what it drew.
    tvtest::PicturePixels Frame(QFXShaderEffect& e, float t = 0.0f) {
        TexturePair pair(&output_, &input_);  // the input's picture lies in its second target
        e.Render(&pair, t, true, 1.0f, 1, 1);
        RenderTargetFBO* drawn = e.GetRenderTargets()->Second();
        // After drawing, the effect's pair has the output second; the next effect in a chain reads
        // from there.
        EXPECT_EQ(drawn, &output_);
        return drawn ? tvtest::PicturePixels::Read(*drawn) : tvtest::PicturePixels({}, 0);
    }

    int edge_ = 1;
    RenderTargetFBO input_, output_;
};

// A uniform written into the red, green and blue channels of a one-pixel target.
std::string Probe(const std::string& declaration, const std::string& rgb) {
    return declaration + "\nvoid main() { gl_FragColor = vec4(" + rgb + ", 1.0); }\n";
}

TEST_F(ShaderEffects, StandardUniforms) {
    struct Case {
        const char* what;
        std::string fragment;
        double value;
        float time;
        int r, g, b;
    };
    // Each expected channel is the value × 255, rounded. Ratio 0.75 gives 191 and time 2 / 4 gives
    // 128. At 120 BPM a beat lasts 0.5 s, so t = 1.25 is 2.5 beats, phase 0.5, which reads 128.
    // Ratiotime stays 0 at value 0 even at 3 s.
    const Case cases[] = {
        {"rgb at 0.5 is cyan", Probe("uniform vec3 rgb;", "rgb"), 0.5, 0, 0, 255, 255},
        {"rgb at 1/3 is blue", Probe("uniform vec3 rgb;", "rgb"), 1.0 / 3, 0, 0, 0, 255},
        {"ratio", Probe("uniform float ratio;", "ratio, 0.0, 0.0"), 0.75, 0, 191, 0, 0},
        {"time", Probe("uniform float time;", "time / 4.0, 0.0, 0.0"), 0.0, 2.0f, 128, 0, 0},
        {"beat phase at 120 BPM, t = 1.25",
         Probe("uniform float kQFX_KolvexDataOutputPositionInBeat;",
               "kQFX_KolvexDataOutputPositionInBeat, 0.0, 0.0"),
         0.0, 1.25f, 128, 0, 0},
        {"ratio time stands still at 0",
         Probe("uniform float ratiotime;", "0.5 + ratiotime, 0.0, 0.0"), 0.0, 3.0f, 128, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two arguments are the grid's cells across and down, as the middle-vertex test
        // shows; one cell is enough for a flat probe.
        QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
        auto p = Program(c.fragment);
        e.SetProgram(p.get());
        e.SetValue(c.value);  // as the slot does; a jump of 0.2 or more lands in one frame
        const tvtest::PicturePixels px = Frame(e, c.time);
        ASSERT_FALSE(px.Empty());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), c.r, c.g, c.b));
    }
}

TEST_F(ShaderEffects, BeatPhaseFollowsTheDecksPitchedTempo) {
    DeckDataStore store;
    double bpm = 90.0;
    store.SetRecord(4, 4, 0, &bpm, 1);
    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
    auto p = Program(Probe("uniform float kQFX_KolvexDataOutputPositionInBeat;",
                           "kQFX_KolvexDataOutputPositionInBeat, 0.0, 0.0"));
    e.SetProgram(p.get());
    e.SetDataSource(&store);
    // 90 BPM: a beat lasts 2/3 s, so t = 1.0 is half-way through the second beat.
    const tvtest::PicturePixels px = Frame(e, 1.0f);
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 128, 0, 0));
}

TEST_F(ShaderEffects, HostValuesBindByKeyNameAndAreReadLive) {
    DeckDataStore store;
    double songBpm = 0.25, otherBpm = 0.5;
    int32_t deck = 2;
    float lmh[3] = {0.2f, 0.4f, 0.6f};
    float low4[4] = {0.1f, 0.3f, 0.5f, 0.7f};
    store.SetRecord(3, 4, 0, &songBpm, 1);
    // The record at 4096 is the one the kQFX_Secondary_ uniform reads, as the green channel of
    // buffer (0, 0) shows.
    store.SetRecord(3, 4, 4096, &otherBpm, 1);
    store.SetRecord(0, 2, 0, &deck, 1);
    store.SetRecord(22, 3, 0, lmh, 3);
    store.SetRecord(20, 3, 0, low4, 4);
    // The expected blue of 128 at buffer (0, 0) is 2 / 4 + 0, so a record with a null value reads
    // as 0.
    store.SetRecord(5, 4, 0, nullptr, 1);  // the host had no such record

    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
    auto p = Program(
        "uniform float kQFX_KolvexDataSongBPM;\n"
        "uniform float kQFX_Secondary_KolvexDataSongBPM;\n"
        "uniform float kQFX_KolvexDataSongLength;\n"
        "uniform int kQFX_KolvexDataDeck;\n"
        "uniform vec3 kQFX_KolvexDataOutputLMHBins;\n"
        "uniform vec4 kQFX_KolvexDataOutputFFTBinsLowFour;\n"
        "uniform float pick;\n"
        "void main() {\n"
        "  vec3 c = vec3(kQFX_KolvexDataSongBPM, kQFX_Secondary_KolvexDataSongBPM,\n"
        "                float(kQFX_KolvexDataDeck) / 4.0 + kQFX_KolvexDataSongLength);\n"
        "  if (gl_FragCoord.x > 1.0) c = kQFX_KolvexDataOutputLMHBins;\n"
        "  if (gl_FragCoord.y > 1.0) c = kQFX_KolvexDataOutputFFTBinsLowFour.yzw;\n"
        "  gl_FragColor = vec4(c, 1.0);\n"
        "}\n");
    e.SetProgram(p.get());
    e.SetDataSource(&store);

    // A 2 x 2 target: buffer pixel (0, 0) shows the doubles and the int, (1, 0) the three
    // floats, (0, 1) the four floats. Picture (x, y) lies at buffer column y, row 1 - x.
    edge_ = 2;
    input_.Create(edge_, false);
    output_.Create(edge_, false);
    tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    // Buffer (0, 0) reads 64 and 128 for 0.25 and 0.5, and 128 for 2 / 4 + 0. The other checks
    // read 51, 102, 153 for 0.2, 0.4, 0.6 and 77, 128, 179 for yzw = 0.3, 0.5, 0.7.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.25f), 64, 128, 128));  // buffer (0, 0)
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.75f), 51, 102, 153));  // buffer (1, 0)
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.25f, 0.25f), 77, 128, 179));  // buffer (0, 1)

    songBpm = 0.75;  // the host writes a new value: the next frame shows it
    otherBpm = 1.0;
    px = Frame(e);
    // 0.75 and 1.0 read 191 and 255 without the program being set again, so values are fetched
    // through the records each frame.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.25f), 191, 255, 128));
}

TEST_F(ShaderEffects, SmoothingAppliesToBothDecksValuesOfTheKey) {
    DeckDataStore store;
    float own[3] = {0.5f, 0.5f, 0.5f};
    float other[3] = {0.5f, 0.5f, 0.5f};
    store.SetRecord(22, 3, 0, own, 3);
    // The key is set at both places, so one SetDataSmoothing call must cover both the primary and
    // the secondary uniform.
    store.SetRecord(22, 3, 4096, other, 3);

    for (bool smoothed : {false, true}) {
        SCOPED_TRACE(smoothed ? "smoothed" : "plain");
        QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
        if (smoothed) e.SetDataSmoothing(22, 0.5);
        auto p = Program(
            "uniform vec3 kQFX_KolvexDataOutputLMHBins;\n"
            "uniform vec3 kQFX_Secondary_KolvexDataOutputLMHBins;\n"
            "void main() { gl_FragColor = vec4(kQFX_KolvexDataOutputLMHBins.x,\n"
            "  kQFX_Secondary_KolvexDataOutputLMHBins.x, 0.0, 1.0); }\n");
        e.SetProgram(p.get());
        e.SetDataSource(&store);
        const tvtest::PicturePixels px = Frame(e);
        ASSERT_FALSE(px.Empty());
        // Smoothed with gain 1: the first frame moves half-way from 0 toward 0.5.
        const int expected = smoothed ? 64 : 128;
        // Smoothed, 0.25 reads 64 in both channels; plain, 0.5 reads 128.
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), expected, expected, 0));
    }
}

TEST_F(ShaderEffects, ExternalTextureOnUnitOne) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const unsigned char green[4] = {0, 255, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    // A nearest min filter makes the single-level texture complete. The default filter expects
    // mipmaps, and an incomplete texture samples as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The red input on unit 0 plus the green external texture on unit 1 give yellow, 255, 255, 0,
    // only if both are bound.
    tvtest::PaintSolid(input_, 1, 0, 0);

    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
    auto p = Program(
        "uniform sampler2D texture;\n"
        "uniform sampler2D externalTexture;\n"
        "void main() { gl_FragColor = vec4(texture2D(texture, vec2(0.5)).r,\n"
        "  texture2D(externalTexture, vec2(0.5)).g, 0.0, 1.0); }\n");
    e.SetProgram(p.get());
    e.SetExternalTexture(static_cast<int>(tex));
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 255, 255, 0));
    // The texture belongs to the test and is removed here.
    glDeleteTextures(1, &tex);
}

TEST_F(ShaderEffects, MiddleVertexIsTheCentreOfEachCell) {
    edge_ = 8;
    input_.Create(edge_, false);
    output_.Create(edge_, false);
    // Four cells across and two down on an 8 by 8 target.
    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 4, 2);
    auto p = Program(
        "varying vec3 middle;\n"
        "void main() { gl_FragColor = vec4(middle.x, middle.y, middle.z, 1.0); }\n");
    e.SetProgram(p.get());
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    struct Cell {
        float x, y;
    };
    for (const Cell c : {Cell{0.1f, 0.2f}, Cell{0.4f, 0.7f}, Cell{0.9f, 0.9f}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // This is the middle of the cell that holds the sample. At (0.4, 0.7) that is column 1,
        // row 1, with middle (0.375, 0.75), which reads as 96 and 191.
        const float mx = (static_cast<int>(c.x * 4) + 0.5f) / 4;
        const float my = (static_cast<int>(c.y * 2) + 0.5f) / 2;
        EXPECT_TRUE(tvtest::ColourNear(px.At(c.x, c.y), static_cast<int>(mx * 255 + 0.5f),
                                       static_cast<int>(my * 255 + 0.5f), 0));
    }
}

// The picture painted by the chain test: red, a green top-left corner, a blue block at the
// bottom right.
void ExpectMarkers(const tvtest::PicturePixels& px) {
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.1f, 0.9f), 0, 255, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.9f, 0.9f), 255, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.9f, 0.1f), 0, 0, 255));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.1f, 0.1f), 255, 0, 0));
    // Not symmetric about either diagonal: a mirrored or turned copy fails one of these.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.6f, 0.1f), 0, 0, 255));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.9f, 0.4f), 255, 0, 0));
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.4f, 0.1f), 255, 0, 0));
}

// drawing -> bypassed -> drawing: the result lies in the second target of the last effect's
// pair and the picture keeps its orientation, with a program and with the fixed pipeline.
TEST_F(ShaderEffects, ChainKeepsTheResultInTheSecondTargetTheRightWayRound) {
    edge_ = 16;
    input_.Create(edge_, false);
    output_.Create(edge_, false);
    tvtest::PaintPicture(input_, [] {
        tvtest::FillPictureRect(0, 0, 1, 1, 1, 0, 0);
        tvtest::FillPictureRect(0, 0.75f, 0.25f, 1, 0, 1, 0);  // green top-left corner
        tvtest::FillPictureRect(0.5f, 0, 1, 0.25f, 0, 0, 1);   // blue bottom-right block
    });
    auto copy = Program(kCopy);
    for (bool withProgram : {true, false}) {
        SCOPED_TRACE(withProgram ? "program" : "fixed pipeline");
        // The first effect uses a 3 by 2 grid and the others one cell each, so the copy must also
        // line up across cell borders.
        QFXShaderEffect first(1, u"A", u"C", 0x6, 0.0, 3, 2),
            bypassed(2, u"B", u"C", 0x6, 0.0, 1, 1), last(3, u"C", u"C", 0x6, 0.0, 1, 1);
        if (withProgram) {
            first.SetProgram(copy.get());
            last.SetProgram(copy.get());
        }
        bypassed.SetBypassed(true);
        TexturePair source(&output_, &input_);
        first.Render(&source, 0, true, 1, 1, 1);
        ASSERT_EQ(first.GetRenderTargets()->Second(), &output_);
        ExpectMarkers(tvtest::PicturePixels::Read(output_));
        // The bypassed effect takes the first effect's pair and leaves it as it is, so the picture
        // stays in output_.
        bypassed.Render(first.GetRenderTargets(), 0, true, 1, 1, 1);
        EXPECT_EQ(bypassed.GetRenderTargets()->Second(), &output_);
        last.Render(bypassed.GetRenderTargets(), 0, true, 1, 1, 1);
        // The last effect reads output_ and draws into input_, so the result again ends in its
        // pair's second target.
        ASSERT_EQ(last.GetRenderTargets()->Second(), &input_);
        ExpectMarkers(tvtest::PicturePixels::Read(input_));
    }
}

TEST_F(ShaderEffects, DrawIfVisibleUsesTheBaseQuadOverTheSecondTarget) {
    edge_ = 4;
    RenderTargetFBO canvas;
    canvas.Create(edge_, false);
    input_.Create(edge_, false);
    output_.Create(edge_, false);
    tvtest::PaintSolid(output_, 1, 0, 0);
    tvtest::PaintSolid(input_, 0, 0, 1);
    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
    // With no declaration the probe draws green, so green would show if DrawIfVisible ran the
    // program instead of drawing the second target.
    auto p = Program(Probe("", "0.0, 1.0, 0.0"));  // the grid would draw green
    e.SetProgram(p.get());
    e.SetBypassed(true);
    TexturePair pair(&output_, &input_);
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible);
        // With visible false there is nothing to draw, and the canvas stays black.
        e.Render(&pair, 0, visible, 1, 1, 1);
        tvtest::PaintPicture(canvas, [&] {
            // A white colour lets the quad show the texture's colour unchanged.
            glColor4f(1, 1, 1, 1);
            e.DrawIfVisible(0, 0, 1, 1);
        });
        const tvtest::PicturePixels px = tvtest::PicturePixels::Read(canvas);
        ASSERT_FALSE(px.Empty());
        // Bypassed, the pair is unchanged, so the second target is input_ in blue, not output_ in
        // red.
        EXPECT_TRUE(visible ? tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 255)
                            : tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 0));
    }
}

TEST_F(ShaderEffects, KeepsACopyOfABuiltProgramAndRefusesAFailedOne) {
    QFXShaderEffect e(1, u"Probe", u"C", 0x6, 0.0, 1, 1);
    auto good = Program(Probe("uniform float ratio;", "ratio, 0.0, 0.0"));
    e.SetProgram(good.get());
    // The effect keeps its own copy of the program: a different object, marked as a clone, that
    // shares the GL handle.
    ShaderProgram* kept = e.GetProgram();
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, good.get());
    EXPECT_TRUE(kept->IsClone());
    EXPECT_EQ(kept->ProgramHandle(), good->ProgramHandle());

    tvtest::StdoutCapture quiet;  // the failed build prints its log
    auto* broken = new ShaderProgram(u"broken");
    broken->SetVertexCode(kVertex);
    broken->SetFragmentCode("void main() { this is not glsl }");
    broken->Build();
    quiet.Take();
    ASSERT_EQ(broken->Status(), 0);
    e.SetProgram(broken);  // the effect deletes a program that did not build
    // The failed program is refused, and the earlier copy stays in use.
    EXPECT_EQ(e.GetProgram(), kept);

    e.SetValue(0.5);
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    // Ratio 0.5 reads 128, drawn with the kept program.
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 128, 0, 0));
}

}  // namespace
