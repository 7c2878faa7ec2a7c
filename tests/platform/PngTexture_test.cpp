/*
 * Unit tests for PngTexture::Decode that need no GL context. They write PNG or other files into a
 * temporary folder, decode them with stderr captured, and check the outputs and the exact error
 * lines. Decode is expected to return 8-bit RGB or RGBA pixels bottom row first and to accept
 * backslash separators. It must refuse other bit depths and colour types, data that is not PNG or
 * is cut short, things that are not regular files, and pictures over the size limits. The optional
 * maximum dimension and the optional reason string are exercised at the end.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/PngTexture.h"
#include "support/PngFixture.h"

namespace {

const char* const kBitDepthLine =
    "PNG file has an unsupported bit depth. The bit depth must be 8.\n";
const char* const kColorTypeLine =
    "PNG file has an unsupported color type. RGB and RGBA images are supported.\n";
const char* const kNotPngLine = "PNG file is not a valid png file\n";
const char* const kNotOpenedLine = "PNG file could not be opened.\n";
// This line has no newline, so it is matched as part of a longer line; a later test checks that a
// newline and a line naming the file follow it.
const char* const kLibpngFailedLine = "setjmp failed for PNG file";

// 3x3 RGB, every byte distinct, top row first.
std::vector<std::uint8_t> Rgb3x3() {
    std::vector<std::uint8_t> rows(27);
    // Byte i is 10 + 7 * i, so the 27 bytes run from 10 to 192 and are all different.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(10 + 7 * i);
    return rows;
}

// The same rows, bottom row first.
std::vector<std::uint8_t> Flipped(const std::vector<std::uint8_t>& rows, std::uint32_t height) {
    const size_t rowBytes = rows.size() / height;
    std::vector<std::uint8_t> out;
    // The index counts height - 1 down to 0 without wrapping the unsigned value.
    for (std::uint32_t i = height; i-- > 0;)
        out.insert(out.end(), rows.begin() + i * rowBytes, rows.begin() + (i + 1) * rowBytes);
    return out;
}

struct Decoded {
    bool ok = false;
    // The 99 values are sentinels that show whether Decode wrote an output at all.
    std::uint32_t width = 99, height = 99;
    int channels = 99;
    std::vector<std::uint8_t> pixels;
    std::string errors;
};

// maxDimension defaults to 0, the value Decode gets when a test passes no limit.
Decoded DecodeCapturingErrors(const std::string& path, std::uint32_t maxDimension = 0) {
    Decoded d;
    ::testing::internal::CaptureStderr();
    d.ok = PngTexture::Decode(path, d.width, d.height, d.channels, d.pixels, maxDimension);
    d.errors = ::testing::internal::GetCapturedStderr();
    return d;
}

}  // namespace

TEST(PngTexture, DecodesRgbAndRgbaBottomRowFirst) {
    tvtest::TempFolder dir;
    std::vector<std::uint8_t> rgba(2 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(200 - 9 * i);
    const std::vector<std::uint8_t> rgb = Rgb3x3();
    // The first 9 bytes of the 3 x 3 picture, i.e. its top row, serve as a picture one pixel high.
    const std::vector<std::uint8_t> oneRow(rgb.begin(), rgb.begin() + 9);
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int colorType, channels;
        std::vector<std::uint8_t> rows;
    };
    const Case cases[] = {
        {"rgb3x3.png", 3, 3, PNG_COLOR_TYPE_RGB, 3, rgb},
        {"rgba2x2.png", 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 4, rgba},
        {"rgb3x1.png", 3, 1, PNG_COLOR_TYPE_RGB, 3, oneRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(tvtest::WritePng(path, c.width, c.height, 8, c.colorType, c.rows));
        const Decoded d = DecodeCapturingErrors(path);
        ASSERT_TRUE(d.ok) << d.errors;
        EXPECT_EQ(d.errors, "");
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.pixels, Flipped(c.rows, c.height));
    }
}

TEST(PngTexture, BackslashesInThePathAreFolderSeparators) {
    tvtest::TempFolder dir;
    ASSERT_TRUE(tvtest::WritePng(dir.File("a.png"), 3, 3, 8, PNG_COLOR_TYPE_RGB, Rgb3x3()));
    std::string windowsStyle = dir.File("a.png");
    // Every '/' becomes '\\', giving a Windows-style path that Decode must still open.
    for (char& c : windowsStyle)
        if (c == '/') c = '\\';
    const Decoded d = DecodeCapturingErrors(windowsStyle);
    EXPECT_TRUE(d.ok) << d.errors;
    EXPECT_EQ(d.pixels, Flipped(Rgb3x3(), 3));
}

TEST(PngTexture, RefusesWhatItCannotUse) {
    tvtest::TempFolder dir;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int bitDepth, colorType, samples;
        const char* line;
    };
    const Case pictures[] = {
        {"rgb16.png", 2, 2, 16, PNG_COLOR_TYPE_RGB, 3, kBitDepthLine},
        {"rgba16.png", 2, 2, 16, PNG_COLOR_TYPE_RGB_ALPHA, 4, kBitDepthLine},
        {"palette.png", 2, 2, 8, PNG_COLOR_TYPE_PALETTE, 1, kColorTypeLine},
        {"grey.png", 2, 2, 8, PNG_COLOR_TYPE_GRAY, 1, kColorTypeLine},
        {"greyalpha.png", 2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 2, kColorTypeLine},
        {"grey4.png", 2, 2, 4, PNG_COLOR_TYPE_GRAY, 1, kBitDepthLine},
        // Wider than the largest texture: refused by libpng's limits before any allocation.
        {"wide.png", 20000, 1, 8, PNG_COLOR_TYPE_RGB, 3, kLibpngFailedLine},
    };
    for (const Case& c : pictures) {
        SCOPED_TRACE(c.name);
        // Bits per row are rounded up to whole bytes: 16-bit RGB, 2 wide, is 2 * 3 * 16 = 96 bits,
        // or 12 bytes; 4-bit grey, 2 wide, is 8 bits, or 1 byte.
        const size_t bytesPerRow = (size_t{c.width} * c.samples * c.bitDepth + 7) / 8;
        ASSERT_TRUE(tvtest::WritePng(dir.File(c.name), c.width, c.height, c.bitDepth, c.colorType,
                                     std::vector<std::uint8_t>(bytesPerRow * c.height, 0x40)));
        const Decoded d = DecodeCapturingErrors(dir.File(c.name));
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.errors.find(c.line), std::string::npos) << d.errors;
        // Besides width, the pixel vector must stay empty when Decode refuses a picture.
        EXPECT_EQ(d.width, 99u) << "outputs stay untouched";
        EXPECT_TRUE(d.pixels.empty());
    }

    // Files that are not (whole) PNG pictures.
    ASSERT_TRUE(tvtest::WritePng(dir.File("good.png"), 3, 3, 8, PNG_COLOR_TYPE_RGB, Rgb3x3()));
    std::ifstream goodFile(dir.File("good.png"), std::ios::binary);
    // The valid file is read whole, so the cases below can cut it into prefixes.
    const std::string good((std::istreambuf_iterator<char>(goodFile)),
                           std::istreambuf_iterator<char>());
    struct FileCase {
        const char* name;
        std::string bytes;
        const char* line;
    };
    const FileCase files[] = {
        {"text.png", "this is not a picture\n", kNotPngLine},
        {"empty.png", "", kNotPngLine},
        {"short.png", good.substr(0, 3), kNotPngLine},
        {"signature-only.png", good.substr(0, 8), kLibpngFailedLine},
        {"truncated.png", good.substr(0, good.size() / 2), kLibpngFailedLine},
        {"no-end.png", good.substr(0, good.size() - 12), kLibpngFailedLine},
    };
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.File(c.name), std::ios::binary) << c.bytes;
        const Decoded d = DecodeCapturingErrors(dir.File(c.name));
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.errors.find(c.line), std::string::npos) << d.errors;
    }

    const Decoded missing = DecodeCapturingErrors(dir.File("missing.png"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errors, std::string(kNotOpenedLine) + "PNG file " + dir.File("missing.png") +
                                  ": it does not exist\n");
}

TEST(PngTexture, RefusesWhatIsNoPictureFileOrTooLargeBeforeDecoding) {
    tvtest::TempFolder dir;
    // A FIFO, a link to a device, a pair of links pointing at each other and a folder stand where
    // a file is expected.
    ASSERT_EQ(::mkfifo(dir.File("fifo.png").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.png").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b.png", dir.File("loop-a.png").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a.png", dir.File("loop-b.png").c_str()), 0);
    ::mkdir(dir.File("folder.png").c_str(), 0755);
    // 16384 * 16384 = 268435456 pixels, far over the 16777216 limit; 4097 * 4096 = 16781312 is
    // just one column over.
    std::ofstream(dir.File("huge.png"), std::ios::binary) << tvtest::PngHeaderOnly(16384, 16384);
    std::ofstream(dir.File("tall.png"), std::ios::binary) << tvtest::PngHeaderOnly(4097, 4096);
    struct Case {
        const char* name;
        const char* firstLine;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo.png", kNotOpenedLine, "is a pipe (FIFO), not a file"},
        {"zero.png", kNotOpenedLine, "is a device, not a file"},
        {"loop-a.png", kNotOpenedLine, "is a link loop"},
        {"folder.png", kNotOpenedLine, "is a folder, not a file"},
        {"huge.png", "", "has 16384 x 16384 pixels, more than the 16777216 a texture may have"},
        {"tall.png", "", "has 4097 x 4096 pixels"},
        {"header-only.png", "", ""},
    };
    // The 16 x 16 header is within the limits, so only libpng refuses it. Its empty reason means
    // the search below checks only the "PNG file <path>: it " part.
    std::ofstream(dir.File("header-only.png"), std::ios::binary) << tvtest::PngHeaderOnly(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit passed is 16384 per side, so huge.png and tall.png are refused by the pixel
        // count, not by their sides.
        const Decoded d = DecodeCapturingErrors(dir.File(c.name), 16384);
        EXPECT_FALSE(d.ok);
        // rfind(firstLine, 0) == 0 checks that the output starts with firstLine; an empty
        // firstLine always matches.
        EXPECT_EQ(d.errors.rfind(c.firstLine, 0), 0u) << d.errors;
        EXPECT_NE(d.errors.find(std::string("PNG file ") + dir.File(c.name) + ": it " + c.reason),
                  std::string::npos)
            << d.errors;
        EXPECT_EQ(d.errors.back(), '\n') << "every line ends";
    }
    // The decoder's own line ends too, and the next one names the file.
    const Decoded d = DecodeCapturingErrors(dir.File("header-only.png"));
    EXPECT_NE(d.errors.find(std::string(kLibpngFailedLine) + "\nPNG file "), std::string::npos)
        << d.errors;
    std::string why;
    std::uint32_t w = 0, h = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    ::testing::internal::CaptureStderr();
    // The reason goes to the why out-parameter even though this stderr output is thrown away.
    EXPECT_FALSE(PngTexture::Decode(dir.File("huge.png"), w, h, channels, pixels, 0, &why));
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(why.find("16384 x 16384"), std::string::npos) << why;
}

TEST(PngTexture, SizeLimitIsTheGivenMaximum) {
    tvtest::TempFolder dir;
    ASSERT_TRUE(tvtest::WritePng(dir.File("a.png"), 3, 3, 8, PNG_COLOR_TYPE_RGB, Rgb3x3()));
    // A limit equal to the side, 3, decodes the picture; a limit of 2 is refused with libpng's
    // line.
    EXPECT_TRUE(DecodeCapturingErrors(dir.File("a.png"), 3).ok);
    const Decoded d = DecodeCapturingErrors(dir.File("a.png"), 2);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.errors.find(kLibpngFailedLine), std::string::npos) << d.errors;
}
