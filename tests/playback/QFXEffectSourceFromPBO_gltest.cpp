/*
 * GL tests for the frame-cache effect source. Each test opens a movie that decodes into the deck's
 * real two-tier frame cache, seeks and steps it until the wanted frames are cached, renders the
 * source, draws its output over a 64 x 64 framebuffer target and reads the pixels back against
 * known colours. The fixture owns the directory, position, cache, movie, source and screen; the
 * source holds the movie's raw pointer and the movie holds the cache's, so teardown must destroy
 * them in that order. Later suites drive the whole player with its own decode thread, and real
 * clips encoded at suite setup through both back-ends.
 */
#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/MonotonicClock.h"
#include "platform/RenderTargetFBO.h"
#include "platform/Sync.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/QFXEffectSourceFromPBO.h"
#include "playback/VideoBufferManager2Tier.h"
#include "playback/doubles/SyntheticMovie.h"
#include "playback/doubles/TempDir.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/QFXMovieGst.h"
#include "support/GLTestContext.h"

namespace {

// Turns frame positions into seconds for Seek; the tests expect position 254.4 to fall between
// cached frames 255 and 256 with weight 0.4, so frame numbers run one above the position's whole
// part.
constexpr double kFps = 25.0;
// Side of the square output and screen; At maps a fraction to a pixel, so 0.25 lands on column 16.
constexpr int kEdge = 64;
// Allowed difference per 0..255 channel, for rounding through textures and filtering.
constexpr int kTolerance = 2;

// A synthetic movie over the deck's real frame cache (GL uploads), its source effect, and a
// target the test shows the source's picture in, as a consumer does.
class SourceGL : public tvtest::GLTest {
protected:
    // Texture capabilities are read before any texture is made, and a test without framebuffer
    // objects stops here rather than failing later on a blank target.
    void SetUp() override {
        GLTest::SetUp();
        InitGLTextureCaps();
        ASSERT_TRUE(GLCaps::CanUseFramebuffers())
            << "the framebuffer path needs framebuffer objects";
        // The cache exists before Open, which passes its pointer to the movie.
        cache = std::make_unique<VideoBufferManager2Tier>(200, 5, nullptr);
        screen = std::make_unique<RenderTargetFBO>();
        screen->Create(kEdge, false);
    }
    // The order matters: the source goes first, then the movie that points at the cache, then the
    // cache.
    void TearDown() override {
        source.reset();
        movie.reset();
        cache.reset();
        screen.reset();
        // Runs after the last source is gone and before the base fixture tears down the test's GL
        // setup.
        QFXEffectSourceFromPBO::ReleaseSharedObjects();
        GLTest::TearDown();
    }

    // Writes the synthetic clip into the temporary directory and wires the movie to the cache and
    // to the fixture's position, which the render path reads; a test can move the picture just by
    // assigning position.
    void Open(const SyntheticFile& file) {
        ASSERT_TRUE(file.Write(dir.File("clip.syn")));
        movie = std::make_unique<SyntheticMovie>(0, QFXMovie::kTypeGst);
        movie->SetBufferManager(cache.get());
        // The position is read through this pointer, so the member must outlive the movie; it is
        // declared earlier and destroyed later.
        movie->SetPositionPointer(&position);
        ASSERT_EQ(movie->Open(dir.File("clip.syn").c_str()), QFXMovie::kOpenOk);
        source = std::make_unique<QFXEffectSourceFromPBO>(movie.get());
        source->SetUseFramebuffers(true);
        source->SetOutputSize(kEdge, kEdge);
    }
    // Seeks and decodes until both frames are cached.
    void Settle(double seconds, uint32_t a, uint32_t b) {
        const double rate = 1.0;
        movie->Seek(seconds, &rate);
        for (int i = 0; i < 200 && !(cache->HasFrame(a) && cache->HasFrame(b)); ++i) {
            float wait = 20.0f;
            movie->DecodeStep(&wait);
        }
        ASSERT_TRUE(cache->HasFrame(a) && cache->HasFrame(b));
    }
    // Renders the source, then draws its output over the whole screen target and reads it.
    std::vector<uint8_t> RenderAndShow() {
        source->Render(nullptr, 0.0f, true, 1.0f, 1.0f, 1.0f);
        EXPECT_TRUE(screen->Begin());
        glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The clear colour goes back to zero for the next clear the source itself makes.
        glClearColor(0, 0, 0, 0);
        // Maps 0..1 onto the screen so DrawQuad(0, 0, 1, 1) covers every pixel.
        gluOrtho2D(0, 1, 0, 1);
        glColor4f(1, 1, 1, 1);
        source->DrawQuad(0, 0, 1, 1);
        screen->End();
        std::vector<uint8_t> pixels(kEdge * kEdge * 4);
        EXPECT_TRUE(screen->ReadPixels(pixels.data(), pixels.size()));
        return pixels;
    }
    // The pixel at a fraction of the screen, y up.
    static tvtest::RGBA At(const std::vector<uint8_t>& pixels, double fx, double fy) {
        const int x = static_cast<int>(fx * kEdge), y = static_cast<int>(fy * kEdge);
        const uint8_t* p = &pixels[(size_t(y) * kEdge + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    static void ExpectNear(const tvtest::RGBA& got, double r, double g, double b,
                           const std::string& where) {
        EXPECT_NEAR(got[0], r, kTolerance) << where;
        EXPECT_NEAR(got[1], g, kTolerance) << where;
        EXPECT_NEAR(got[2], b, kTolerance) << where;
    }
    // The expected colour is the one the synthetic frame paints in that quadrant.
    static void ExpectFrame(const tvtest::RGBA& got, uint32_t frame, bool top, bool left,
                            const std::string& where) {
        const auto c = SyntheticFrame::PixelOf(frame, top, left);
        ExpectNear(got, c.r, c.g, c.b, where);
    }

    TempDir dir;
    alignas(8) double position = 0.0;
    std::unique_ptr<VideoBufferManager2Tier> cache;
    std::unique_ptr<SyntheticMovie> movie;
    std::unique_ptr<QFXEffectSourceFromPBO> source;
    std::unique_ptr<RenderTargetFBO> screen;
};

// The clip is 64 x 36, so a letterboxed band spans about 0.22 to 0.78 of the height; the probes at
// 0.4 and 0.6 stay inside it in every fit mode, and only the quadrant colours show whether the
// picture is flipped.
TEST_F(SourceGL, DrawsTheFrameTheRightWayUpInEveryFitMode) {
    SyntheticFile file;  // 64 x 36, wider than the square output
    Open(file);
    Settle(9.5 / kFps, 10, 11);
    source->SetFrameMode(QFXEffectSourceFromPBO::kFrameModeBefore);
    for (int fit = 0; fit <= 3; ++fit) {
        source->SetFitMode(fit);
        const auto pixels = RenderAndShow();
        const std::string mode = "fit " + std::to_string(fit);
        ExpectFrame(At(pixels, 0.25, 0.6), 10, true, true, mode + " top left");
        ExpectFrame(At(pixels, 0.75, 0.6), 10, true, false, mode + " top right");
        ExpectFrame(At(pixels, 0.25, 0.4), 10, false, true, mode + " bottom left");
        ExpectFrame(At(pixels, 0.75, 0.4), 10, false, false, mode + " bottom right");
        const auto g = source->GetGeometry();
        if (g.x0 > 0.1f) {
            // Letterboxed: the target was cleared outside the band.
            ExpectNear(At(pixels, 0.5, 0.05), 0, 0, 0, mode + " below the picture");
            ExpectNear(At(pixels, 0.5, 0.95), 0, 0, 0, mode + " above the picture");
        }
    }
    EXPECT_EQ(source->GetFrameStatus(), GLTextureObj::kModeRGB);
    EXPECT_TRUE(source->GetVisible());
}

// At position 254.4 the source blends 0.6 of frame 255 with 0.4 of frame 256, and each channel is
// checked against that mix.
TEST_F(SourceGL, BlendsTwoFramesByTheWeight) {
    SyntheticFile file;
    file.frames = 300;
    Open(file);
    source->SetFitMode(1);
    // Frames 255 and 256 differ in red and green; 0.4 of the way from 255 to 256.
    Settle(254.4 / kFps, 255, 256);
    auto pixels = RenderAndShow();
    EXPECT_NEAR(source->GetBlend(), 0.4, 1e-6);
    const auto a = SyntheticFrame::PixelOf(255, true, true);
    const auto b = SyntheticFrame::PixelOf(256, true, true);
    ExpectNear(At(pixels, 0.25, 0.75), 0.6 * a.r + 0.4 * b.r, 0.6 * a.g + 0.4 * b.g,
               0.6 * a.b + 0.4 * b.b, "blend 0.4");

    // With the earlier-frame mode the weight drops to zero and only frame 255 shows.
    source->SetFrameMode(QFXEffectSourceFromPBO::kFrameModeBefore);
    pixels = RenderAndShow();
    EXPECT_EQ(source->GetBlend(), 0.0);
    ExpectFrame(At(pixels, 0.25, 0.75), 255, true, true, "earlier frame only");
}

// Position 5 s is never decoded, so there is no frame: status -1, still visible, band black.
// Without a movie the source reports itself invisible.
TEST_F(SourceGL, NothingCachedDrawsTheBandBlack) {
    SyntheticFile file;
    Open(file);
    position = 5.0;  // nothing decoded
    const auto pixels = RenderAndShow();
    ExpectNear(At(pixels, 0.5, 0.5), 0, 0, 0, "centre");
    EXPECT_EQ(source->GetFrameStatus(), -1);
    EXPECT_TRUE(source->GetVisible());

    source->SetMovie(nullptr);
    const auto none = RenderAndShow();
    ExpectNear(At(none, 0.5, 0.5), 0, 0, 0, "no movie");
    EXPECT_FALSE(source->GetVisible());
}

struct PackedCase {
    const char* name;
    const char* format;
    int status;
};

class PackedGL : public SourceGL, public ::testing::WithParamInterface<PackedCase> {};

// The known Y, Cb, Cr through the conversion: R = 1.1686 Y' + 1.60391 Cr', G = 1.1686 Y' -
// 0.39215 Cb' - 0.81569 Cr', B = 1.1686 Y' + 2.02353 Cb'.
TEST_P(PackedGL, ConvertsToRgbInTheShader) {
    // The packed formats are converted in a shader, so the test needs GLSL.
    ASSERT_TRUE(GLCaps::GLSLUsable());
    SyntheticFile file;
    file.format = GetParam().format;
    Open(file);
    source->SetFitMode(1);
    Settle(9.5 / kFps, 10, 11);
    const auto pixels = RenderAndShow();
    // Luma loses its offset of 16/255 and chroma is centred on zero before the coefficients apply;
    // each channel is clamped to 0..255 as a stored byte can hold.
    const double y = SyntheticFrame::kY / 255.0 - 0.06275;
    const double cb = SyntheticFrame::kCb / 255.0 - 0.5;
    const double cr = SyntheticFrame::kCr / 255.0 - 0.5;
    auto clamp255 = [](double v) { return std::fmin(255.0, std::fmax(0.0, v * 255.0)); };
    const double r = clamp255(1.1686 * y + 1.60391 * cr);
    const double g = clamp255(1.1686 * y - 0.39215 * cb - 0.81569 * cr);
    const double b = clamp255(1.1686 * y + 2.02353 * cb);
    ExpectNear(At(pixels, 0.5, 0.5), r, g, b, GetParam().name);
    ExpectNear(At(pixels, 0.2, 0.3), r, g, b, GetParam().name);
    EXPECT_EQ(source->GetFrameStatus(), GetParam().status);
}

// Cases are named by their format, giving Source/PackedGL.ConvertsToRgbInTheShader/uyvy and /yuy2.
INSTANTIATE_TEST_SUITE_P(Source, PackedGL,
                         ::testing::Values(PackedCase{"uyvy", "uyvy", GLTextureObj::kModeCbYCrY},
                                           PackedCase{"yuy2", "yuy2", GLTextureObj::kModeYCbYCr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceGL, WithoutFramebuffersHoldsTheNearerFrameForConsumers) {
    SyntheticFile file;
    file.frames = 300;
    Open(file);
    source->ReleaseRenderTargets();
    source->SetUseFramebuffers(false);
    source->SetFitMode(1);

    struct Row {
        double framePosition;
        uint32_t held;
    } rows[] = {{254.4, 255}, {254.5, 256}, {254.7, 256}};
    for (const Row& row : rows) {
        Settle(row.framePosition / kFps, 255, 256);
        const auto pixels = RenderAndShow();
        ASSERT_NE(source->GetHeldTexture(), nullptr);
        EXPECT_EQ(source->GetHeldTexture()->frameNumber, row.held) << row.framePosition;
        const auto centre = At(pixels, 0.5, 0.5);
        EXPECT_EQ(SyntheticFrame::FrameOf(centre[0], centre[1]), row.held) << row.framePosition;
        ExpectFrame(At(pixels, 0.25, 0.75), row.held, true, true, "held top left");
        ExpectFrame(At(pixels, 0.75, 0.25), row.held, false, false, "held bottom right");
    }
    EXPECT_EQ(source->GetFrameStatus(), -1);  // not kept on this path

    // Nothing cached: nothing held, consumers get the black texture.
    movie->FlushBuffers();
    const auto pixels = RenderAndShow();
    EXPECT_EQ(source->GetHeldTexture(), nullptr);
    ExpectNear(At(pixels, 0.5, 0.5), 0, 0, 0, "black texture");
}

}  // namespace

namespace {

// The player calls OnLoad from its own thread, hence the atomic count; done wakes the waiting
// test.
struct LoadSignal {
    Sync done;
    std::atomic<int> count{0};
    static void OnLoad(void* argument) {
        auto* signal = static_cast<LoadSignal*>(argument);
        signal->count.fetch_add(1);
        signal->done.Set();
    }
};

// The whole deck: the player's decode thread fills the real frame cache, this thread renders.
TEST_F(SourceGL, PlayerDrawsTheLoadedMovieThroughItsSource) {
    // The player builds its movies through this maker, so it plays synthetic clips; the maker is
    // reset only after the player's block has destroyed it.
    SetMovieMaker(&SyntheticMovie::Make);
    SyntheticFile file;
    ASSERT_TRUE(file.Write(dir.File("deck.syn")));
    LoadSignal signal;
    {
        MoviePlayer player;
        player.SetLoadCallback(&LoadSignal::OnLoad, &signal);
        player.CreateEffectSource();
        ASSERT_NE(player.GetEffectSource(), nullptr);
        player.Start();
        // -1 before anything is loaded.
        EXPECT_EQ(player.GetSourceValue(), -1);
        player.LoadFile(dir.File("deck.syn").c_str());
        // Waits up to 100 times 50 ms for exactly one load callback.
        for (int i = 0; i < 100 && signal.count.load() == 0; ++i) signal.done.Wait(50);
        ASSERT_EQ(signal.count.load(), 1);
        player.SetAspectMode(1);

        QFXEffectSourceFromPBO* deckSource = player.GetEffectSource();
        std::vector<uint8_t> pixels(kEdge * kEdge * 4);
        uint32_t shown = 0;
        const double rate = 1.0;
        // Decoding runs on the player's thread, so each pass seeks again, renders and reads back,
        // for up to 400 passes with 5 ms pauses, until the picture shows frame 20.
        for (int i = 0; i < 400 && shown != 20; ++i) {
            player.Seek(19.5 / kFps, &rate);
            player.RenderSource(i / 60.0);
            ASSERT_TRUE(screen->Begin());
            gluOrtho2D(0, 1, 0, 1);
            deckSource->DrawQuad(0, 0, 1, 1);
            screen->End();
            ASSERT_TRUE(screen->ReadPixels(pixels.data(), pixels.size()));
            const auto c = At(pixels, 0.25, 0.75);
            shown = SyntheticFrame::FrameOf(c[0], c[1]);
            if (shown != 20) MonotonicClock::SleepMs(5);
        }
        EXPECT_EQ(shown, 20u);
        EXPECT_EQ(player.GetSourceValue(), GLTextureObj::kModeRGB);
    }
    SetMovieMaker(nullptr);
}

}  // namespace

namespace {

// Clips as files hold them: pictures one or two pixels wide, anamorphic samples and a rotation
// tag, played through either back-end into the deck's frame cache, cached as packed 4:2:2 or as
// B G R A, and drawn by the source. Quadrant clips show red, green / blue, white as stored.
struct ShownClip {
    // One clip's expected size and aspect as reported by the back-end, and its corner colours.
    const char* name;
    int shownWidth, shownHeight;  // what the host is told
    double aspect;
    // Colours at the screen's top left, top right, bottom left and bottom right (one colour:
    // all four the same), with the picture stretched over the whole screen.
    tvtest::RGBA corners[4];
};

constexpr tvtest::RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kFlat{48, 96, 160, 255};

// The anamorphic clip's 720 samples shown 4:3 wide give 960, and 960 / 576 is 5/3. Turning the 64
// x 32 quadrants a quarter gives 32 x 64, aspect 0.5.
const ShownClip kShownClips[] = {
    {"one_by_one.mp4", 1, 1, 1.0, {kFlat, kFlat, kFlat, kFlat}},
    {"one_by_two.mp4", 1, 2, 0.5, {kFlat, kFlat, kFlat, kFlat}},
    {"two_by_two.mp4", 2, 2, 1.0, {kFlat, kFlat, kFlat, kFlat}},
    {"quadrants.mp4", 64, 32, 2.0, {kRed, kGreen, kBlue, kWhite}},
    // Anamorphic PAL: 720 x 576 samples 4:3 wide, shown 960 x 576.
    {"anamorphic.mp4", 960, 576, 5.0 / 3.0, {kRed, kGreen, kBlue, kWhite}},
    // ffmpeg's "rotate" tag of 90 turns the picture a quarter counterclockwise, 270 clockwise
    // (as ffmpeg and GStreamer show them).
    {"rotate90.mp4", 32, 64, 0.5, {kGreen, kWhite, kRed, kBlue}},
    {"rotate270.mp4", 32, 64, 0.5, {kBlue, kRed, kWhite, kGreen}},
};

struct ShownCase {
    const ShownClip* clip;
    const char* backEnd;
    bool packed;  // frames cached as packed 4:2:2 (else B G R A)
};

// A function-local static lets the suite setup and every test share the clip directory.
std::string& ShownClipDir() {
    static std::string dir;
    return dir;
}

class ShownClipsGL : public SourceGL, public ::testing::WithParamInterface<ShownCase> {
protected:
    // Encodes every clip once per suite; the static directory keeps them until the program ends.
    static void SetUpTestSuite() {
        static TempDir clips;
        ShownClipDir() = clips.Path();
        const std::string quadrants =
            "format=rgb24,geq=r='255*(eq(mod(gte(X\\,W/2)+2*gte(Y\\,H/"
            "2)\\,4)\\,0)+eq(mod(gte(X\\,W/2)+2*gte(Y\\,"
            "H/2)\\,4)\\,3))':g='255*(eq(mod(gte(X\\,W/2)+2*gte(Y\\,H/"
            "2)\\,4)\\,1)+eq(mod(gte(X\\,W/2)+2*gte(Y\\,H/"
            "2)\\,4)\\,3))':b='255*(eq(mod(gte(X\\,W/2)+2*gte(Y\\,H/2)\\,4)\\,2)+eq(mod(gte(X\\,W/"
            "2)+2*gte(Y\\,H/"
            "2)\\,4)\\,3))'";
        const std::string d = clips.Path() + "/";
        const std::string ff = "ffmpeg -nostdin -v error -y ";
        // Lossless x264 with a keyframe every 10 frames, one second at the 10 fps the sources run
        // at.
        const std::string x264 = " -c:v libx264 -preset ultrafast -qp 0 -g 10 ";
        // A 16 x 16 solid colour, one second at 10 fps, scaled down to the tiny sizes with square
        // samples.
        const std::string flat =
            "-f lavfi -i color=c=0x3060a0:s=16x16:r=10:d=1 -vf format=yuv444p,scale=";
        const std::string commands[] = {
            ff + flat + "1:1,setsar=1" + x264 + "-pix_fmt yuv444p " + d + "one_by_one.mp4",
            ff + flat + "1:2,setsar=1" + x264 + "-pix_fmt yuv444p " + d + "one_by_two.mp4",
            ff + flat + "2:2,setsar=1" + x264 + "-pix_fmt yuv420p " + d + "two_by_two.mp4",
            ff + "-f lavfi -i nullsrc=s=64x32:r=10:d=1 -vf \"" + quadrants + "\"" + x264 +
                "-pix_fmt yuv444p " + d + "quadrants.mp4",
            ff + "-f lavfi -i nullsrc=s=720x576:r=10:d=1 -vf \"" + quadrants + ",setsar=4/3\"" +
                x264 + "-pix_fmt yuv444p " + d + "anamorphic.mp4",
            ff + "-i " + d + "quadrants.mp4 -c copy -metadata:s:v:0 rotate=90 " + d +
                "rotate90.mp4",
            ff + "-i " + d + "quadrants.mp4 -c copy -metadata:s:v:0 rotate=270 " + d +
                "rotate270.mp4",
        };
        // An ASSERT here leaves setup at the first failing command, so later clips are not made.
        for (const std::string& command : commands)
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The source built over the real movie goes before that movie; the base then resets the rest.
    void TearDown() override {
        source.reset();
        real.reset();
        SourceGL::TearDown();
    }

    std::unique_ptr<QFXMovie> real;
};

// With YUV textures refused the back-end caches B G R A, which GetCachesUyvy must report; the
// saved setting is put back at the end.
TEST_P(ShownClipsGL, SizeAspectTurnAndColoursAsShown) {
    const ShownCase& c = GetParam();
    const ShownClip& clip = *c.clip;
    const bool savedAccept = YUVTexturesAccepted.load();
    if (!c.packed) SetYUVAcceptDisabled();
    real.reset(std::string(c.backEnd) == "gst" ? QFXMovieGst::Make(64u << 20)
                                               : QFXMovieFFmpeg::Make(64u << 20));
    real->SetBufferManager(cache.get());
    real->SetPositionPointer(&position);
    const std::string path = ShownClipDir() + "/" + clip.name;
    ASSERT_EQ(real->Open(path.c_str()), QFXMovie::kOpenOk) << path;
    EXPECT_EQ(real->GetCachesUyvy(), c.packed);

    int w = 0, h = 0;
    real->GetDisplaySize(&w, &h);
    EXPECT_EQ(w, clip.shownWidth);
    EXPECT_EQ(h, clip.shownHeight);
    EXPECT_NEAR(real->GetDisplayAspect(), clip.aspect, 1e-3);

    const double rate = 1.0;
    // Position 1.5 frames at 10 fps; the loop seeks, steps and pauses 10 ms, up to 500 times,
    // until frame 2 is cached.
    for (int i = 0; i < 500 && !cache->HasFrame(2); ++i) {
        real->Seek(1.5 / 10.0, &rate);
        float wait = 20.0f;
        real->DecodeStep(&wait);
        if (!cache->HasFrame(2)) MonotonicClock::SleepMs(10);
    }
    ASSERT_TRUE(cache->HasFrame(2));

    source = std::make_unique<QFXEffectSourceFromPBO>(real.get());
    source->SetUseFramebuffers(true);
    source->SetOutputSize(kEdge, kEdge);
    source->SetFrameMode(QFXEffectSourceFromPBO::kFrameModeBefore);
    // Band by the picture's aspect when wider than high: the shown aspect decides the band.
    source->SetFitMode(3);
    EXPECT_NEAR(source->GetTargetAspect(), clip.aspect, 1e-3);
    auto pixels = RenderAndShow();
    // Only the quadrant (2.0) and anamorphic (about 1.67) clips are banded; at aspect 2 the band
    // is 0.25 each side of centre, so the probes sit at 0.2 and 0.8.
    if (clip.aspect > 1.2) {
        const double band = 0.5 / clip.aspect;  // half the picture's height on the screen
        ExpectNear(At(pixels, 0.5, 0.5 - band - 0.05), 0, 0, 0, "below the picture");
        ExpectNear(At(pixels, 0.5, 0.5 + band + 0.05), 0, 0, 0, "above the picture");
    }
    // The whole screen: each quadrant where the picture as shown has it.
    source->SetFitMode(1);
    pixels = RenderAndShow();
    // Quadrant centres, y up, in the same order as the clip's corners.
    const double at[4][2] = {{0.25, 0.75}, {0.75, 0.75}, {0.25, 0.25}, {0.75, 0.25}};
    const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
    for (int i = 0; i < 4; ++i) {
        const tvtest::RGBA& want = clip.corners[i];
        const tvtest::RGBA got = At(pixels, at[i][0], at[i][1]);
        // x264's lossless 4:2:0 and the packed frames' chroma pairs blur the flat colour little.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 12) << names[i] << " channel " << k;
    }
    YUVTexturesAccepted.store(savedAccept);
}

// Seven clips, two back-ends, packed or not: 28 cases.
std::vector<ShownCase> ShownCases() {
    std::vector<ShownCase> cases;
    for (const ShownClip& clip : kShownClips)
        for (const char* backEnd : {"gst", "ffmpeg"})
            for (bool packed : {true, false}) cases.push_back({&clip, backEnd, packed});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Clips, ShownClipsGL, ::testing::ValuesIn(ShownCases()),
                         [](const auto& info) {
                             std::string name = std::string(info.param.clip->name) + "_" +
                                                info.param.backEnd +
                                                (info.param.packed ? "_packed" : "_bgra");
                             // Dots become underscores, so a case is named like
                             // quadrants_mp4_gst_packed.
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
