// Two-pass, two-source, audio-linked shader effects and shader transitions, driven by small
// probe shaders whose output says what the effect bound and sent.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DescriptionSources.h"
#include "effects/DeckDataStore.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXEffectTwoSource.h"
#include "effects/QFXShaderEffectAudio.h"
#include "effects/QFXShaderEffectAudioTwoPass.h"
#include "effects/QFXShaderEffectTwoPass.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace {

using tvtest::kVertex;

// Builds a probe program from the shared vertex code and the given fragment, with "#version 120"
// in front. A failed build is reported with its fragment source, but the test goes on and the
// program is still returned.
std::unique_ptr<ShaderProgram> Program(const std::string& fragment) {
    auto p = std::make_unique<ShaderProgram>(u"probe");
    p->SetVertexCode(kVertex);
    p->SetFragmentCode("#version 120\n" + fragment);
    p->Build();
    EXPECT_NE(p->Status(), 0) << fragment;
    return p;
}

// Side length in pixels of every square target the fixture makes. Column maps a column index to
// its texel centre, so 0 gives 0.0625 and 7 gives 0.9375.
constexpr int kEdge = 8;

// Picture column c of an edge-wide target, at mid height.
float Column(int c) { return (c + 0.5f) / kEdge; }

// Fixture with four targets. input_ is painted solid red and otherOut_ solid blue, while output_
// and otherIn_ are left unpainted.
class Variants : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        for (RenderTargetFBO* t : {&input_, &output_, &otherIn_, &otherOut_})
            t->Create(kEdge, false);
        tvtest::PaintSolid(input_, 1, 0, 0);
        tvtest::PaintSolid(otherOut_, 0, 0, 1);
    }

    // One frame over the red input; the picture the effect leaves in its second target.
    tvtest::PicturePixels Frame(QFXEffect& e, float t = 0.0f) {
        // output_ goes first and input_ second. The effect reads the second slot as this frame's
        // picture.
        TexturePair pair(&output_, &input_);
        e.Render(&pair, t, true, 1.0f, 1, 1);
        RenderTargetFBO* drawn = e.GetRenderTargets()->Second();
        // When the effect ends with no second target, an empty picture is returned, so callers
        // check Empty before sampling.
        return drawn ? tvtest::PicturePixels::Read(*drawn) : tvtest::PicturePixels({}, 0);
    }

    RenderTargetFBO input_, output_, otherIn_, otherOut_;
};

// The first pass moves its own last picture one pixel right and adds 32; the main pass shows
// the first pass's result.
const char* const kShiftAndAdd =
    "uniform sampler2D back_buffer_texture;\n"
    "void main() { vec2 c = gl_TexCoord[0].st + vec2(0.0, 1.0 / 8.0);\n"
    "  gl_FragColor = texture2D(back_buffer_texture, c) + vec4(32.0 / 255.0); }\n";
const char* const kShowFirstPass =
    "uniform sampler2D first_pass_texture;\n"
    "void main() { gl_FragColor = texture2D(first_pass_texture, gl_TexCoord[0].st); }\n";

// The first pass reads back its own previous result and the main pass only shows it. Any growth
// from frame to frame therefore comes from the first pass's feedback.
std::unique_ptr<QFXShaderEffectTwoPass> FeedbackEffect() {
    auto e = std::make_unique<QFXShaderEffectTwoPass>(40200, u"Feedback", u"C", 0x86, 0.0, 1, 1);
    auto first = Program(kShiftAndAdd);
    auto main = Program(kShowFirstPass);
    e->SetFirstPassProgram(first.get());
    e->SetProgram(main.get());
    e->SetOutputSize(kEdge, kEdge);
    return e;
}

void ExpectFeedbackAfter(const tvtest::PicturePixels& px, int frames) {
    ASSERT_FALSE(px.Empty());
    for (int c = 0; c < kEdge; ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        // Column c can have received at most c + 1 additions of 32, and the result is capped at
        // 255. For example, after 3 frames column 0 is 32 and column 5 is 96; after 4 frames
        // column 1 is 64.
        const int v = std::min(255, 32 * std::min(frames, c + 1));
        EXPECT_TRUE(tvtest::ColourNear(px.At(Column(c), 0.5f), v, v, v, 1));
    }
}

TEST_F(Variants, TwoPassFeedsItsLastFrameBackOnePixelOver) {
    auto e = FeedbackEffect();
    // Times step by 0.02, so each frame has a different time. After frame n the picture must match
    // n rounds of feedback.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        ExpectFeedbackAfter(Frame(*e, n * 0.02f), n);
    }
}

TEST_F(Variants, ABypassedTwoPassPassesItsInputButKeepsItsFirstPassRunning) {
    auto e = FeedbackEffect();
    e->SetBypassed(true);
    for (int n = 1; n <= 3; ++n) {
        const tvtest::PicturePixels px = Frame(*e, n * 0.02f);
        // While bypassed, the effect's second slot is the very input target, so the red input is
        // what is read.
        EXPECT_EQ(e->GetRenderTargets()->Second(), &input_) << "the input's own pair";
        ASSERT_FALSE(px.Empty());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 255, 0, 0));
    }
    e->SetBypassed(false);
    // A single frame after bypass ends already shows four rounds of feedback. This is how the test
    // shows that the first pass ran on the three bypassed frames too.
    ExpectFeedbackAfter(Frame(*e, 0.1f), 4);
}

TEST_F(Variants, TheFirstPassReadsThisFramesInputFromTheFirstFrameOn) {
    QFXShaderEffectTwoPass e(40201, u"Copy", u"C", 0x86, 0.0, 1, 1);
    auto first = Program(
        "uniform sampler2D texture;\n"
        "void main() { gl_FragColor = texture2D(texture, gl_TexCoord[0].st); }\n");
    auto main = Program(kShowFirstPass);
    e.SetFirstPassProgram(first.get());
    e.SetProgram(main.get());
    e.SetOutputSize(kEdge, kEdge);
    // The very first frame shows red, so the first pass sampled this frame's input and not an
    // earlier output that does not exist yet.
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 255, 0, 0));
}

TEST_F(Variants, TheFirstPassTargetFollowsTheOutputWidthWithinTheTextureLimit) {
    QFXShaderEffectTwoPass e(40202, u"Size", u"C", 0x86, 0.0, 1, 1);
    struct Step {
        int width, height;
        int edge;  // 0: the texture limit
    };
    // Each step is a width, a height and the expected edge. 512x300 gives 512 and 256x256 gives
    // 256, so the edge follows the width. A width of 1 << 30 is expected at the 1024 limit. -3 by
    // 0 is expected to leave no target at all.
    const Step steps[] = {{512, 300, 512}, {256, 256, 256}, {1 << 30, 4, 0}, {-3, 0, -1}};
    tvtest::CapsOverride caps;
    // The CapsOverride lives to the end of the test, so every step sees the 1024 limit.
    caps.maxTextureSize = 1024;  // a driver whose limit a square target can reach
    const int limit = 1024;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.width);
        e.SetOutputSize(s.width, s.height);
        if (s.edge < 0) {
            EXPECT_EQ(e.GetFirstPassTarget(), nullptr) << "a slot letting go frees it";
            continue;
        }
        TexturePair pair(&output_, &input_);
        e.Render(&pair, 0.0f, true, 1.0f, 1, 1);
        ASSERT_NE(e.GetFirstPassTarget(), nullptr);
        // An edge of 0 in the table stands for the limit, so the huge width expects 1024.
        EXPECT_EQ(e.GetFirstPassTarget()->Size(), s.edge ? s.edge : limit);
    }
}

TEST_F(Variants, TwoPassWithoutTargetsOrProgramsDrawsNothingAndEndsNothing) {
    QFXShaderEffectTwoPass e(40203, u"Bare", u"C", 0x86, 0.0, 1, 1);
    // Clears earlier errors, so the check below sees only what Render raised.
    tvtest::DrainGLErrors();
    e.Render(nullptr, 0.0f, true, 1.0f, 1, 1);  // no pair, no programs: the first pass still runs
    EXPECT_EQ(e.GetRenderTargets()->Second(), nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A first-pass target that cannot be made never begins, so it is not ended either (an
    // End without Begin would pop the caller's matrices and attributes).
    tvtest::CapsOverride caps;
    // With the framebuffer extension switched off, the first-pass target exists but cannot be
    // created.
    caps.Set(GLExtension::FramebufferObject, false);
    QFXShaderEffectTwoPass noTarget(40204, u"NoTarget", u"C", 0x86, 0.0, 1, 1);
    GLint depthBefore = 0, depthAfter = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    TexturePair pair(&output_, &input_);
    noTarget.Render(&pair, 0.0f, true, 1.0f, 1, 1);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    // An unchanged modelview stack depth shows that no End ran without a matching Begin.
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_FALSE(noTarget.GetFirstPassTarget()->IsCreated());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// One hundred clones are each rendered once and then destroyed. After each one, neither its
// first-pass texture nor its framebuffer name may still be a GL object.
TEST_F(Variants, ClonesOfATwoPassLeaveNoTextureOrFramebufferBehind) {
    auto prototype = FeedbackEffect();
    GLuint lastTexture = 0, lastFramebuffer = 0;
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<QFXEffect> clone(prototype->Clone());
        clone->SetOutputSize(64, 64);
        TexturePair pair(&output_, &input_);
        clone->Render(&pair, 0.0f, true, 1.0f, 1, 1);
        auto* twoPass = static_cast<QFXShaderEffectTwoPass*>(clone.get());
        ASSERT_NE(twoPass->GetFirstPassTarget(), nullptr);
        lastTexture = twoPass->GetFirstPassTarget()->ReadTextureName();
        lastFramebuffer = twoPass->GetFirstPassTarget()->Framebuffer();
        // A slot sets the size 0 before it lets go; a clone deleted without it frees too.
        if (i % 2) clone->SetOutputSize(0, 0);
        clone.reset();
        ASSERT_FALSE(glIsTexture(lastTexture)) << "cycle " << i;
        ASSERT_FALSE(glIsFramebufferEXT(lastFramebuffer)) << "cycle " << i;
    }
}

const char* const kMix =
    "uniform sampler2D texture;\nuniform sampler2D texture_second;\nuniform float ratio;\n"
    "void main() { gl_FragColor = mix(texture2D(texture, gl_TexCoord[0].st),"
    " texture2D(texture_second, gl_TexCoord[0].st), ratio); }\n";

TEST_F(Variants, TwoSourceMixesTheOtherChainsPicture) {
    QFXEffectTwoSource e(40210, u"Mix", u"C", 0x6, 0.0, 1, 1);
    // The effect is built with type 0x6, yet the test expects bit 0x8 to be set on a two-source
    // effect.
    EXPECT_EQ(e.GetType() & 0x8, 0x8);
    auto p = Program(kMix);
    e.SetProgram(p.get());
    TexturePair other(&otherIn_, &otherOut_);
    e.SetSecondSource(&other);
    struct Case {
        double value;
        int r, b;
    };
    // With value 0 the picture is the red input and with value 1 it is the blue other chain, so
    // the test expects ratio to follow the effect's value.
    for (const Case& c : {Case{0.0, 255, 0}, Case{1.0, 0, 255}}) {
        SCOPED_TRACE(c.value);
        e.SetValue(c.value);
        const tvtest::PicturePixels px = Frame(e);
        ASSERT_FALSE(px.Empty());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), c.r, 0, c.b));
    }
}

TEST_F(Variants, TwoSourceWithoutASecondSourceLeavesUnitOneAsItIs) {
    QFXEffectTwoSource e(40211, u"Mix", u"C", 0x6, 1.0, 1, 1);
    auto p = Program(kMix);
    e.SetProgram(p.get());
    e.SetSecondSource(nullptr);
    // With value 1, the output is entirely whatever texture_second samples.
    e.SetValue(1.0);
    // Whatever lies on unit 1 is sampled; the effect binds nothing there and unbinds nothing.
    GLuint green = 0;
    glGenTextures(1, &green);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, green);
    const unsigned char g[4] = {0, 255, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, g);
    // A non-mipmap filter is needed because the default minification filter expects mipmaps, and a
    // texture with only level 0 would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Unit 0 is made active again before the frame, so the effect starts from the usual active
    // unit.
    glActiveTextureARB(GL_TEXTURE0_ARB);
    const tvtest::PicturePixels px = Frame(e);
    ASSERT_FALSE(px.Empty());
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 255, 0));
    GLint bound = 0;
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    // Unit 1 still holds the test's green texture after the frame, so the effect neither bound nor
    // unbound anything there.
    EXPECT_EQ(static_cast<GLuint>(bound), green);
    glDeleteTextures(1, &green);
}

// The beat written into red, the time since activation into green.
const char* const kBeatProbe =
    "uniform float AudioEffectIsOnBeat;\nuniform float AudioEffectParam2;\n"
    "uniform float AudioEffectMix;\n"
    "void main() { gl_FragColor = vec4(AudioEffectIsOnBeat, AudioEffectParam2, AudioEffectMix, "
    "1.0); }\n";

// At 120 BPM a beat falls every 0.5 s, counted here from a clock set to 10. Green is expected at
// 128 from parameter 1 set to 0.5, and blue at 64 from the value 0.25.
TEST_F(Variants, AudioEffectSendsTheBeatOnTheFrameItFires) {
    QFXShaderEffectAudio e(40220, u"Beat", u"C", 0x106, 0.0, 1, 1);
    auto p = Program(kBeatProbe);
    e.SetProgram(p.get());
    e.SetBPM(120.0);
    e.UpdateClock(10.0f);
    e.SetBypassed(false);
    e.SetParameter(1, 0.5);
    e.SetValue(0.25);
    struct Beat {
        float t;
        int red;
    };
    // Red is 0 at 10.0, 10.2 and 10.4 and 255 at 10.55, the first frame past 10.5. It drops to 0
    // again at 10.7 and returns to 255 at 11.05, just past 11.0. So a beat shows only on the first
    // frame after each boundary, and not at the clock's start.
    const Beat frames[] = {{10.0f, 0},    {10.2f, 0}, {10.4f, 0},
                           {10.55f, 255}, {10.7f, 0}, {11.05f, 255}};
    for (const Beat& f : frames) {
        SCOPED_TRACE(f.t);
        const tvtest::PicturePixels px = Frame(e, f.t);
        ASSERT_FALSE(px.Empty());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), f.red, 128, 64));
    }
}

TEST_F(Variants, TwoPassAudioEffectSendsOneBeatToBothPrograms) {
    QFXShaderEffectAudioTwoPass e(40221, u"Beat2", u"C", 0x186, 0.0, 1, 1);
    // The first pass writes its beat into green; the main pass adds its own into red.
    auto first = Program(
        "uniform float AudioEffectIsOnBeat;\n"
        "void main() { gl_FragColor = vec4(0.0, AudioEffectIsOnBeat, 0.0, 1.0); }\n");
    auto main = Program(
        "uniform float AudioEffectIsOnBeat;\nuniform sampler2D first_pass_texture;\n"
        "void main() { vec4 f = texture2D(first_pass_texture, gl_TexCoord[0].st);\n"
        "  gl_FragColor = vec4(AudioEffectIsOnBeat, f.g, 0.0, 1.0); }\n");
    e.SetFirstPassProgram(first.get());
    e.SetProgram(main.get());
    e.SetOutputSize(kEdge, kEdge);
    e.SetBPM(120.0);
    e.UpdateClock(10.0f);
    e.SetBypassed(false);
    for (float t : {10.0f, 10.2f, 10.4f, 10.55f, 10.7f, 11.05f}) {
        SCOPED_TRACE(t);
        const tvtest::PicturePixels px = Frame(e, t);
        ASSERT_FALSE(px.Empty());
        // The expected value comes from the effect's own last beat rather than a fixed table. Red,
        // written by the main pass, and green, passed through from the first pass, must agree,
        // showing that both programs saw the same beat.
        const int beat = e.GetLastBeat() > 0.5f ? 255 : 0;
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), beat, beat, 0));
    }
}

// A transition between the red input's chain (left) and the blue other chain (right).
class ShaderTransition : public Variants {
protected:
    // Each side is a plain effect rendered once over a pair, so its second target is the red input
    // on the left and the blue other chain on the right. The data store records point at the
    // fixture's doubles, so changing position_ or a level before Draw changes what the transition
    // reads.
    void SetUp() override {
        Variants::SetUp();
        left_ = std::make_unique<QFXEffect>(1, u"L", u"C", 3);
        right_ = std::make_unique<QFXEffect>(2, u"R", u"C", 3);
        TexturePair l(&output_, &input_), r(&otherIn_, &otherOut_);
        left_->Render(&l, 0, true, 1.0f, 1, 1);
        right_->Render(&r, 0, true, 1.0f, 1, 1);
        target_[0].Create(kEdge, false);
        target_[1].Create(kEdge, false);
        store_.SetRecord(31, 4, 0, &position_, 1);
        store_.SetRecord(30, 4, 0, &leftLevel_, 1);
        store_.SetRecord(30, 4, 4096, &rightLevel_, 1);
    }

    std::unique_ptr<QFXEffectFaderShader> Make(const std::string& fragment) {
        auto t = std::make_unique<QFXEffectFaderShader>(40300, u"T", u"C");
        // The built program is released into the transition. The clone test below shows that the
        // transition and its clones keep it alive.
        t->SetProgram(Program(fragment).release());
        TexturePair targets(&target_[0], &target_[1]);
        t->SetRenderTargets(&targets);
        t->SetDataSource(&store_);
        t->SetLeftSource(left_.get());
        t->SetRightSource(right_.get());
        return t;
    }

    tvtest::RGBA Draw(QFXEffectFader& t) {
        // The transition draws its two sources without an input pair and leaves its picture in
        // target_[1], the centre of which is returned.
        t.Render(nullptr, 0, true, 1.0f, 1, 1);
        return tvtest::PicturePixels::Read(target_[1]).At(0.5f, 0.5f);
    }

    // Half-way, with one source missing the other's picture is drawn whole (left red, right
    // blue).
    void ExpectEachSourceAlone(QFXEffectFader& t) {
        position_ = 0.5;
        t.SetRightSource(nullptr);
        EXPECT_TRUE(tvtest::ColourNear(Draw(t), 255, 0, 0));
        // The right source is restored before the left one is removed, so only one side is missing
        // at a time.
        t.SetRightSource(right_.get());
        t.SetLeftSource(nullptr);
        EXPECT_TRUE(tvtest::ColourNear(Draw(t), 0, 0, 255));
    }

    std::unique_ptr<QFXEffect> left_, right_;
    RenderTargetFBO target_[2];
    DeckDataStore store_;
    // All three start at values giving a middle position with both levels full. Tests change
    // position_ and restore sources but leave the levels as they are.
    double position_ = 0.5, leftLevel_ = 1.0, rightLevel_ = 1.0;
};

// "ratio" into red, the two weights into green and blue.
const char* const kRatioProbe =
    "uniform sampler2D tex_left;\nuniform sampler2D tex_right;\nuniform float ratio;\n"
    "uniform float ratio_left_fader;\nuniform float ratio_right_fader;\n"
    "void main() { gl_FragColor = vec4(ratio, ratio_left_fader, ratio_right_fader,"
    " texture2D(tex_left, gl_TexCoord[0].st).a * texture2D(tex_right, gl_TexCoord[1].st).a); }\n";

TEST_F(ShaderTransition, TheRatioSnapsAtTheEndsAndFollowsVisibility) {
    auto t = Make(kRatioProbe);
    struct Case {
        const char* what;
        double position;
        bool rightVisible;
        int r, g, b;
    };
    // With tolerance 2: 0.003 gives ratio 0 with weights 1 and 0, 0.997 gives ratio 1 with weights
    // 0 and 1, and 0.5 gives 128 in all three. Position 0.75 with the right side not visible is
    // expected to give the same output as the left end.
    const Case cases[] = {
        {"0.003 snaps to 0", 0.003, true, 0, 255, 0},
        {"0.997 snaps to 1", 0.997, true, 255, 0, 255},
        {"middle", 0.5, true, 128, 128, 128},
        {"right invisible", 0.75, false, 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        position_ = c.position;
        TexturePair r(&otherIn_, &otherOut_);
        // The right effect is rendered again with the case's visibility before each draw.
        right_->Render(&r, 0, c.rightVisible, 1.0f, 1, 1);
        EXPECT_TRUE(tvtest::ColourNear(Draw(*t), c.r, c.g, c.b, 2));
    }
}

const char* const kCrossfade =
    "uniform sampler2D tex_left;\nuniform sampler2D tex_right;\nuniform float ratio;\n"
    "void main() { gl_FragColor = mix(texture2D(tex_left, gl_TexCoord[0].st),"
    " texture2D(tex_right, gl_TexCoord[1].st), ratio); }\n";

TEST_F(ShaderTransition, AMissingSourceShowsTheOtherPicture) {
    auto t = Make(kCrossfade);
    ExpectEachSourceAlone(*t);
}

TEST_F(ShaderTransition, APictureWithoutWidthIsNotDrawn) {
    auto t = Make(kCrossfade);
    position_ = 0.5;
    left_->SetAspect(1e-7f);  // its fitted quad has next to no width: 1 - 2 x0 is 1e-7
    // Only the blue right picture appears, and no GL error is raised.
    EXPECT_TRUE(tvtest::ColourNear(Draw(*t), 0, 0, 255));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTransition, WithoutItsProgramItDrawsTheBoundPictureFixedFunction) {
    // The program names only "tex_left": it is not held, and the quad is still drawn with the
    // picture bound to its unit.
    auto t = Make(
        "uniform sampler2D tex_left;\n"
        "void main() { gl_FragColor = texture2D(tex_left, gl_TexCoord[0].st).bgra; }\n");
    // The program is not held, yet each source alone is still drawn as its own colour.
    ASSERT_FALSE(t->HasProgram());
    ExpectEachSourceAlone(*t);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTransition, AProgramWithoutBothPicturesIsNotHeldAndClonesShareTheProgram) {
    auto without = std::make_unique<QFXEffectFaderShader>(40301, u"T", u"C");
    without->SetProgram(
        Program("uniform sampler2D tex_left;\n"
                "void main() { gl_FragColor = texture2D(tex_left, gl_TexCoord[0].st); }\n")
            .release());
    EXPECT_FALSE(without->HasProgram());

    auto t = Make(kCrossfade);
    // The clone is expected to share the very same program object as the original, not a copy.
    std::unique_ptr<QFXEffect> clone(t->Clone());
    auto* shader = static_cast<QFXEffectFaderShader*>(clone.get());
    EXPECT_EQ(shader->GetProgram(), t->GetProgram());
    // The handle is read before the original is deleted, because the original's program pointer
    // can't be reached afterwards.
    const GLhandleARB handle = t->GetProgram()->ProgramHandle();
    t.reset();
    EXPECT_TRUE(glIsProgram(handle)) << "the clone still holds it";
    clone.reset();
    EXPECT_FALSE(glIsProgram(handle)) << "freed with its last holder";
}

}  // namespace
