// Text images: fitting into the box, the pixels FreeType draws, the style flags, hostile boxes
// and texts. No GL: the texture limit is the fallback unless a test sets one.
#include "platform/TextImageSource.h"
#include "platform/GLTextureCaps.h"
#include "support/FifoGuard.h"
#include "support/PngFixture.h"
#include "support/TextureLimit.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Image {
    std::vector<std::uint8_t> pixels;  // empty when nothing came back
    int width = 0, height = 0, bpp = 0, textWidth = 0, textHeight = 0;
};

Image Draw(const std::u16string& text, int boxWidth, int boxHeight, unsigned flags = 0,
           const std::string& face = "") {
    TextImageSource source;
    TextStyle style;
    style.text = text;
    style.flags = flags;
    style.faceName = face;
    source.SetBoxSize(boxWidth, boxHeight);
    source.SetStyle(style);
    Image image;
    const std::uint8_t* pixels =
        source.GetImage(image.width, image.height, image.bpp, image.textWidth, image.textHeight);
    if (pixels)
        image.pixels.assign(pixels,
                            pixels + static_cast<size_t>(image.width) * image.height * image.bpp);
    source.UnlockImage();
    return image;
}

int Alpha(const Image& image, int x, int y) {
    return image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3];
}

const std::u16string kWide = u"Turnvane mixes the night away";  // several hundred pixels at 128

}  // namespace

TEST(TextImageSource, FitsTheBoxAndKeepsTheFullCellWhenThereIsRoom) {
    const Image full = Draw(u"Hi", 1024, 128);
    ASSERT_FALSE(full.pixels.empty());
    EXPECT_EQ(full.textHeight, 128);
    EXPECT_EQ(full.height, 128);
    EXPECT_EQ(full.bpp, 4);

    // Where the width decides, half the box width gives about half the cell.
    const Image wide = Draw(kWide, 4096, 128);
    ASSERT_EQ(wide.textHeight, 128);
    const Image half = Draw(kWide, wide.textWidth / 2, 128);
    EXPECT_NEAR(half.textHeight, 64, 4);
    EXPECT_LE(half.textWidth, wide.textWidth / 2);
}

TEST(TextImageSource, ImageIsThePowerOfTwoOfTheTextWithWhitePixelsAndCoverageAlpha) {
    // A box that makes the text between 256 and 512 pixels wide.
    const Image image = Draw(u"Overlay", 400, 128);
    ASSERT_FALSE(image.pixels.empty());
    ASSERT_GT(image.textWidth, 256);
    ASSERT_LE(image.textWidth, 400);
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 128);
    int maxAlpha = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
            ASSERT_EQ(p[0], 255);
            ASSERT_EQ(p[1], 255);
            ASSERT_EQ(p[2], 255);
            maxAlpha = std::max<int>(maxAlpha, p[3]);
            if (x >= image.textWidth + 2 || y >= image.textHeight) {
                ASSERT_EQ(p[3], 0) << "ink outside the text box at " << x << "," << y;
            }
        }
    EXPECT_EQ(maxAlpha, 255);
}

TEST(TextImageSource, ArialEmptyAndLiberationSansAreOneFace) {
    const Image arial = Draw(u"Face", 512, 64, 0, "Arial");
    ASSERT_FALSE(arial.pixels.empty());
    for (const char* face : {"", "Liberation Sans", "\xff\xfe bad UTF-8"})
        EXPECT_EQ(Draw(u"Face", 512, 64, 0, face).pixels, arial.pixels) << face;
}

TEST(TextImageSource, FaceNameIsOnlyAFamily) {
    TextStyle style;
    style.faceName = ":file=/etc/passwd";
    EXPECT_EQ(style.FamilyName(), ":file=/etc/passwd");
    // A family that names nothing still finds a face.
    EXPECT_FALSE(Draw(u"Face", 512, 64, 0, style.faceName).pixels.empty());
    style.faceName = std::string(40, 'x');
    EXPECT_EQ(style.FamilyName(), std::string(31, 'x'));
    style.faceName = "";
    EXPECT_EQ(style.FamilyName(), "Arial");
}

TEST(TextImageSource, EachStyleFlagChangesThePixels) {
    const Image plain = Draw(u"Style", 512, 64);
    ASSERT_FALSE(plain.pixels.empty());
    for (unsigned flag :
         {TextStyle::kItalic, TextStyle::kUnderline, TextStyle::kStrikeOut, TextStyle::kBold}) {
        const Image styled = Draw(u"Style", 512, 64, flag);
        ASSERT_FALSE(styled.pixels.empty()) << flag;
        EXPECT_NE(styled.pixels, plain.pixels) << "flag " << flag;
    }
}

TEST(TextImageSource, UnderlineAndStrikeOutAreFullRowsAcrossTheText) {
    // A row that is solid across the text only exists with a line drawn through it.
    auto solidRows = [](const Image& image) {
        int rows = 0;
        for (int y = 0; y < image.textHeight; ++y) {
            bool solid = true;
            for (int x = 0; x < image.textWidth && solid; ++x) solid = Alpha(image, x, y) == 255;
            rows += solid;
        }
        return rows;
    };
    EXPECT_EQ(solidRows(Draw(u"a b", 512, 64)), 0);
    EXPECT_GT(solidRows(Draw(u"a b", 512, 64, TextStyle::kUnderline)), 0);
    EXPECT_GT(solidRows(Draw(u"a b", 512, 64, TextStyle::kStrikeOut)), 0);
}

TEST(TextImageSource, LightIsTestedBeforeBold) {
    struct Case {
        unsigned flags;
        int weight;
    } cases[] = {{0, 400},
                 {TextStyle::kLight, 300},
                 {TextStyle::kBold, 700},
                 {TextStyle::kLight | TextStyle::kBold, 300},
                 {TextStyle::kItalic, 400}};
    for (const Case& c : cases) {
        TextStyle style;
        style.flags = c.flags;
        EXPECT_EQ(style.Weight(), c.weight) << c.flags;
    }
    EXPECT_EQ(Draw(u"Weight", 512, 64, TextStyle::kLight | TextStyle::kBold).pixels,
              Draw(u"Weight", 512, 64, TextStyle::kLight).pixels);
    EXPECT_NE(Draw(u"Weight", 512, 64, TextStyle::kLight | TextStyle::kBold).pixels,
              Draw(u"Weight", 512, 64, TextStyle::kBold).pixels);
}

TEST(TextImageSource, Utf16PairsDecodeAndLoneSurrogatesBecomeReplacement) {
    struct Case {
        std::u16string in;
        std::u32string out;
    } cases[] = {
        {u"A\xD83D\xDE00", U"A\U0001F600"},
        {u"\xD83D", U"\xFFFD"},
        {u"\xDE00"
         u"A",
         U"\xFFFD"
         U"A"},
        {u"\xD83D"
         u"A",
         U"\xFFFD"
         U"A"},
        {u"\xDE00\xD83D", U"\xFFFD\xFFFD"},
        {u"", U""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUtf16Text(c.in), c.out);
    EXPECT_EQ(Draw(u"x\xD800y", 512, 64).pixels, Draw(u"x\xFFFDy", 512, 64).pixels);
}

TEST(TextImageSource, HostileBoxesAndTextsEndWithoutOverrun) {
    // Boxes under a pixel draw nothing.
    for (auto box : {std::pair{0, 0}, std::pair{-5, 10}, std::pair{10, -1}}) {
        const Image image = Draw(u"Box", box.first, box.second);
        EXPECT_TRUE(image.pixels.empty()) << box.first << "x" << box.second;
        EXPECT_EQ(image.width, 0);
    }
    EXPECT_TRUE(Draw(u"", 512, 64).pixels.empty());

    // Too small or too long for any size: the smallest cell, drawn clipped.
    const Image tiny = Draw(u"Box", 1, 1);
    ASSERT_FALSE(tiny.pixels.empty());
    EXPECT_EQ(tiny.textHeight, kMinTextCellHeight);
    const Image endless = Draw(std::u16string(100000, u'W'), 64, 16);
    ASSERT_FALSE(endless.pixels.empty());
    EXPECT_EQ(endless.textHeight, kMinTextCellHeight);
    EXPECT_LE(endless.textWidth, endless.width);
    EXPECT_LE(endless.width, ImageTextureLimit());
}

TEST(TextImageSource, GlyphsOutsideTheImageAreClippedAndTheWidthCapped) {
    // Marks stacked far above the ascent, a glyph with a negative left bearing first, and a text
    // wider than the texture limit: the sanitizer build sees no write outside the image.
    tvtest::TextureLimit limit(256);
    const Image image =
        Draw(u"j\u0301\u0301\u0301\u0301\u0301\u0301 and a long line of text indeed", 4096, 128);
    ASSERT_FALSE(image.pixels.empty());
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.textWidth, 256);
    EXPECT_LE(image.textHeight, image.height);
}

TEST(TextImageSource, RendersOnceUntilTheStyleChangesAndNotWhileLocked) {
    TextImageSource source;
    TextStyle style;
    style.text = u"One";
    source.SetBoxSize(512, 64);
    source.SetStyle(style);
    int w, h, bpp, tw, th;
    const std::uint8_t* first = source.GetImage(w, h, bpp, tw, th);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(source.IsValid());
    // Still locked: the same pixels, even after a box change.
    source.SetBoxSize(64, 16);
    EXPECT_EQ(source.GetImage(w, h, bpp, tw, th), first);
    source.UnlockImage();
    style.text = u"Two words";
    source.SetStyle(style);
    EXPECT_FALSE(source.IsValid());
    ASSERT_NE(source.GetImage(w, h, bpp, tw, th), nullptr);
    EXPECT_LE(tw, 64);
    source.ReleaseImage();
    EXPECT_FALSE(source.IsValid());
}

namespace {

// A fontconfig of its own, whose one font is a copy of Liberation Sans in a temporary folder.
// The library starts afresh for it, and again for the system's fonts afterwards.
class OwnFontFolder : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder_.File("fonts"));
        std::filesystem::copy_file(SystemFontFile("Liberation Sans"), FontPath());
        std::ofstream(folder_.File("fonts.conf"))
            << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << folder_.File("fonts")
            << "</dir><cachedir>" << folder_.File("cache")
            << "</cachedir><config><rescan><int>0</int></rescan></config></fontconfig>\n";
        setenv("FONTCONFIG_FILE", folder_.File("fonts.conf").c_str(), 1);
        FcFini();
    }
    void TearDown() override {
        unsetenv("FONTCONFIG_FILE");
        FcFini();
    }
    std::string FontPath() const { return folder_.File("fonts/Own.ttf"); }

    // The file the system's fontconfig matches to the family.
    static std::string SystemFontFile(const char* family) {
        std::string file;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                file = reinterpret_cast<const char*>(path);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return file;
    }

    tvtest::TempFolder folder_;
};

}  // namespace

// The font file fontconfig listed is opened once, as a regular file: something put in its place
// later (a FIFO would block the render thread in open()) is refused at once, with a line.
TEST_F(OwnFontFolder, AFontFileReplacedAfterItWasListedIsRefusedWithoutBlocking) {
    ASSERT_FALSE(Draw(u"Face", 512, 64, 0, "Liberation Sans").pixels.empty());
    const struct {
        const char* what;
        std::function<void()> replace;
        const char* why;
    } cases[] = {
        {"a FIFO",
         [&] {
             ASSERT_EQ(mkfifo(folder_.File("fifo").c_str(), 0600), 0);
             std::filesystem::rename(folder_.File("fifo"), FontPath());
         },
         "is a pipe (FIFO), not a file"},
        {"a folder",
         [&] {
             std::filesystem::remove(FontPath());
             std::filesystem::create_directory(FontPath());
         },
         "is a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.replace();
        const auto [image, printed] = tvtest::WithinFifoGuard(FontPath(), [] {
            testing::internal::CaptureStdout();
            Image drawn = Draw(u"Face", 512, 64, 0, "Liberation Sans");
            return std::pair(drawn, testing::internal::GetCapturedStdout());
        });
        EXPECT_TRUE(image.pixels.empty());
        EXPECT_EQ(printed, "Text image: font file \"" + FontPath() + "\" cannot be read: it " +
                               c.why + "\nText image: no font for \"Liberation Sans\"\n");
    }
}
