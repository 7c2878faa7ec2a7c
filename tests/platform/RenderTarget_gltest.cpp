/*
 * Exercises an off-screen render target that owns a framebuffer and one texture, or two when
 * double, plus a pair that holds two single targets. Each case calls Create with an edge length
 * and draws through ClearPass, which is Begin, a clear, then End. It then reads the result back,
 * either by binding a texture and sampling its first texel or through ReadPixels. Begin and End
 * bracket every pass and must give back the caller's viewport, matrices and framebuffer. While a
 * CapsOverride reports the framebuffer extension as missing, Create must fail and leave no GL
 * objects behind.
 */
#include "platform/RenderTargetFBO.h"
#include "platform/RenderTargetPair.h"

#include "support/CapsOverride.h"
#include "support/GLTestContext.h"

#include <vector>

namespace {

using tvtest::RGBA;

// Clear colours as 8-bit RGBA, so they can be compared with the bytes that texture and pixel reads
// return.
constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kGreen{0, 255, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};

class RenderTargets : public tvtest::GLTest {
protected:
    // ASSERT_TRUE inside a void helper returns only from the helper: a failed Begin skips the
    // clear and End and records a failure, while the calling test carries on.
    static void ClearPass(RenderTargetFBO& t, float r, float g, float b) {
        ASSERT_TRUE(t.Begin());
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        t.End();
    }
    // The colour of the texture now bound on GL_TEXTURE_2D (first texel).
    static RGBA BoundTexel() {
        // Reads whichever name the target's BindTexture or BindOtherTexture bound, so the texel
        // sampled depends on that call alone.
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        const auto px = tvtest::ReadTextureRGBA(GL_TEXTURE_2D, static_cast<GLuint>(name));
        // Binds the same name again after the read, so the following Unbind call still finds the
        // target's texture bound.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
        // A read shorter than one texel answers a default RGBA that matches none of the colours,
        // instead of indexing past the data.
        if (px.size() < 4) return {};
        return {px[0], px[1], px[2], px[3]};
    }
};

TEST_F(RenderTargets, CreateTwiceAtSameEdgeDoesNothing) {
    RenderTargetFBO t;
    t.Create(256, false);
    ASSERT_TRUE(t.IsCreated());
    const GLuint fbo = t.Framebuffer();
    const GLuint tex = t.ReadTextureName();
    // A second Create with an unchanged edge must keep the framebuffer and texture names rather
    // than make new ones.
    t.Create(256, false);
    EXPECT_EQ(t.Framebuffer(), fbo);
    EXPECT_EQ(t.ReadTextureName(), tex);
    EXPECT_EQ(t.Size(), 256);
    // A change of double alone is ignored.
    RenderTargetFBO d;
    // Created double at 256, then asked for single at the same edge: the edge is unchanged, so the
    // second texture stays.
    d.Create(256, true);
    d.Create(256, false);
    EXPECT_TRUE(d.IsDouble());
    EXPECT_NE(d.OtherTextureName(), 0u);
}

TEST_F(RenderTargets, NewEdgeRecreates) {
    RenderTargetFBO t;
    t.Create(64, false);
    const GLuint oldTex = t.ReadTextureName();
    t.Create(128, false);
    ASSERT_TRUE(t.IsCreated());
    EXPECT_EQ(t.Size(), 128);
    // Passes when the new texture reuses the old name or the old name is no longer a texture; it
    // fails only when the old texture survives beside a new one.
    EXPECT_FALSE(glIsTexture(oldTex) && t.ReadTextureName() != oldTex);
    int w = 0, h = 0;
    // Reading the storage back checks that the texture really grew to 128 by 128, and not just the
    // value Size reports.
    tvtest::ReadTextureRGBA(GL_TEXTURE_2D, t.ReadTextureName(), &w, &h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
}

TEST_F(RenderTargets, DoubleTargetReadsLastAndPreviousPass) {
    RenderTargetFBO t;
    t.Create(32, true);
    // After red and then green, the read texture holds the last pass (green) and the other texture
    // holds the pass before it (red).
    ClearPass(t, 1, 0, 0);
    ClearPass(t, 0, 1, 0);
    t.BindTexture();
    // BindTexture also enables 2D texturing, and UnbindTexture disables it again.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(BoundTexel(), kGreen);
    t.UnbindTexture();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    t.BindOtherTexture();
    EXPECT_EQ(BoundTexel(), kRed);
    t.UnbindOtherTexture();
    // ReadPixels sees the pass drawn last.
    std::vector<uint8_t> px(32 * 32 * 4);
    ASSERT_TRUE(t.ReadPixels(px.data(), px.size()));
    EXPECT_EQ((RGBA{px[0], px[1], px[2], px[3]}), kGreen);
    // SwapTextures exchanges which one is read.
    t.SwapTextures();
    t.BindTexture();
    EXPECT_EQ(BoundTexel(), kRed);
    t.UnbindTexture();
}

TEST_F(RenderTargets, SingleTargetDrawsAndReadsOneTexture) {
    RenderTargetFBO t;
    t.Create(16, false);
    ClearPass(t, 1, 0, 0);
    // The second pass overwrites the first in the only texture, so blue is read.
    ClearPass(t, 0, 0, 1);
    t.SwapTextures();  // no effect on a single target
    t.BindTexture();
    EXPECT_EQ(BoundTexel(), kBlue);
    t.UnbindTexture();
}

TEST_F(RenderTargets, PassRestoresViewportMatricesAndFramebuffer) {
    // Caller state set before the pass: viewport (3, 4, 50, 60), an orthographic projection and a
    // modelview translated by (5, 6, 7).
    glViewport(3, 4, 50, 60);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 2, 0, 2, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(5, 6, 7);
    RenderTargetFBO t;
    t.Create(32, false);
    ASSERT_TRUE(t.Begin());
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // Inside the pass the viewport covers the 32-pixel target and the modelview translation is
    // cleared.
    EXPECT_EQ(vp[2], 32);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 0.0f);
    t.End();
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ((std::vector<GLint>{vp[0], vp[1], vp[2], vp[3]}), (std::vector<GLint>{3, 4, 50, 60}));
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // Element 12 is the x translation, so 5 shows that the caller's modelview came back.
    EXPECT_EQ(m[12], 5.0f);
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    // glOrtho(0, 2, ...) puts 2 / (2 - 0) = 1 in element 0.
    EXPECT_EQ(m[0], 1.0f);
    GLint mode = 0, fbo = -1;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // End also returns the matrix mode to modelview and the framebuffer binding to 0.
    EXPECT_EQ(mode, GL_MODELVIEW);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
    EXPECT_EQ(fbo, 0);
}

TEST_F(RenderTargets, FailedCreateLeavesNothingAndBeginTouchesNothing) {
    struct Case {
        const char* what;
        int edge;
        bool withExtension;
    };
    // The cases give no area, a negative edge, an edge of 1 << 20 above the texture limit, and no
    // extension; each asks for a double target, so a framebuffer and two textures could have been
    // made.
    const Case cases[] = {
        {"edge 0", 0, true},
        {"negative edge", -5, true},
        {"edge above the texture limit", 1 << 20, true},
        {"no framebuffer extension", 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The override lasts one loop iteration, so the extension is back for the next case.
        tvtest::CapsOverride caps;
        caps.Set(GLExtension::FramebufferObject, c.withExtension);
        // The next free name: whatever Create made starts there.
        GLuint next = 0;
        glGenTextures(1, &next);
        glDeleteTextures(1, &next);
        RenderTargetFBO t;
        t.Create(c.edge, true);
        EXPECT_FALSE(t.IsCreated());
        EXPECT_EQ(t.Framebuffer(), 0u);
        EXPECT_EQ(t.ReadTextureName(), 0u);
        EXPECT_EQ(t.OtherTextureName(), 0u);
        // The names it may have made are gone again.
        for (GLuint n = next; n < next + 3; ++n) {
            EXPECT_FALSE(glIsTexture(n)) << n;
            EXPECT_FALSE(glIsFramebufferEXT(n)) << n;
        }
        // Sets a known viewport and empties the error queue, so the checks below see only what
        // Begin and ReadPixels do.
        glViewport(1, 2, 3, 4);
        tvtest::DrainGLErrors();
        EXPECT_FALSE(t.Begin());
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ((std::vector<GLint>{vp[0], vp[1], vp[2], vp[3]}),
                  (std::vector<GLint>{1, 2, 3, 4}));
        std::vector<uint8_t> px(64 * 64 * 4);
        EXPECT_FALSE(t.ReadPixels(px.data(), px.size()));
        // Neither a refused Begin nor a refused ReadPixels may raise a GL error.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(RenderTargets, ReadPixelsChecksSizeAndIgnoresStaleErrors) {
    RenderTargetFBO t;
    t.Create(8, false);
    ClearPass(t, 0, 0, 1);
    std::vector<uint8_t> px(8 * 8 * 4, 0xAB);
    // A buffer one byte short of 8 × 8 × 4 = 256 is refused before anything is read into it.
    EXPECT_FALSE(t.ReadPixels(px.data(), px.size() - 1));
    EXPECT_EQ(px[0], 0xAB);  // nothing read
    EXPECT_FALSE(t.ReadPixels(nullptr, px.size()));
    // A stale error pending before the call must not make ReadPixels report failure.
    glEnable(0x7FFF);  // leaves GL_INVALID_ENUM pending
    // A pack state that would write past the buffer is not used.
    glPixelStorei(GL_PACK_ROW_LENGTH, 64);
    EXPECT_TRUE(t.ReadPixels(px.data(), px.size()));
    GLint rowLength = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    // ReadPixels leaves the caller's pack row length as it found it.
    EXPECT_EQ(rowLength, 64);
    // Every texel must be blue, which shows the rows were packed tightly.
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_EQ((RGBA{px[i], px[i + 1], px[i + 2], px[i + 3]}), kBlue) << i;
}

TEST_F(RenderTargets, DestroyingTheTargetDeletesItsObjects) {
    GLuint fbo = 0, a = 0, b = 0;
    {
        RenderTargetFBO t;
        t.Create(16, true);
        fbo = t.Framebuffer();
        a = t.ReadTextureName();
        b = t.OtherTextureName();
        ASSERT_TRUE(glIsFramebufferEXT(fbo));
        ASSERT_TRUE(glIsTexture(a));
        ASSERT_TRUE(glIsTexture(b));
    }
    // Leaving the scope runs the destructor, which must delete the framebuffer and both textures.
    EXPECT_FALSE(glIsFramebufferEXT(fbo));
    EXPECT_FALSE(glIsTexture(a));
    EXPECT_FALSE(glIsTexture(b));
}

TEST_F(RenderTargets, PairCreatesClearsAndDestroys) {
    RenderTargetPair pair;
    // Create(16) makes both targets single, not double.
    pair.Create(16);
    ASSERT_NE(pair.First(), nullptr);
    ASSERT_NE(pair.Second(), nullptr);
    RenderTargetFBO* first = pair.First();
    EXPECT_TRUE(first->IsCreated());
    EXPECT_FALSE(first->IsDouble());
    ClearPass(*pair.First(), 1, 0, 0);
    ClearPass(*pair.Second(), 1, 0, 0);
    // Clear paints both targets, red until now, with the current clear colour, here green.
    glClearColor(0, 1, 0, 1);
    pair.Clear();
    for (RenderTargetFBO* t : {pair.First(), pair.Second()}) {
        t->BindTexture();
        EXPECT_EQ(BoundTexel(), kGreen);
        t->UnbindTexture();
    }
    // A second Create at a new edge keeps the same target objects.
    pair.Create(32);
    EXPECT_EQ(pair.First(), first);
    EXPECT_EQ(pair.First()->Size(), 32);
    const GLuint tex = pair.First()->ReadTextureName();
    // Destroy deletes the targets' GL objects and resets both pointers to null.
    pair.Destroy();
    EXPECT_EQ(pair.First(), nullptr);
    EXPECT_EQ(pair.Second(), nullptr);
    EXPECT_FALSE(glIsTexture(tex));
}

TEST_F(RenderTargets, PairWithoutFramebuffersDrawsNothing) {
    tvtest::CapsOverride caps;
    caps.Set(GLExtension::FramebufferObject, false);
    RenderTargetPair pair;
    // Without the extension, Create still makes both target objects, but they stay uncreated.
    pair.Create(64);
    glViewport(1, 2, 3, 4);
    pair.Clear();
    EXPECT_FALSE(pair.First()->IsCreated());
    EXPECT_FALSE(pair.Second()->IsCreated());
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // Clear on uncreated targets leaves the viewport width at 3.
    EXPECT_EQ(vp[2], 3);
    pair.Destroy();
}

}  // namespace
