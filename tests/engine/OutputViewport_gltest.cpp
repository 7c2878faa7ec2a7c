#include "engine/OutputViewport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/QFXEffect.h"
#include "platform/RenderTargetFBO.h"
#include "playback/FrameCacheTestKit.h"
#include "playback/VideoBufferManager2Tier.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace {

constexpr int kEdge = 16;

// The output window's client area: a framebuffer of the window's size, so the test reads
// exactly what the viewport drew.
class WindowArea {
public:
    WindowArea(int width, int height) : width_(width), height_(height) {
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        ok_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, width, height);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }
    ~WindowArea() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &colour_);
    }
    bool Ok() const { return ok_; }
    void Clear(float grey) {
        glClearColor(grey, grey, grey, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The colour at window pixel (x, y), y counted from the top as the viewer sees it.
    tvtest::RGBA At(int x, int y) const {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        return tvtest::PixelRGBA(x, height_ - 1 - y);
    }

private:
    int width_, height_;
    GLuint framebuffer_ = 0, colour_ = 0;
    bool ok_ = false;
};

// An effect whose output picture is a painted target.
struct PictureSource {
    RenderTargetFBO spare, picture;
    QFXEffect effect{1, u"Source", u"C", 0};

    PictureSource() { Make(); }
    void Make() {
        spare.Create(kEdge, false);
        picture.Create(kEdge, false);
    }
    void Show(float aspect) {
        TexturePair pair(&spare, &picture);
        effect.Render(&pair, 0, true, aspect, 1, 1);
    }
};

struct Expect {
    int x, y;
    int r, g, b;
};

void CheckPixels(const WindowArea& area, const std::vector<Expect>& expected, int tolerance = 6) {
    for (const Expect& e : expected) {
        SCOPED_TRACE(testing::Message() << "pixel (" << e.x << ", " << e.y << ")");
        EXPECT_TRUE(tvtest::ColourNear(area.At(e.x, e.y), e.r, e.g, e.b, tolerance));
    }
}

class OutputViewportGL : public tvtest::GLTest {};

TEST_F(OutputViewportGL, PreviewLayoutsPlaceTheirPanes) {
    PictureSource mix, deckA, deckB;
    tvtest::PaintSolid(mix.picture, 0, 1, 0);
    tvtest::PaintSolid(deckA.picture, 1, 0, 0);
    tvtest::PaintSolid(deckB.picture, 0, 0, 1);
    mix.Show(1.0f);
    // Decks half as wide as high: fitted into square panes they keep the middle half.
    deckA.Show(0.5f);
    deckB.Show(0.5f);

    struct Pane {
        QFXEffect* effect;
        bool fitted;
    };
    struct Layout {
        const char* name;
        int width;
        std::vector<Pane> panes;
        std::vector<Expect> pixels;
    };
    // Every pane is 80 x 80 (aspect 1); a fitted deck fills x 20-60 of its pane, black beside.
    const Layout layouts[] = {
        {"mix",
         80,
         {{&mix.effect, false}},
         {{2, 2, 0, 255, 0}, {40, 40, 0, 255, 0}, {77, 77, 0, 255, 0}}},
        {"deck A, deck B",
         160,
         {{&deckA.effect, true}, {&deckB.effect, true}},
         {{5, 40, 0, 0, 0},
          {40, 2, 255, 0, 0},
          {40, 77, 255, 0, 0},
          {75, 40, 0, 0, 0},
          {85, 40, 0, 0, 0},
          {120, 40, 0, 0, 255},
          {155, 40, 0, 0, 0}}},
        {"deck A, mix, deck B",
         240,
         {{&deckA.effect, true}, {&mix.effect, false}, {&deckB.effect, true}},
         {{5, 40, 0, 0, 0},
          {40, 40, 255, 0, 0},
          {82, 40, 0, 255, 0},
          {157, 40, 0, 255, 0},
          {200, 40, 0, 0, 255},
          {235, 40, 0, 0, 0}}},
        {"deck A",
         80,
         {{&deckA.effect, true}},
         {{5, 40, 0, 0, 0}, {40, 40, 255, 0, 0}, {75, 40, 0, 0, 0}}},
        {"deck B",
         80,
         {{&deckB.effect, true}},
         {{5, 40, 0, 0, 0}, {40, 40, 0, 0, 255}, {75, 40, 0, 0, 0}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        WindowArea area(layout.width, 80);
        ASSERT_TRUE(area.Ok());
        area.Clear(0.0f);
        const int panes = static_cast<int>(layout.panes.size());
        OutputViewport viewport(layout.width, 80);
        viewport.SetScale(panes);
        viewport.BeginPreviewProjection(panes);
        for (int i = 0; i < panes; ++i)
            viewport.DrawSource(layout.panes[i].effect, i, layout.panes[i].fitted);
        viewport.Draw(0.0);
        viewport.EndPreviewProjection();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        CheckPixels(area, layout.pixels);
    }
}

TEST_F(OutputViewportGL, PicturesAppearUprightAndUnmirrored) {
    PictureSource source;
    tvtest::PaintPicture(source.picture, [] {
        // Picture coordinates: x right, y up.
        tvtest::FillPictureRect(0.0f, 0.5f, 0.5f, 1.0f, 1, 0, 0);  // top left
        tvtest::FillPictureRect(0.5f, 0.5f, 1.0f, 1.0f, 0, 1, 0);  // top right
        tvtest::FillPictureRect(0.0f, 0.0f, 0.5f, 0.5f, 0, 0, 1);  // bottom left
        tvtest::FillPictureRect(0.5f, 0.0f, 1.0f, 0.5f, 1, 1, 1);  // bottom right
    });
    source.Show(1.0f);
    WindowArea area(64, 64);
    ASSERT_TRUE(area.Ok());
    OutputViewport viewport(64, 64);
    viewport.BeginPreviewProjection(1);
    viewport.DrawSource(&source.effect, 0, false);
    viewport.EndPreviewProjection();
    CheckPixels(
        area,
        {{16, 16, 255, 0, 0}, {48, 16, 0, 255, 0}, {16, 48, 0, 0, 255}, {48, 48, 255, 255, 255}});
}

TEST_F(OutputViewportGL, NothingIsDrawnWithoutAnEffectOrForAnInvisibleOne) {
    PictureSource hidden;
    tvtest::PaintSolid(hidden.picture, 1, 0, 0);
    TexturePair pair(&hidden.spare, &hidden.picture);
    hidden.effect.Render(&pair, 0, false, 1.0f, 1, 1);
    WindowArea area(32, 32);
    ASSERT_TRUE(area.Ok());
    area.Clear(0.25f);
    OutputViewport viewport(32, 32);
    viewport.BeginPreviewProjection(1);
    viewport.DrawSource(nullptr, 0, false);
    viewport.DrawSource(&hidden.effect, 0, true);
    viewport.EndPreviewProjection();
    CheckPixels(area, {{16, 16, 64, 64, 64}});
}

TEST_F(OutputViewportGL, OverlayImageIsDrawnOverTheWholeWindow) {
    PictureSource mix;
    tvtest::PaintSolid(mix.picture, 0, 1, 0);
    mix.Show(1.0f);
    WindowArea area(64, 64);
    ASSERT_TRUE(area.Ok());

    // Pixels are blue, green, red, 255 - alpha; rows top first.
    const std::uint8_t clear[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    const std::uint8_t opaque[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    const EmbeddedImage transparentImage{2, 2, clear};
    const EmbeddedImage quadrants{2, 2, opaque};
    struct Case {
        const char* name;
        const EmbeddedImage* image;
        std::vector<Expect> pixels;
    };
    const Case cases[] = {
        {"none", nullptr, {{32, 32, 0, 255, 0}}},
        // The engine's own overlay: four transparent pixels leave the picture as it is.
        {"transparent", &transparentImage, {{8, 8, 0, 255, 0}, {56, 56, 0, 255, 0}}},
        {"quadrants",
         &quadrants,
         {{16, 16, 255, 0, 0}, {47, 16, 0, 255, 0}, {16, 47, 0, 0, 255}, {47, 47, 255, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputViewport viewport(64, 64);
        viewport.SetOverlayImage(c.image);
        area.Clear(0.0f);
        viewport.BeginPreviewProjection(1);
        viewport.DrawSource(&mix.effect, 0, false);
        viewport.Draw(0.0);
        viewport.EndPreviewProjection();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Linear filtering of a 2 x 2 texture blends a little even near the texel centres.
        CheckPixels(area, c.pixels, 12);
        if (c.image) {
            EXPECT_GT(viewport.GetOverlayTexture(), 0);
            EXPECT_DOUBLE_EQ(viewport.GetOverlayAspect(), 1.0);
        } else {
            EXPECT_EQ(viewport.GetOverlayTexture(), -1);
        }
        // The overlay leaves the texturing and blending it found.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    }
}

TEST_F(OutputViewportGL, OverlayAspectFitsTheQuadAndAFailedRegistrationIsNotRetried) {
    WindowArea area(64, 32);
    ASSERT_TRUE(area.Ok());
    // A 4 x 2 opaque white picture (aspect 2) in a window of aspect 2 (row V > 1, 1 < a <= V):
    // left 0, top 0.5 - 1 = -0.5, so the quad overflows the window vertically.
    std::vector<std::uint8_t> white(4 * 2 * 4, 255);
    for (size_t i = 3; i < white.size(); i += 4) white[i] = 0;
    const EmbeddedImage wide{4, 2, white.data()};
    OutputViewport viewport(64, 32);
    viewport.SetOverlayImage(&wide);
    area.Clear(0.0f);
    viewport.BeginPreviewProjection(1);
    viewport.Draw(0.0);
    viewport.EndPreviewProjection();
    EXPECT_DOUBLE_EQ(viewport.GetOverlayAspect(), 2.0);
    EXPECT_DOUBLE_EQ(viewport.GetOverlayLeft(), 0.0);
    EXPECT_DOUBLE_EQ(viewport.GetOverlayTop(), -0.5);
    CheckPixels(area, {{2, 2, 255, 255, 255}, {61, 29, 255, 255, 255}});

    // An image that cannot become a texture: texture 0, drawn never, registered once.
    const EmbeddedImage empty{0, 0, white.data()};
    OutputViewport broken(64, 32);
    broken.SetOverlayImage(&empty);
    tvtest::StdoutCapture first;
    broken.Draw(0.0);
    EXPECT_NE(first.Take(), "");
    EXPECT_EQ(broken.GetOverlayTexture(), 0);
    tvtest::StdoutCapture second;
    broken.Draw(0.0);
    EXPECT_EQ(second.Take(), "");
}

TEST_F(OutputViewportGL, CacheBarsShowTheFramesAroundThePosition) {
    fctest::StubMovie movie(100);
    VideoBufferManager2Tier top(10, 2, nullptr), bottom(10, 2, nullptr);
    top.SetMovie(&movie);
    bottom.SetMovie(&movie);
    top.AddPixelBuffer(new fctest::StampedBuffer(1));
    top.AddPixelBuffer(new fctest::StampedBuffer(3));
    top.AddPixelBuffer(new fctest::StampedBuffer(83));
    {
        top.LockAll();
        const auto& index = top.GetPixelBufferCache()->GetFrameMap();
        CBItem* item = index.at(1).item;
        MutexLock hold(item->itemLock);
        item->inUse = true;
        top.UnlockAll();
    }
    top.SetCurrentFrame(2);
    bottom.SetCurrentFrame(50);

    WindowArea area(40, 60);
    ASSERT_TRUE(area.Ok());
    area.Clear(0.5f);
    OutputViewport viewport(40, 60);
    viewport.SetTopBarSource(&top);
    viewport.SetBottomBarSource(&bottom);
    viewport.BeginPreviewProjection(1);
    viewport.Draw(0.0);  // bars not shown yet
    viewport.EndPreviewProjection();
    CheckPixels(area, {{20, 10, 128, 128, 128}, {20, 50, 128, 128, 128}});

    viewport.SetShowBars(true);
    viewport.BeginPreviewProjection(1);
    viewport.Draw(0.0);
    viewport.EndPreviewProjection();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Top bar (rows 0-19): column c shows frame 2 - 20 + c.
    for (int y : {0, 10, 19}) {
        SCOPED_TRACE(testing::Message() << "top bar row " << y);
        CheckPixels(area, {{0, y, 0, 0, 0},       // frame 82
                           {1, y, 0, 0, 255},     // frame 83, cached
                           {17, y, 0, 0, 0},      // frame 99
                           {18, y, 255, 0, 0},    // frame 0
                           {19, y, 0, 255, 255},  // frame 1, in use
                           {20, y, 0, 255, 0},    // the current frame
                           {21, y, 0, 0, 255},    // frame 3
                           {22, y, 0, 0, 0}});
    }
    // Between the bars the picture is untouched.
    CheckPixels(area, {{20, 20, 128, 128, 128}, {20, 39, 128, 128, 128}});
    // Bottom bar (rows 40-59): nothing cached, the current frame marked.
    CheckPixels(area, {{0, 45, 0, 0, 0},
                       {19, 59, 0, 0, 0},
                       {20, 40, 0, 255, 0},
                       {20, 59, 0, 255, 0},
                       {39, 50, 0, 0, 0}});

    // A bar without a manager is skipped; the other is still drawn.
    viewport.SetBottomBarSource(nullptr);
    area.Clear(0.5f);
    viewport.BeginPreviewProjection(1);
    viewport.Draw(0.0);
    viewport.EndPreviewProjection();
    CheckPixels(area, {{18, 5, 255, 0, 0}, {20, 50, 128, 128, 128}});

    // While the deck's decode side holds its cache the bar is drawn from the marks last read:
    // the render thread does not wait (a hang guard ends the hold, and the check then fails).
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false, guardEnded = false;
        std::thread decodeSide([&] {
            top.LockAll();
            std::unique_lock<std::mutex> hold(mutex);
            held = true;
            changed.notify_all();
            guardEnded =
                !changed.wait_for(hold, std::chrono::seconds(20), [&] { return released; });
            top.UnlockAll();
        });
        {
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait(hold, [&] { return held; });
        }
        area.Clear(0.5f);
        viewport.BeginPreviewProjection(1);
        viewport.Draw(0.0);
        viewport.EndPreviewProjection();
        {
            std::lock_guard<std::mutex> hold(mutex);
            EXPECT_FALSE(guardEnded) << "the bar waited for the cache";
            released = true;
        }
        changed.notify_all();
        decodeSide.join();
        CheckPixels(
            area,
            {{1, 5, 0, 0, 255}, {18, 5, 255, 0, 0}, {19, 5, 0, 255, 255}, {20, 5, 0, 255, 0}});
    }
    // The projection is left as it was found.
    GLint depth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
}

}  // namespace
