/*
 * Exercises GLTextureObj uploads on a real GL context. Frames described in a PixelBufferObj
 * (format and type codes, size, row bytes, padding and row order) become rectangle or 2D textures,
 * which are read back as RGBA and compared texel by texel with what their bytes should give. The
 * fixture forces rectangle textures on, native YCbCr off and an 8192 limit, and resets these
 * globals afterwards so no test leaks them. Further tests cover texture coordinates and corners,
 * refills against re-creation, refused frames, Create, deletion, InitGLTextureCaps reading the
 * driver once, and uploads staged through a PixelUnpackBuffer.
 */
#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "platform/PixelUnpackBuffer.h"

#include "support/CapsOverride.h"
#include "support/GLTestContext.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using tvtest::RGBA;

class Textures : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        RectangleTexturesSupported = true;
        NativeYCbCrSupported = false;
        MaxTextureSize = 8192;
    }
    void TearDown() override {
        RectangleTexturesSupported = false;
        YUVTexturesAccepted = false;
        NativeYCbCrSupported = false;
        MaxTextureSize = -1;
        tvtest::GLTest::TearDown();
    }

    // A frame whose bytes are 10, 11, 12, ... row after row.
    static void Fill(PixelBufferObj& buf, int format, int type, int width, int height,
                     int bytesPerRow) {
        // Capacity comes from bytesPerRow rather than width, so padding bytes between rows are
        // allocated and filled too; the uint8_t cast makes the values wrap past 255.
        ASSERT_TRUE(buf.EnsureCapacity(static_cast<size_t>(bytesPerRow) * height));
        for (size_t i = 0; i < static_cast<size_t>(bytesPerRow) * height; ++i)
            buf.data[i] = static_cast<uint8_t>(10 + i);
        buf.formatCode = format;
        buf.typeCode = type;
        buf.width = width;
        buf.height = height;
        buf.rowBytes = bytesPerRow;
    }
    // Binds the texture to read its level-0 internal format, then unbinds it so the query leaves
    // no binding behind for later calls.
    static GLint InternalFormat(const GLTextureObj& t) {
        GLint f = 0;
        glBindTexture(t.Target(), t.TextureName());
        glGetTexLevelParameteriv(t.Target(), 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
        glBindTexture(t.Target(), 0);
        return f;
    }
};

// What a texel reads back as (RGBA), from its bytes in memory.
RGBA Expected(int format, int type, const uint8_t* b) {
    // Three-byte texels always read back with alpha 255: BGR bytes reversed, RGB and the other
    // three-byte format in memory order.
    if (format == PixelBufferObj::kFormatBGR) return {b[2], b[1], b[0], 255};
    if (format == PixelBufferObj::kFormatRGB || format == PixelBufferObj::kFormatOther)
        return {b[0], b[1], b[2], 255};
    // Four components: in memory order, or reversed for the big-endian packed type.
    uint8_t c[4] = {b[0], b[1], b[2], b[3]};
    // For kType8888 the four bytes are reversed before the per-format reordering, except for the
    // two packed 4:2:2 formats. For example, BGRA bytes 10 11 12 13 become c = 13 12 11 10 and
    // read back as 11 12 13 10.
    if (type == PixelBufferObj::kType8888 && format != PixelBufferObj::kFormatUYVY &&
        format != PixelBufferObj::kFormatYUY2)
        c[0] = b[3], c[1] = b[2], c[2] = b[1], c[3] = b[0];
    switch (format) {
        // ABGR holds red last, so the components are read backwards.
        case PixelBufferObj::kFormatABGR:
            return {c[3], c[2], c[1], c[0]};
        case PixelBufferObj::kFormatBGRA:
            return {c[2], c[1], c[0], c[3]};
        default:
            return {c[0], c[1], c[2], c[3]};  // RGBA and the packed 4:2:2 texels
    }
}

TEST_F(Textures, UploadTableForEveryFormatAndType) {
    struct Case {
        int format;
        int type;
        int memoryBytesPerPixel2;  // bytes per two pixels
        int texWidth;              // of a 4-pixel-wide frame
        int mode;
        GLint internal;
    };
    // Three-byte formats get an RGB internal format and all others RGBA. The mode column is the
    // ColourMode the upload must report: 0 for every non-packed row, and 2 or 3 depending on which
    // packed format.
    const Case cases[] = {
        {0, 2, 8, 4, 0, GL_RGBA},
        {0, 0, 8, 4, 0, GL_RGBA},
        {0, 1, 8, 4, 0, GL_RGBA},
        {1, 2, 8, 4, 0, GL_RGBA},
        {1, 0, 8, 4, 0, GL_RGBA},
        {1, 1, 8, 4, 0, GL_RGBA},
        {2, 2, 6, 4, 0, GL_RGB},
        {3, 2, 8, 4, 0, GL_RGBA},
        {3, 0, 8, 4, 0, GL_RGBA},
        {3, 1, 8, 4, 0, GL_RGBA},
        {4, 2, 6, 4, 0, GL_RGB},
        {7, 2, 6, 4, 0, GL_RGB},
        // Packed 4:2:2 goes up as half-width bytes whatever the type code says.
        {5, 2, 4, 2, 2, GL_RGBA},
        {5, 3, 4, 2, 2, GL_RGBA},
        {5, 1, 4, 2, 2, GL_RGBA},
        {6, 2, 4, 2, 3, GL_RGBA},
        {6, 0, 4, 2, 3, GL_RGBA},
    };
    // Every row runs twice, as a rectangle texture and as a 2D texture, since a true second
    // argument to UploadFromPixelBuffer asks for 2D.
    for (bool rectangle : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("format " + std::to_string(c.format) + " type " + std::to_string(c.type) +
                         (rectangle ? " rectangle" : " 2D"));
            PixelBufferObj buf;
            // Rows are exactly four pixels long with no padding; for example, 8 bytes per pair
            // gives 16 bytes per row.
            const int rowBytes = 2 * c.memoryBytesPerPixel2;
            Fill(buf, c.format, c.type, 4, 2, rowBytes);
            GLTextureObj tex;
            // Errors left by earlier GL calls are drained, so the check after the upload sees only
            // the upload's own.
            tvtest::DrainGLErrors();
            ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, !rectangle));
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_EQ(tex.Target(),
                      rectangle ? GLenum(GL_TEXTURE_RECTANGLE_EXT) : GLenum(GL_TEXTURE_2D));
            EXPECT_EQ(tex.ColourMode(), c.mode);
            EXPECT_EQ(tex.Width(), c.texWidth);
            EXPECT_EQ(tex.Height(), 2);
            EXPECT_TRUE(tex.HasValidData());
            EXPECT_EQ(InternalFormat(tex), c.internal);
            int w = 0, h = 0;
            const auto px = tvtest::ReadTextureRGBA(tex.Target(), tex.TextureName(), &w, &h);
            ASSERT_EQ(w, c.texWidth);
            ASSERT_EQ(h, 2);
            // Bytes per texel in memory: half the pair size for full-width textures (8 gives 4, 6
            // gives 3), and 4 for the half-width packed ones, where one texel holds a pixel pair.
            const int memTexel = c.texWidth == 4 ? c.memoryBytesPerPixel2 / 2 : 4;
            for (int t = 0; t < w * h; ++t) {
                const RGBA got{px[t * 4], px[t * 4 + 1], px[t * 4 + 2], px[t * 4 + 3]};
                EXPECT_EQ(got, Expected(c.format, c.type, buf.data + t * memTexel))
                    << "texel " << t;
            }
        }
    }
}

TEST_F(Textures, UyvyBecomesHalfWidthCbYCrYTexels) {
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatUYVY, PixelBufferObj::kTypeByte, 4, 2, 8);
    // Two rows of two 4-byte pairs; with no conversion, the read-back must equal these 16 bytes in
    // order, each pair becoming one RGBA texel.
    const uint8_t uyvy[16] = {128, 16, 130, 235, 100, 50, 140, 60, 90, 81, 170, 82, 10, 20, 30, 40};
    std::memcpy(buf.data, uyvy, sizeof uyvy);
    GLTextureObj tex;
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    int w = 0, h = 0;
    const auto px = tvtest::ReadTextureRGBA(tex.Target(), tex.TextureName(), &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.end()), std::vector<uint8_t>(uyvy, uyvy + 16));
    EXPECT_EQ(tex.ColourMode(), GLTextureObj::kModeCbYCrY);
}

TEST_F(Textures, NativeYCbCrKeepsFullWidth) {
    NativeYCbCrSupported = true;  // llvmpipe has no APPLE_ycbcr_422: only the layout is checked
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatUYVY, PixelBufferObj::kTypeShort88, 4, 2, 8);
    GLTextureObj tex;
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    EXPECT_EQ(tex.ColourMode(), GLTextureObj::kModeNativeYCbCr);
    EXPECT_EQ(tex.Width(), 4);
    // The extension is absent here, so any errors the upload left are drained before they can
    // reach the next test.
    tvtest::DrainGLErrors();
}

TEST_F(Textures, FullHdUyvyWithoutNativeYCbCr) {
    PixelBufferObj buf;
    // 1920 pixels at 2 bytes each is 3840 bytes a row, or 960 four-byte texels across.
    Fill(buf, PixelBufferObj::kFormatUYVY, PixelBufferObj::kTypeByte, 1920, 1080, 1920 * 2);
    GLTextureObj tex;
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    EXPECT_EQ(tex.Width(), 960);
    EXPECT_EQ(tex.Height(), 1080);
    EXPECT_EQ(tex.ColourMode(), GLTextureObj::kModeCbYCrY);
    EXPECT_EQ(InternalFormat(tex), GL_RGBA);
}

TEST_F(Textures, CornersFollowTargetPaddingAndRowOrder) {
    struct Case {
        const char* what;
        int width, height;
        bool padded;
        double usedW, usedH;
        bool topDown;
        GLenum target;
        float es, et;
        // t of the corners of the vertices (0, 1) and (0, 0)
        float t01, t00;
    };
    // Rectangle textures use texel units (extent 720 by 576); 2D ones use the used fraction of the
    // padded texture. Top-down rows swap which left vertex gets t = 0 and which gets the extent.
    const Case cases[] = {
        {"720x576 BGR bottom-up rectangle", 720, 576, false, 1, 1, false, GL_TEXTURE_RECTANGLE_EXT,
         720, 576, 0, 576},
        {"720x576 BGR top-down rectangle", 720, 576, false, 1, 1, true, GL_TEXTURE_RECTANGLE_EXT,
         720, 576, 576, 0},
        {"padded 1024x512", 1024, 512, true, 0.703, 0.9375, true, GL_TEXTURE_2D, 0.703f, 0.9375f,
         0.9375f, 0},
        {"padded bottom-up", 1024, 512, true, 0.703, 0.9375, false, GL_TEXTURE_2D, 0.703f, 0.9375f,
         0, 0.9375f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelBufferObj buf;
        Fill(buf, PixelBufferObj::kFormatBGR, PixelBufferObj::kTypeByte, c.width, c.height,
             c.width * 3);
        buf.padded = c.padded;
        buf.usedWidth = c.usedW;
        buf.usedHeight = c.usedH;
        buf.topDown = c.topDown;
        GLTextureObj tex;
        ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
        EXPECT_EQ(tex.Target(), c.target);
        EXPECT_FLOAT_EQ(tex.ExtentS(), c.es);
        EXPECT_FLOAT_EQ(tex.ExtentT(), c.et);
        // The right-hand corners take s = extent and share t with their left neighbours: (1,1)
        // with (0,1), and (1,0) with (0,0).
        EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner01), (std::array<float, 2>{0, c.t01}));
        EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner00), (std::array<float, 2>{0, c.t00}));
        EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner11), (std::array<float, 2>{c.es, c.t01}));
        EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner10), (std::array<float, 2>{c.es, c.t00}));
    }
}

TEST_F(Textures, RowPaddingBecomesRowLength) {
    // 20 BGRA pixels in rows of 96 bytes: 4 pixels of padding, row length 24.
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 20, 2, 96);
    GLTextureObj tex;
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    // Row length in pixels is rowBytes over 4 bytes a pixel: 96 / 4 = 24.
    EXPECT_EQ(tex.RowLength(), 24);
    // In the read-back, texel 20 is the first of the second row, at offset 20 * 4 = 80.
    const auto px = tvtest::ReadTextureRGBA(tex.Target(), tex.TextureName());
    // The second row starts 96 bytes in.
    EXPECT_EQ((RGBA{px[80], px[81], px[82], px[83]}), Expected(1, 2, buf.data + 96));
    // A padded 2D frame has no row extra.
    buf.padded = true;
    GLTextureObj flat;
    ASSERT_TRUE(flat.UploadFromPixelBuffer(&buf, false));
    // Once padded, the row length falls back to the width, 20.
    EXPECT_EQ(flat.RowLength(), 20);
}

TEST_F(Textures, RefillAndRecreate) {
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 4, 2, 16);
    GLTextureObj tex;
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    // Kept to show that the refill below reuses the same GL name.
    const GLuint name = tex.TextureName();
    // Same size, valid data: refilled in place (the internal format stays RGBA even for a
    // three-byte frame).
    PixelBufferObj bgr;
    Fill(bgr, PixelBufferObj::kFormatBGR, PixelBufferObj::kTypeByte, 4, 2, 12);
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&bgr, false));
    EXPECT_EQ(tex.TextureName(), name);
    EXPECT_EQ(InternalFormat(tex), GL_RGBA);
    auto px = tvtest::ReadTextureRGBA(tex.Target(), tex.TextureName());
    // The first BGR bytes 10, 11, 12 read back reversed; only three components are compared.
    EXPECT_EQ((RGBA{px[0], px[1], px[2]}), (RGBA{12, 11, 10}));
    // After the cache's InvalidateAll the texture is made again.
    tex.SetValidData(false);
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&bgr, false));
    // Re-created from the three-byte frame, the internal format now follows that frame.
    EXPECT_EQ(InternalFormat(tex), GL_RGB);
    EXPECT_TRUE(tex.HasValidData());
    px = tvtest::ReadTextureRGBA(tex.Target(), tex.TextureName());
    // Texel 1 starts at byte 3: bytes 13, 14, 15 reversed, with alpha 255 from the RGB internal
    // format.
    EXPECT_EQ((RGBA{px[4], px[5], px[6], px[7]}), (RGBA{15, 14, 13, 255}));
    // Another size re-creates too.
    Fill(buf, PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 2, 2, 8);
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    EXPECT_EQ(tex.Width(), 2);
    EXPECT_EQ(InternalFormat(tex), GL_RGBA);
}

TEST_F(Textures, BrokenFramesAreRefused) {
    struct Case {
        const char* what;
        int format;
        int width;
        int height;
        int rowBytes;
        size_t capacity;
    };
    // Each row breaks one size rule: a width or height of 0 or below, rows shorter than their
    // pixels, or an allocation smaller than height times rowBytes (4 * 16 = 64 > 32).
    const Case cases[] = {
        {"width 0", 1, 0, 2, 16, 64},
        {"height 0", 1, 4, 0, 16, 64},
        {"negative width", 1, -4, 2, 16, 64},
        {"UYVY row shorter than its one pair", 5, 1, 2, 3, 64},
        {"row bytes below the width", 1, 8, 2, 7, 64},
        {"row shorter than the pixels", 1, 4, 2, 12, 64},
        {"allocation shorter than the rows", 1, 4, 4, 16, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelBufferObj buf;
        ASSERT_TRUE(buf.EnsureCapacity(c.capacity));
        buf.formatCode = c.format;
        buf.width = c.width;
        buf.height = c.height;
        buf.rowBytes = c.rowBytes;
        GLTextureObj tex;
        EXPECT_FALSE(tex.UploadFromPixelBuffer(&buf, false));
        // A refused frame leaves no texture behind and allocates no name.
        EXPECT_FALSE(tex.Exists());
        EXPECT_EQ(tex.TextureName(), 0u);
    }
    GLTextureObj tex;
    EXPECT_FALSE(tex.UploadFromPixelBuffer(nullptr, false));
}

// A packed 4:2:2 picture one pixel wide is one pair: one texel, of which the picture is half.
TEST_F(Textures, PackedPictureOnePixelWideIsOneTexel) {
    for (bool rectangle : {true, false}) {
        SCOPED_TRACE(rectangle ? "rectangle" : "2D");
        PixelBufferObj buf;
        ASSERT_TRUE(buf.EnsureCapacity(8));
        buf.formatCode = 5;
        buf.width = 1;
        buf.height = 2;
        buf.rowBytes = 4;
        GLTextureObj tex;
        EXPECT_TRUE(tex.UploadFromPixelBuffer(&buf, !rectangle));
        EXPECT_TRUE(tex.Exists());
        EXPECT_EQ(tex.Width(), 1);
        EXPECT_EQ(tex.Height(), 2);
        // Index 2 is the s of that corner: as a rectangle it is half the single pair texel, since
        // the picture covers one of its two pixels; as 2D it is 1.0.
        const auto corners = tex.NewScaledCornersAlt(1.0f, 1.0f);
        // The vertex (1, 1) reaches the picture's right edge: half the texel as a rectangle.
        EXPECT_FLOAT_EQ(corners[2], rectangle ? 0.5f : 1.0f);
    }
}

TEST_F(Textures, CreateFromPixels) {
    const uint8_t red[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const uint8_t blue[4 * 4] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    GLTextureObj tex;
    tvtest::StdoutCapture out;
    ASSERT_TRUE(tex.Create(2, 2, 8, 0, red, GL_RGBA, true, -1));
    // Create prints nothing when GL reports no error; CreateReportsGLErrors covers the printed
    // report.
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(tex.Target(), GLenum(GL_TEXTURE_2D));
    EXPECT_FALSE(tex.HasValidData());  // Create leaves it alone
    // With the flag set on this call, t is 0 at vertex (0,1) and 1 at (0,0), the reverse of the
    // unflipped layout checked after the resize.
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner01), (std::array<float, 2>{0, 0}));
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner11), (std::array<float, 2>{1, 0}));
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner10), (std::array<float, 2>{1, 1}));
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner00), (std::array<float, 2>{0, 1}));
    const GLuint name = tex.TextureName();
    // Same size again: pixels replaced, corners of the first call kept.
    ASSERT_TRUE(tex.Create(2, 2, 8, 0, blue, GL_RGBA, false, GL_UNSIGNED_BYTE));
    EXPECT_EQ(tex.TextureName(), name);
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner01), (std::array<float, 2>{0, 0}));
    auto px = tvtest::ReadTextureRGBA(GL_TEXTURE_2D, name);
    EXPECT_EQ((RGBA{px[0], px[1], px[2], px[3]}), (RGBA{0, 0, 255, 255}));
    // Another size: made again, unflipped.
    ASSERT_TRUE(tex.Create(1, 1, 4, 0, red, GL_RGBA, false, -1));
    EXPECT_EQ(tex.CornerCoord(GLTextureObj::kCorner01), (std::array<float, 2>{0, 1}));
    // Width 0 is refused, and the earlier texture is gone afterwards.
    EXPECT_FALSE(tex.Create(0, 4, 0, 0, red, GL_RGBA, false, -1));
    EXPECT_FALSE(tex.Exists());
}

TEST_F(Textures, CreateReportsGLErrors) {
    const uint8_t px[4] = {1, 2, 3, 4};
    GLTextureObj tex;
    tvtest::StdoutCapture out;
    tex.Create(1, 1, 4, 0, px, 0x1234 /* not a format */, false, -1);
    // Flushed so the report printed to stdout is in the capture before Take reads it.
    std::fflush(stdout);
    const std::string printed = out.Take();
    // rfind from position 0 checks that the text starts with the prefix.
    EXPECT_EQ(printed.rfind("glError: ", 0), 0u) << printed;
    EXPECT_NE(printed.find(" caught\n"), std::string::npos) << printed;
    // The texture name is kept even though GL refused the pixels.
    EXPECT_TRUE(tex.Exists());
}

TEST_F(Textures, DeleteAndDestroyFreeTheName) {
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 4, 2, 16);
    GLuint kept = 0;
    {
        GLTextureObj tex;
        ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
        kept = tex.TextureName();
        ASSERT_TRUE(glIsTexture(kept));
        // inUse is set so the test can see DeleteTexture clear it.
        tex.inUse = true;
        tex.DeleteTexture();
        EXPECT_FALSE(glIsTexture(kept));
        EXPECT_FALSE(tex.Exists());
        EXPECT_FALSE(tex.inUse);
        // Uploaded again so the destructor at the block's end has a live name to free.
        ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
        kept = tex.TextureName();
    }
    EXPECT_FALSE(glIsTexture(kept));
}

TEST_F(Textures, TexCoordsAndScaledCorners) {
    PixelBufferObj buf;
    Fill(buf, PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 4, 2, 16);
    GLTextureObj tex;
    tex.SetTexCoordExtent(0.5f, 0.5f);  // no texture yet: nothing
    EXPECT_FLOAT_EQ(tex.ExtentS(), 1.0f);
    ASSERT_TRUE(tex.UploadFromPixelBuffer(&buf, false));
    tex.SetTexCoordExtent(0.5f, 0.25f);  // rectangle: in texels
    EXPECT_FLOAT_EQ(tex.ExtentS(), 2.0f);
    EXPECT_FLOAT_EQ(tex.ExtentT(), 0.5f);

    // Reads a unit's current texture coordinate, then reselects unit 0 so later calls are not
    // redirected.
    auto current = [](GLenum unit) {
        glActiveTextureARB(unit);
        GLfloat c[4];
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, c);
        glActiveTextureARB(GL_TEXTURE0);
        return std::array<float, 2>{c[0], c[1]};
    };
    // Passing 0 as the unit lands on unit 0, as the read of GL_TEXTURE0 shows.
    tex.TexCoordCorner0(1, 1, 0);
    EXPECT_EQ(current(GL_TEXTURE0), (std::array<float, 2>{0, 0.5f}));
    tex.TexCoordCorner1(1, 1, 0);
    EXPECT_EQ(current(GL_TEXTURE0), (std::array<float, 2>{2, 0.5f}));
    tex.TexCoordCorner2(1, 1, 0);
    EXPECT_EQ(current(GL_TEXTURE0), (std::array<float, 2>{0, 0}));
    tex.TexCoordCorner3(1, 1, GL_TEXTURE1);
    EXPECT_EQ(current(GL_TEXTURE1), (std::array<float, 2>{2, 0}));
    tex.TexCoordCorner3(0.5f, 0.5f, 0);  // halfway to the centre (1, 0.25)
    EXPECT_EQ(current(GL_TEXTURE0), (std::array<float, 2>{1.5f, 0.125f}));

    // Each pair is a corner's (s, t). NewScaledCorners lists the s = 0 corners first,
    // NewScaledCornersAlt the t = 0.5 corners first, and a scale of 0 collapses all four onto the
    // centre (1, 0.25).
    EXPECT_EQ(tex.NewScaledCorners(1, 1), (std::array<float, 8>{0, 0.5f, 0, 0, 2, 0.5f, 2, 0}));
    EXPECT_EQ(tex.NewScaledCornersAlt(1, 1), (std::array<float, 8>{0, 0.5f, 2, 0.5f, 0, 0, 2, 0}));
    EXPECT_EQ(tex.NewScaledCorners(0, 0),
              (std::array<float, 8>{1, 0.25f, 1, 0.25f, 1, 0.25f, 1, 0.25f}));

    tex.Bind();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_RECTANGLE_EXT));
    tex.Unbind();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_EXT));
}

TEST_F(Textures, InitReadsTheDriverOnce) {
    struct Case {
        const char* what;
        bool rect, apple, glsl, fbo;
        bool expRect, expYuv, expNative;
    };
    // The rows fix YUV acceptance as AppleYCbCr422, or GLSL and framebuffers together, and native
    // YCbCr as AppleYCbCr422 alone.
    const Case cases[] = {
        {"llvmpipe-like", true, false, true, true, true, true, false},
        {"apple ycbcr", false, true, false, false, false, true, true},
        {"no GLSL", true, false, false, true, true, false, false},
        {"no framebuffers", true, false, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::CapsOverride caps;
        caps.Set(GLExtension::TextureRectangle, c.rect)
            .Set(GLExtension::AppleYCbCr422, c.apple)
            .Set(GLExtension::ShadingLanguage100, c.glsl)
            .Set(GLExtension::FramebufferObject, c.fbo);
        // Reset before each row so the first InitGLTextureCaps call starts from the unset state.
        MaxTextureSize = -1;
        InitGLTextureCaps();
        EXPECT_EQ(RectangleTexturesSupported, c.expRect);
        EXPECT_EQ(YUVTexturesAccepted, c.expYuv);
        EXPECT_EQ(NativeYCbCrSupported, c.expNative);
        EXPECT_GE(MaxTextureSize, 2048);
        // Later calls leave the flags alone.
        caps.Set(GLExtension::TextureRectangle, !c.rect).Set(GLExtension::AppleYCbCr422, !c.apple);
        InitGLTextureCaps();
        EXPECT_EQ(RectangleTexturesSupported, c.expRect);
        EXPECT_EQ(NativeYCbCrSupported, c.expNative);
        // The setters read the driver now.
        SetYUVAcceptDisabled();
        EXPECT_FALSE(YUVTexturesAccepted);
        UpdateYUVAcceptFlag();
        // The extensions were flipped above, so AppleYCbCr422 now answers !c.apple; the setters
        // follow the new answer where InitGLTextureCaps did not.
        EXPECT_EQ(YUVTexturesAccepted, !c.apple || (c.glsl && c.fbo));
        SetNativeYCbCrDisabled();
        EXPECT_FALSE(NativeYCbCrSupported);
        SetNativeYCbCr();
        EXPECT_EQ(NativeYCbCrSupported, !c.apple);
    }
}

// Frames streamed through a pixel-buffer object give the same texels as frames read from
// their own memory, on creation and on refill, and leave no buffer bound for other uploads.
TEST_F(Textures, StagedUploadsMatchUploadsFromTheFramesMemory) {
    struct Case {
        const char* what;
        int format;
        int type;
        int width, height, rowBytes;
        bool padded;
    };
    const Case cases[] = {
        {"BGRA rectangle, rows padded", PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 21,
         7, 21 * 4 + 12, false},
        {"BGRA padded to powers of two", PixelBufferObj::kFormatBGRA, PixelBufferObj::kType8888Rev,
         32, 16, 32 * 4, true},
        {"UYVY rectangle, rows padded", PixelBufferObj::kFormatUYVY, PixelBufferObj::kTypeByte, 22,
         5, 22 * 2 + 8, false},
        {"UYVY padded to powers of two", PixelBufferObj::kFormatUYVY, PixelBufferObj::kTypeByte, 16,
         8, 16 * 2, true},
        {"BGRA 1080p", PixelBufferObj::kFormatBGRA, PixelBufferObj::kTypeByte, 1920, 1080, 1920 * 4,
         false},
    };
    // Saved and restored at the end, because each round switches the global to choose the staged
    // or the direct path.
    const bool hadPbo = PixelBufferObjectsSupported.load();
    ASSERT_TRUE(GLCaps::HasPixelBufferObject()) << "llvmpipe has pixel-buffer objects";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelBufferObj buf;
        Fill(buf, c.format, c.type, c.width, c.height, c.rowBytes);
        buf.padded = c.padded;
        PixelUnpackBuffer staging, unused;
        GLTextureObj viaBuffer, fromMemory;
        auto read = [](const GLTextureObj& t) {
            return tvtest::ReadTextureRGBA(t.Target(), t.TextureName());
        };
        // Twice: the first upload makes the texture, the second refills it with other pixels.
        for (int round = 0; round < 2; ++round) {
            // The second round changes every byte, so a refill that kept the old texels would fail
            // the comparison.
            if (round == 1)
                for (size_t i = 0; i < static_cast<size_t>(c.rowBytes) * c.height; ++i)
                    buf.data[i] ^= 0x5a;
            PixelBufferObjectsSupported = true;
            ASSERT_TRUE(viaBuffer.UploadFromPixelBuffer(&buf, false, &staging));
            // Staged counts uploads through the staging buffer: one after the first round, two
            // after the second.
            EXPECT_EQ(staging.Staged(), static_cast<unsigned long>(round + 1));
            GLint bound = -1;
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
            // No pixel-unpack buffer may stay bound, or GL would read a later plain upload's
            // pointer as an offset into that buffer.
            EXPECT_EQ(bound, 0);
            PixelBufferObjectsSupported = false;
            ASSERT_TRUE(fromMemory.UploadFromPixelBuffer(&buf, false, &unused));
            // With the global off, the buffer passed in stages nothing and never gets a GL name.
            EXPECT_EQ(unused.Staged(), 0u);
            EXPECT_EQ(unused.Name(), 0u);
            EXPECT_EQ(viaBuffer.Target(), fromMemory.Target());
            const auto a = read(viaBuffer), b = read(fromMemory);
            ASSERT_FALSE(a.empty());
            EXPECT_TRUE(a == b) << "round " << round;
        }
        // The first texel holds the frame's first bytes (the layouts are checked elsewhere).
        const auto texels = read(viaBuffer);
        EXPECT_EQ(texels[3], buf.data[3]);
        GLuint name = staging.Name();
        EXPECT_TRUE(glIsBuffer(name));
        // Release deletes the staging buffer's GL name, as the next glIsBuffer check shows.
        staging.Release();
        EXPECT_FALSE(glIsBuffer(name));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    PixelBufferObjectsSupported = hadPbo;
}

}  // namespace
