#include "TextImageSource.h"

#include "DataFile.h"
#include "GLTextureCaps.h"
#include "UtfConversion.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a few bytes of its parsed configuration for good (a leak inside its XML
// parsing, not ours): in a sanitizer build every program that draws text leaves it out of the
// leak check. Weak: a program with its own list (every test program's, which names fontconfig too)
// keeps that list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

constexpr char kDefaultFamily[] = "Arial";
constexpr int kTextureLimitUnknown = 8192;

// The font file fontconfig chooses for the family, slant and weight.
bool MatchFontFile(const TextStyle& style, std::string& file, int& index) {
    if (!FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    // The host's name goes in as a family only: a name such as ":file=/x" is just a family
    // that matches nothing, never a pattern of its own.
    const std::string family = style.FamilyName();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_SLANT,
                        (style.flags & TextStyle::kItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(style.Weight()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* path = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

// One FreeType face, sized by cell height (ascender + |descender|).
class Face {
public:
    Face() = default;
    ~Face() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The file is opened once, without blocking, and only when it is a regular file within the
    // bound (a FIFO put where fontconfig saw a font would block the render thread); FreeType
    // reads that descriptor, never the path again.
    bool Open(const std::string& file, int index) {
        if (FT_Init_FreeType(&library_) != 0) return false;
        std::string why;
        int fd = DataFile::OpenRegular(file, why);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 ||
                        static_cast<unsigned long long>(st.st_size) > DataFile::kMaxFontBytes)) {
            why = "is larger than " + std::to_string(DataFile::kMaxFontBytes) + " bytes";
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            std::printf("Text image: font file \"%s\" cannot be read: it %s\n",
                        DataFile::ForLine(file, 240).c_str(), why.c_str());
            return false;
        }
        stream_.base = nullptr;
        stream_.size = static_cast<unsigned long>(st.st_size);
        stream_.pos = 0;
        stream_.descriptor.value = fd;
        stream_.read = ReadStream;
        stream_.close = CloseStream;  // FreeType closes it with the face, or when opening fails
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &stream_;
        return FT_Open_Face(library_, &args, index, &face_) == 0;
    }
    bool SetCellHeight(int pixels) {
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        request.height = static_cast<FT_Long>(pixels) * 64;
        return FT_Request_Size(face_, &request) == 0;
    }
    // Sum of the hinted advances, in whole pixels.
    long long MeasureWidth(const std::u32string& text) {
        long long width = 0;
        for (char32_t c : text)
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) width += face_->glyph->advance.x >> 6;
        return width;
    }
    FT_Face Get() const { return face_; }

private:
    // FreeType's reads (count 0 is a seek, answered 0 when it stays inside the file).
    static unsigned long ReadStream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                    unsigned long count) {
        if (count == 0) return offset <= stream->size ? 0 : 1;
        unsigned long done = 0;
        while (done < count) {
            const ssize_t n = ::pread(static_cast<int>(stream->descriptor.value), buffer + done,
                                      count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<unsigned long>(n);
        }
        return done;
    }
    static void CloseStream(FT_Stream stream) {
        ::close(static_cast<int>(stream->descriptor.value));
        stream->descriptor.value = -1;
    }

    FT_Library library_ = nullptr;
    FT_StreamRec stream_{};  // outlives the face, which reads through it
    FT_Face face_ = nullptr;
};

// A coverage image of w x h bytes; every write is clipped to it.
struct Coverage {
    int w, h;
    std::vector<std::uint8_t> bytes;
    Coverage(int width, int height)
        : w(width), h(height), bytes(static_cast<size_t>(width) * height, 0) {}

    void Blit(const FT_Bitmap& bitmap, int left, int top) {
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const long y = static_cast<long>(top) + row;
            if (y < 0 || y >= h) continue;
            const unsigned char* src = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const long x = static_cast<long>(left) + col;
                if (x < 0 || x >= w) continue;
                std::uint8_t& dst = bytes[static_cast<size_t>(y) * w + x];
                dst = std::max<std::uint8_t>(dst, src[col]);
            }
        }
    }
    void FillRows(int top, int rows, int width) {
        const int right = std::min(width, w);
        for (int y = std::max(top, 0); y < std::min(top + rows, h); ++y)
            std::memset(&bytes[static_cast<size_t>(y) * w], 255,
                        static_cast<size_t>(std::max(right, 0)));
    }
};

// A line's top row and thickness from a position above the baseline and a size in font units.
void DrawLine(Coverage& image, FT_Face face, int baseline, long positionUnits, long sizeUnits,
              bool centred, int width) {
    const FT_Fixed scale = face->size->metrics.y_scale;
    const double position = FT_MulFix(positionUnits, scale) / 64.0;
    const int thickness =
        std::max(1, static_cast<int>(std::lround(FT_MulFix(sizeUnits, scale) / 64.0)));
    int top = baseline - static_cast<int>(std::lround(position));
    if (centred) top -= thickness / 2;
    image.FillRows(top, thickness, width);
}

}  // namespace

std::string TextStyle::FamilyName() const {
    std::string name = faceName.substr(0, kFaceBytes - 1);
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return kDefaultFamily;
    std::vector<char16_t> scratch(name.size() + 1);
    const auto* source = reinterpret_cast<const uint8_t*>(name.data());
    char16_t* target = scratch.data();
    if (Utf8ToUtf16(source, source + name.size(), target, scratch.data() + scratch.size()) !=
        kUtfDone)
        return kDefaultFamily;
    return name;
}

int TextStyle::Weight() const {
    if (flags & kLight) return 300;
    if (flags & kBold) return 700;
    return 400;
}

std::u32string DecodeUtf16Text(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

int ImageTextureLimit() {
    const int limit = MaxTextureSize.load();
    return limit > 0 ? limit : kTextureLimitUnknown;
}

int ImageTextureSize(int n) { return std::min(NextPowerOfTwo(n), ImageTextureLimit()); }

TextImageSource::TextImageSource() = default;
TextImageSource::~TextImageSource() = default;

void TextImageSource::SetStyle(const TextStyle& style) {
    style_ = style;
    valid_ = false;
    locked_ = false;
}

void TextImageSource::SetBoxSize(int width, int height) {
    boxWidth_ = width;
    boxHeight_ = height;
}

void TextImageSource::ReleaseImage() {
    valid_ = false;
    locked_ = false;
    pixels_.reset();
}

const std::uint8_t* TextImageSource::GetImage(int& width, int& height, int& bytesPerPixel,
                                              int& textWidth, int& textHeight) {
    if (!valid_ && !locked_) Render();
    locked_ = true;
    width = width_;
    height = height_;
    bytesPerPixel = bytesPerPixel_;
    textWidth = textWidth_;
    textHeight = textHeight_;
    return pixels_.get();
}

void TextImageSource::Render() {
    pixels_.reset();
    width_ = height_ = textWidth_ = textHeight_ = 0;
    // A box under one pixel has no size to fit into.
    if (boxWidth_ < 1 || boxHeight_ < 1 || style_.text.empty()) return;
    std::string file;
    int index = 0;
    Face face;
    if (!MatchFontFile(style_, file, index) || !face.Open(file, index)) {
        std::printf("Text image: no font for \"%s\"\n", style_.FamilyName().c_str());
        return;
    }
    const std::u32string text = DecodeUtf16Text(style_.text);

    // Shrink the cell until the text fits the box. The cell falls every round and stops at
    // the minimum, where a text too long for any size is drawn clipped.
    int cell = kTextCellHeight;
    long long measured = 0;
    for (;;) {
        if (!face.SetCellHeight(cell)) return;
        measured = face.MeasureWidth(text);
        const double r = std::max(static_cast<double>(measured) / boxWidth_,
                                  static_cast<double>(cell) / boxHeight_);
        if (r <= 1.0 || cell <= kMinTextCellHeight) break;
        cell = std::max(kMinTextCellHeight, std::min(cell - 1, static_cast<int>(cell / r)));
    }

    const int width = ImageTextureSize(
        static_cast<int>(std::min<long long>(std::max<long long>(measured, 1), kMaxPowerOfTwo)));
    const int height = ImageTextureSize(cell);
    Coverage image(width, height);
    FT_Face ft = face.Get();
    const int baseline = static_cast<int>(ft->size->metrics.ascender >> 6);
    long long pen = 0;
    for (char32_t c : text) {
        if (pen >= width) break;  // everything further is outside the image
        if (FT_Load_Char(ft, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = ft->glyph;
        image.Blit(glyph->bitmap, static_cast<int>(pen) + glyph->bitmap_left,
                   baseline - glyph->bitmap_top);
        pen += glyph->advance.x >> 6;
    }
    const int textWidth = static_cast<int>(std::min<long long>(measured, width));
    if (style_.flags & TextStyle::kUnderline)
        DrawLine(image, ft, baseline, ft->underline_position, ft->underline_thickness, true,
                 textWidth);
    if (style_.flags & TextStyle::kStrikeOut) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0)
            DrawLine(image, ft, baseline, os2->yStrikeoutPosition, os2->yStrikeoutSize, false,
                     textWidth);
        else  // no table: a line at a quarter of the em above the baseline
            DrawLine(image, ft, baseline, ft->units_per_EM / 4,
                     std::max<long>(ft->underline_thickness, 1), true, textWidth);
    }

    pixels_ = std::make_unique<std::uint8_t[]>(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.bytes.size(); ++i) {
        std::uint8_t* p = &pixels_[i * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = image.bytes[i];
    }
    width_ = width;
    height_ = height;
    bytesPerPixel_ = 4;
    textWidth_ = textWidth;
    textHeight_ = std::min(cell, height);
    valid_ = true;
}
