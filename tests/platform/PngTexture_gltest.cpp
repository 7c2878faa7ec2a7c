/*
 * GL tests that write PNG files, load them through PngTexture and RegisterEmbeddedImage, read each
 * texture back as RGBA and compare it byte for byte. Helpers build rows of distinct bytes, reorder
 * them bottom row first to match the read-back, and pad RGB pixels with opaque alpha. The cases
 * expect a picture one pixel high as a 1D texture and taller ones as 2D. The last test uploads a
 * frame from a PixelBufferObj that leaves the unpack row length set. It then checks that later
 * loads still read tight rows and that the loader puts that state back.
 */
#include <png.h>

#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "platform/PngTexture.h"
#include "support/GLTestContext.h"
#include "support/PngFixture.h"

namespace {

using PngTextureGL = tvtest::GLTest;

// Adds an opaque alpha to RGB pixels, for comparing with an RGBA read-back.
std::vector<std::uint8_t> WithOpaqueAlpha(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out;
    // The test i + 2 < size stops at the last whole triple, so a trailing partial pixel is
    // dropped; 9 bytes become 12.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

std::vector<std::uint8_t> Rows(size_t bytes, int seed) {
    std::vector<std::uint8_t> rows(bytes);
    // Byte i is seed + 11 * i, cut to 8 bits. Since 11 is odd, any 256 bytes in a row differ, so a
    // swapped or shifted row shows up in the comparison.
    for (size_t i = 0; i < bytes; ++i) rows[i] = static_cast<std::uint8_t>(seed + 11 * i);
    return rows;
}

// Top-first rows as OpenGL holds them: bottom row first.
std::vector<std::uint8_t> BottomFirst(const std::vector<std::uint8_t>& rows, size_t height) {
    // rows.size() must be a whole multiple of height; for a 5 by 2 RGB picture this is 30 / 2 = 15
    // bytes.
    const size_t rowBytes = rows.size() / height;
    std::vector<std::uint8_t> out;
    // The test i-- > 0 visits height - 1 down to 0 without wrapping the unsigned index.
    for (size_t i = height; i-- > 0;)
        out.insert(out.end(), rows.begin() + i * rowBytes, rows.begin() + (i + 1) * rowBytes);
    return out;
}

TEST_F(PngTextureGL, LoadsPicturesIntoTexturesExactly) {
    tvtest::TempFolder dir;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int colorType;
        std::uint32_t bits;
        GLenum target;
    };
    // Odd widths make RGB rows that are not a multiple of 4 bytes.
    const Case cases[] = {
        {"rgb3x3.png", 3, 3, PNG_COLOR_TYPE_RGB, 24, GL_TEXTURE_2D},
        {"rgb5x2.png", 5, 2, PNG_COLOR_TYPE_RGB, 24, GL_TEXTURE_2D},
        {"rgba3x2.png", 3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 32, GL_TEXTURE_2D},
        {"rgb7x1.png", 7, 1, PNG_COLOR_TYPE_RGB, 24, GL_TEXTURE_1D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> rows =
            Rows(size_t{c.width} * c.height * c.bits / 8, 3 * c.width);
        ASSERT_TRUE(tvtest::WritePng(dir.File(c.name), c.width, c.height, 8, c.colorType, rows));
        tvtest::DrainGLErrors();
        tvtest::StdoutCapture out;
        const TextureRecord record = PngTexture::Load(dir.File(c.name));
        // A successful load must print nothing to stdout.
        EXPECT_EQ(out.Take(), "");
        ASSERT_NE(record.name, 0u);
        EXPECT_EQ(record.target, c.target);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        EXPECT_EQ(record.bitsPerPixel, c.bits);
        int w = 0;
        const std::vector<std::uint8_t> texels =
            tvtest::ReadTextureRGBA(record.target, record.name, &w);
        EXPECT_EQ(w, static_cast<int>(c.width));
        const std::vector<std::uint8_t> expected = BottomFirst(rows, c.height);
        // 24-bit pictures read back with alpha 255 added; 32-bit pictures compare as written.
        EXPECT_EQ(texels, c.bits == 24 ? WithOpaqueAlpha(expected) : expected);
        glDeleteTextures(1, &record.name);
    }
}

TEST_F(PngTextureGL, LoadRowsMakesOneTexturePerRowBottomFirst) {
    tvtest::TempFolder dir;
    // 5 * 4 * 3 = 60 bytes, 15 bytes to a row.
    const std::vector<std::uint8_t> rows = Rows(5 * 4 * 3, 1);  // 5 wide, 4 high, RGB
    ASSERT_TRUE(tvtest::WritePng(dir.File("strips.png"), 5, 4, 8, PNG_COLOR_TYPE_RGB, rows));
    std::vector<TextureRecord> records;
    // LoadRows returns the number of textures it made and fills the vector with one 1D record per
    // picture row.
    ASSERT_EQ(PngTexture::LoadRows(dir.File("strips.png"), records), 4);
    ASSERT_EQ(records.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].target, static_cast<GLenum>(GL_TEXTURE_1D));
        EXPECT_EQ(records[i].height, 1u);
        // Record i holds picture row 3 - i: record 0 holds bytes 45 to 59 of rows, and record 3
        // holds bytes 0 to 14.
        const int pictureRow = 3 - i;  // record 0 is the bottom row
        const std::vector<std::uint8_t> row(rows.begin() + pictureRow * 15,
                                            rows.begin() + (pictureRow + 1) * 15);
        EXPECT_EQ(tvtest::ReadTextureRGBA(GL_TEXTURE_1D, records[i].name), WithOpaqueAlpha(row));
        glDeleteTextures(1, &records[i].name);
    }
}

TEST_F(PngTextureGL, FailedDecodeGivesEmptyResults) {
    tvtest::TempFolder dir;
    ::testing::internal::CaptureStderr();
    const TextureRecord record = PngTexture::Load(dir.File("missing.png"));
    // The vector starts with three entries, so the empty check below shows that LoadRows cleared
    // it on failure.
    std::vector<TextureRecord> records(3);
    EXPECT_EQ(PngTexture::LoadRows(dir.File("missing.png"), records), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string line = "PNG file could not be opened.\nPNG file " + dir.File("missing.png") +
                             ": it does not exist\n";
    // Each of the two calls prints the same two lines, the second naming the path.
    EXPECT_EQ(errors, line + line);
    EXPECT_EQ(record.name, 0u);
    EXPECT_EQ(record.target, 0u);
    EXPECT_EQ(record.width, 0u);
    EXPECT_EQ(record.height, 0u);
    EXPECT_EQ(record.bitsPerPixel, 0u);
    EXPECT_TRUE(records.empty());
}

TEST_F(PngTextureGL, EmbeddedImageTurnsBgrInverseAlphaIntoRgba) {
    // Stored blue, green, red, 255 - alpha.
    const std::uint8_t twoByTwo[] = {10, 20, 30, 0, 1, 2, 3, 255, 50, 60, 70, 128, 0, 0, 0, 55};
    const std::uint8_t oneRow[] = {10, 20, 30, 0, 40, 50, 60, 5};
    struct Case {
        EmbeddedImage image;
        GLenum target;
        std::vector<std::uint8_t> texels;
    };
    // The first pixel 10, 20, 30, 0 reads back as 30, 20, 10, 255; the third, 50, 60, 70, 128,
    // reads back as 70, 60, 50, 127.
    const Case cases[] = {
        {{2, 2, twoByTwo},
         GL_TEXTURE_2D,
         {30, 20, 10, 255, 3, 2, 1, 0, 70, 60, 50, 127, 0, 0, 0, 200}},
        {{2, 1, oneRow}, GL_TEXTURE_1D, {30, 20, 10, 255, 60, 50, 40, 250}},
    };
    for (const Case& c : cases) {
        const TextureRecord record = RegisterEmbeddedImage(c.image);
        ASSERT_NE(record.name, 0u);
        EXPECT_EQ(record.target, c.target);
        EXPECT_EQ(record.bitsPerPixel, 32u);
        EXPECT_EQ(tvtest::ReadTextureRGBA(record.target, record.name), c.texels);
        glDeleteTextures(1, &record.name);
    }
    tvtest::StdoutCapture out;
    // A picture of zero size gives texture name 0 and prints a message to stdout.
    EXPECT_EQ(RegisterEmbeddedImage({0, 0, twoByTwo}).name, 0u);
    EXPECT_NE(out.Take(), "");
}

// A deck's frame upload sets the context's unpack row length to the frame's own rows and leaves
// it so; a picture loaded afterwards still reads its own rows, tightly packed. Read with a
// frame's row length, the second row of the engine's transparent 2 x 2 overlay came from past
// its pixels, and the overlay drew it over the mix (now and then, with the FFmpeg back-end,
// whose first frames are uploaded before the overlay is made).
TEST_F(PngTextureGL, PicturesLoadExactlyAfterAFrameUploadSetItsRowLength) {
    PixelBufferObj frame;
    // 48 * 4 * 4 = 3072 bytes, a BGRA frame 48 pixels wide and 4 high with rows of 192 bytes.
    ASSERT_TRUE(frame.EnsureCapacity(48 * 4 * 4));
    frame.width = 48;
    frame.height = 4;
    frame.rowBytes = 48 * 4;
    frame.formatCode = PixelBufferObj::kFormatBGRA;
    frame.typeCode = PixelBufferObj::kTypeByte;
    GLTextureObj texture;
    ASSERT_TRUE(texture.UploadFromPixelBuffer(&frame, false));
    GLint rowLength = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    // 192 bytes per row over 4 bytes per pixel is a row length of 48 pixels, which the upload
    // leaves set.
    ASSERT_EQ(rowLength, 48);

    // Stored blue, green, red, 255 - alpha.
    const std::uint8_t twoByTwo[] = {10, 20, 30, 0, 1, 2, 3, 255, 50, 60, 70, 128, 0, 0, 0, 55};
    // The 2 x 2 image is registered while the row length is still 48; its texels must match the
    // earlier tight-rows case.
    const TextureRecord overlay = RegisterEmbeddedImage({2, 2, twoByTwo});
    ASSERT_NE(overlay.name, 0u);
    EXPECT_EQ(
        tvtest::ReadTextureRGBA(overlay.target, overlay.name),
        (std::vector<std::uint8_t>{30, 20, 10, 255, 3, 2, 1, 0, 70, 60, 50, 127, 0, 0, 0, 200}));
    glDeleteTextures(1, &overlay.name);

    tvtest::TempFolder dir;
    const std::vector<std::uint8_t> rows = Rows(3 * 3 * 3, 5);
    ASSERT_TRUE(tvtest::WritePng(dir.File("rgb3x3.png"), 3, 3, 8, PNG_COLOR_TYPE_RGB, rows));
    const TextureRecord picture = PngTexture::Load(dir.File("rgb3x3.png"));
    ASSERT_NE(picture.name, 0u);
    EXPECT_EQ(tvtest::ReadTextureRGBA(picture.target, picture.name),
              WithOpaqueAlpha(BottomFirst(rows, 3)));
    glDeleteTextures(1, &picture.name);
    // The caller's unpack state is as it was.
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    // After a PNG load, the unpack row length is expected to be the 48 left by the frame upload.
    EXPECT_EQ(rowLength, 48);
}

}  // namespace
