// Picture images: scaling to the maximum edge, the padded RGBA layout, decoding once, and the
// files that must be refused before anything blocks or decodes.
#include "platform/PictureImageSource.h"
#include "platform/DataFile.h"
#include "platform/GLTextureCaps.h"
#include "platform/UtfConversion.h"
#include "support/FifoGuard.h"
#include "support/PngFixture.h"
#include "support/TextureLimit.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The outputs of GetImage, gathered so each test can check them after one call.
struct Picture {
    const std::uint8_t* pixels = nullptr;
    int textureWidth = 0, textureHeight = 0, bpp = 0, width = 0, height = 0;
    float scale = 0;
};

// The maximum size is set before SetFile, and UnlockImage follows GetImage right away, the order
// every test here uses.
Picture Load(PictureImageSource& source, const std::string& path, int maxSize) {
    ImageFileSpec spec;
    spec.SetPath(Utf8ToWString(path));
    source.SetMaxSize(maxSize);
    source.SetFile(spec);
    Picture p;
    p.pixels = source.GetImage(p.textureWidth, p.textureHeight, p.bpp, p.width, p.height, p.scale);
    source.UnlockImage();
    return p;
}

// An RGBA picture: red top-left, green top-right, blue bottom-left, white bottom-right at half
// alpha; grey between.
bool WriteCorners(const std::string& path, int w, int h) {
    // Every byte starts at 128, so each pixel except the four corners is grey at half alpha, which
    // is checked at (150, 100).
    std::vector<std::uint8_t> rows(static_cast<size_t>(w) * h * 4, 128);
    auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        // The index is computed in size_t, so a large w * h cannot overflow int.
        std::uint8_t* p = &rows[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    set(0, 0, 255, 0, 0, 255);
    set(w - 1, 0, 0, 255, 0, 255);
    set(0, h - 1, 0, 0, 255, 255);
    set(w - 1, h - 1, 255, 255, 255, 128);
    return tvtest::WritePng(path, w, h, 8, PNG_COLOR_TYPE_RGBA, rows);
}

std::uint32_t Crc(const std::string& bytes) {
    // This is the CRC-32 that ends each PNG chunk, computed one bit at a time.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // (0u - (crc & 1u)) is all ones when the low bit is set and zero when it is not, so the
        // polynomial is XORed in only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A PNG whose header claims 30000 x 30000 and that holds a few bytes of picture data: enough
// for the header to be read, far too little for a picture.
void WriteHugeHeader(const std::string& path) {
    // The header's size fields claim 30000 x 30000, far more than the few data bytes that follow.
    const std::string ihdr =
        "IHDR" + BigEndian(30000) + BigEndian(30000) + std::string("\x08\x06\x00\x00\x00", 5);
    const std::string idat = "IDAT" + std::string("\x78\x01\x00\x00\x00", 5);
    const std::string iend = "IEND";
    std::ofstream out(path, std::ios::binary);
    out << "\x89PNG\r\n\x1a\n";
    for (const std::string& chunk : {ihdr, idat, iend})
        out << BigEndian(static_cast<std::uint32_t>(chunk.size() - 4)) << chunk
            << BigEndian(Crc(chunk));
}

}  // namespace

// The longer edge is scaled to maxSize and never enlarged. The texture is each edge rounded up to
// a power of two. For example, 1000x500 at 256 gives scale 0.256, 256x128, and texture 256x128.
// 300x200 at 1024 keeps scale 1, with texture 512x256. 200x1000 at 100 gives 20x100 in a 32x128
// texture.
TEST(PictureImageSource, ScalesToTheMaximumEdgeInsideAPaddedTexture) {
    struct Case {
        int w, h, maxSize;
        int width, height, textureWidth, textureHeight;
        float scale;
    } cases[] = {
        {1000, 500, 256, 256, 128, 256, 128, 0.256f},
        {300, 200, 1024, 300, 200, 512, 256, 1.0f},
        {200, 1000, 100, 20, 100, 32, 128, 0.1f},
    };
    tvtest::TempFolder folder;
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteCorners(folder.File("p.png"), c.w, c.h));
        PictureImageSource source;
        const Picture p = Load(source, folder.File("p.png"), c.maxSize);
        ASSERT_NE(p.pixels, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.height) << c.w << "x" << c.h;
        EXPECT_EQ(p.textureWidth, c.textureWidth) << c.w << "x" << c.h;
        EXPECT_EQ(p.textureHeight, c.textureHeight) << c.w << "x" << c.h;
        EXPECT_EQ(p.bpp, 4);
        EXPECT_FLOAT_EQ(p.scale, c.scale) << c.w << "x" << c.h;
    }
}

TEST(PictureImageSource, KeepsColoursAndAlphaInTheCornerAndZeroPadding) {
    tvtest::TempFolder folder;
    ASSERT_TRUE(WriteCorners(folder.File("small.png"), 300, 200));
    PictureImageSource source;
    const Picture p = Load(source, folder.File("small.png"), 1024);
    ASSERT_NE(p.pixels, nullptr);
    ASSERT_EQ(p.textureWidth, 512);
    ASSERT_EQ(p.textureHeight, 256);
    auto at = [&](int x, int y) {
        // Rows are textureWidth pixels apart and not width, because each row is padded out to the
        // texture.
        const std::uint8_t* q = &p.pixels[(static_cast<size_t>(y) * p.textureWidth + x) * 4];
        return std::vector<int>{q[0], q[1], q[2], q[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(299, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, 199), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(at(299, 199), (std::vector<int>{255, 255, 255, 128}));
    EXPECT_EQ(at(150, 100), (std::vector<int>{128, 128, 128, 128}));
    // Points right of column 299 and below row 199 lie in the padding, which must be all zero
    // including alpha.
    for (auto [x, y] :
         {std::pair{300, 0}, std::pair{511, 199}, std::pair{0, 200}, std::pair{511, 255}})
        EXPECT_EQ(at(x, y), (std::vector<int>{0, 0, 0, 0})) << x << "," << y;
}

TEST(PictureImageSource, DecodesOnceUntilTheFileIsSetAgain) {
    tvtest::TempFolder folder;
    ASSERT_TRUE(WriteCorners(folder.File("once.png"), 40, 30));
    PictureImageSource source;
    ASSERT_NE(Load(source, folder.File("once.png"), 1024).pixels, nullptr);
    int tw, th, bpp, w, h;
    float scale;
    // A second GetImage without a new SetFile reuses the decoded picture, so the count stays at 1.
    // SetFile then causes a second decode.
    ASSERT_NE(source.GetImage(tw, th, bpp, w, h, scale), nullptr);
    source.UnlockImage();
    EXPECT_EQ(source.DecodeCount(), 1);
    Load(source, folder.File("once.png"), 1024);
    EXPECT_EQ(source.DecodeCount(), 2);
}

TEST(PictureImageSource, MaximumSizeIsClampedToTheTextureLimit) {
    tvtest::TempFolder folder;
    ASSERT_TRUE(WriteCorners(folder.File("limit.png"), 300, 200));
    // The texture limit is 64, so 300x200 scales to 64x42 (200 * 64 / 300 is 42.67, rounded down
    // to 42) in a 64x64 texture. A maximum of 0 or -3 ends up at the same limit.
    tvtest::TextureLimit limit(64);
    for (int maxSize : {1024, 0, -3}) {
        PictureImageSource source;
        const Picture p = Load(source, folder.File("limit.png"), maxSize);
        ASSERT_NE(p.pixels, nullptr) << maxSize;
        EXPECT_EQ(p.width, 64) << maxSize;
        EXPECT_EQ(p.height, 42) << maxSize;
        EXPECT_EQ(p.textureWidth, 64) << maxSize;
        EXPECT_EQ(p.textureHeight, 64) << maxSize;
    }
}

TEST(PictureImageSource, RefusesWhatIsNotARasterPictureFile) {
    tvtest::TempFolder folder;
    {
        std::ofstream(folder.File("garbage.png")) << "this is not a picture at all";
        std::ofstream(folder.File("drawing.svg"))
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect "
               "width=\"10\" "
               "height=\"10\"/></svg>";
        std::ofstream(folder.File("icon.xpm"))
            << "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n";
    }
    std::filesystem::create_directory(folder.File("folder.png"));
    ASSERT_EQ(mkfifo(folder.File("pipe.png").c_str(), 0600), 0);
    WriteHugeHeader(folder.File("huge.png"));
    // Sparse: a file one byte above the bound costs no disk.
    ASSERT_TRUE(WriteCorners(folder.File("oversize.png"), 40, 30));
    // Truncating upward makes a sparse file one byte over DataFile::kMaxPictureBytes, without
    // writing that many bytes.
    ASSERT_EQ(::truncate(folder.File("oversize.png").c_str(),
                         static_cast<off_t>(DataFile::kMaxPictureBytes) + 1),
              0);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"missing.png", "is not a file"},
        {"garbage.png", "is not a picture this engine reads"},
        {"drawing.svg", "is not a picture this engine reads"},
        {"icon.xpm", "is not a picture this engine reads"},
        {"folder.png", "is not a file"},
        {"pipe.png", "is not a file"},  // refused on the open itself, which must not wait
        {"huge.png", "has an unusable size 30000 x 30000"},
        {"oversize.png", "is larger than 67108864 bytes"},
    };
    for (const auto& c : cases) {
        const char* const name = c.name;
        PictureImageSource source;
        // The guard watches pipe.png because that case opens a FIFO, which must be refused without
        // waiting for a writer.
        const auto [p, line] = tvtest::WithinFifoGuard(folder.File("pipe.png"), [&] {
            testing::internal::CaptureStdout();
            const Picture loaded = Load(source, folder.File(name), 1024);
            return std::pair(loaded, testing::internal::GetCapturedStdout());
        });
        // Each refusal prints one line that quotes the path and gives the reason.
        EXPECT_EQ(line, "Picture: \"" + folder.File(name) + "\" " + c.why + "\n");
        EXPECT_EQ(p.pixels, nullptr) << name;
        EXPECT_FALSE(source.IsValid()) << name;
        EXPECT_EQ(p.width, 0) << name;
        EXPECT_EQ(p.height, 0) << name;
        EXPECT_EQ(p.textureWidth, 0) << name;
        // A decode count of zero shows that every refusal happens before any decoding starts.
        EXPECT_EQ(source.DecodeCount(), 0) << name;
    }
    PictureImageSource empty;
    // An empty path gives no pixels.
    EXPECT_EQ(Load(empty, "", 1024).pixels, nullptr);
}

// The picture is decoded from the file's bytes, not by its name: every raster format comes out
// as gdk-pixbuf decodes that file by name, whole and scaled, byte for byte (alpha 255 where the
// format keeps none).
TEST(PictureImageSource, DecodesEveryRasterFormatAsGdkPixbufDoesByName) {
    tvtest::TempFolder folder;
    ASSERT_TRUE(WriteCorners(folder.File("source.png"), 40, 30));
    GdkPixbuf* rgba = gdk_pixbuf_new_from_file(folder.File("source.png").c_str(), nullptr);
    ASSERT_NE(rgba, nullptr);
    // The same colours without alpha, for the formats that keep none.
    GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            std::memcpy(gdk_pixbuf_get_pixels(rgb) + y * gdk_pixbuf_get_rowstride(rgb) + x * 3,
                        gdk_pixbuf_read_pixels(rgba) + y * gdk_pixbuf_get_rowstride(rgba) + x * 4,
                        3);
    const struct {
        const char* type;
        bool alpha;
    } formats[] = {{"png", true}, {"bmp", false}, {"tiff", true}, {"ico", true}, {"jpeg", false}};
    const struct { int maxSize, width, height; } sizes[] = {{1024, 40, 30}, {20, 20, 15}};
    for (const auto& f : formats) {
        // No extension: the format comes from the bytes.
        const std::string path = folder.File(std::string("picture-") + f.type);
        GError* error = nullptr;
        // A format that cannot be written is reported as a failure, and the loop goes on to the
        // next format.
        if (!gdk_pixbuf_save(f.alpha ? rgba : rgb, path.c_str(), f.type, &error, nullptr)) {
            ADD_FAILURE() << f.type
                          << ": cannot write the fixture: " << (error ? error->message : "");
            if (error) g_error_free(error);
            continue;
        }
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(f.type) + " at most " + std::to_string(size.maxSize));
            PictureImageSource source;
            const Picture p = Load(source, path, size.maxSize);
            ASSERT_NE(p.pixels, nullptr);
            ASSERT_EQ(p.width, size.width);
            ASSERT_EQ(p.height, size.height);
            // gdk-pixbuf scales to the exact size expected, and FALSE stops it from keeping the
            // aspect ratio, so both images have the same dimensions.
            GdkPixbuf* want = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size.width,
                                                                size.height, FALSE, nullptr);
            ASSERT_NE(want, nullptr);
            const int channels = gdk_pixbuf_get_n_channels(want);
            int differ = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::uint8_t* got =
                        &p.pixels[(static_cast<size_t>(y) * p.textureWidth + x) * 4];
                    const guchar* w = gdk_pixbuf_read_pixels(want) +
                                      y * gdk_pixbuf_get_rowstride(want) + x * channels;
                    // A reference with three channels has no alpha, so the picture's alpha must be
                    // 255 there.
                    const int wantAlpha = channels == 4 ? w[3] : 255;
                    if (got[0] != w[0] || got[1] != w[1] || got[2] != w[2] || got[3] != wantAlpha)
                        ++differ;
                }
            EXPECT_EQ(differ, 0);
            g_object_unref(want);
        }
    }
    g_object_unref(rgb);
    g_object_unref(rgba);
}

// The file name is what follows the last '/' or '\\'. A path ending in a separator gives an empty
// name, while the path itself is kept whole.
TEST(ImageFileSpec, FileNameIsBehindTheLastSeparator) {
    struct Case {
        std::u16string path, name;
    } cases[] = {{u"C:\\pics\\logo.png", u"logo.png"},
                 {u"/tmp/x/logo.png", u"logo.png"},
                 {u"logo.png", u"logo.png"},
                 {u"/tmp/", u""}};
    for (const Case& c : cases) {
        ImageFileSpec spec;
        spec.SetPath(c.path);
        EXPECT_EQ(spec.path, c.path);
        EXPECT_EQ(spec.fileName, c.name);
    }
}
