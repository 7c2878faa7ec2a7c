/*
 * Decodes 8-bit RGB or RGBA PNG files with libpng into tightly packed rows stored bottom to top,
 * and uploads such pixels as GL textures. Decode checks the signature and reads the header under
 * byte and dimension limits before it allocates anything, and every refusal prints a line and
 * hands back a reason. registerImage makes one texture, 2D or 1D by height, inside saved client
 * pixel-store state; Load, LoadRows and RegisterEmbeddedImage feed it.
 */
#include "platform/PngTexture.h"

#include <GL/glu.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

#include "platform/DataFile.h"
#include "platform/GLCaps.h"
#include "platform/GLErrors.h"

namespace {

// The signature is read by Decode before libpng starts, so png_set_sig_bytes tells libpng these
// bytes are already consumed.
constexpr int kSignatureBytes = 4;
constexpr int kRgbChannels = 3;
constexpr int kRgbaChannels = 4;
constexpr std::uint32_t kBitsRgb = 24;

void DecoderError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The open file and how many bytes it may still give.
struct PngSource {
    std::FILE* file;
    // Bytes the file may still give; ReadFromFile lowers it on each read and refuses once a read
    // would pass it.
    size_t left;
};

void ReadFromFile(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // A read past the budget ends decoding through png_error: with 10 bytes left, a 16-byte read
    // is refused before fread.
    if (length > source->left) png_error(png, "the file is larger than a texture's bound");
    if (std::fread(data, 1, length, source->file) != length) png_error(png, "Read Error");
    source->left -= length;
}

// libpng's parts, kept free of objects with destructors: an error inside libpng returns here
// through longjmp. The header first, so the size is known before anything is decoded.
bool ReadHeader(png_structp png, png_infop info, PngSource* source, std::uint32_t maxDimension) {
    // setjmp answers non-zero when libpng, or ReadFromFile through png_error, jumps back on an
    // error, including a width or height over the limit.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_user_limits(png, maxDimension, maxDimension);
    png_set_read_fn(png, source, &ReadFromFile);
    png_set_sig_bytes(png, kSignatureBytes);
    png_read_info(png, info);
    // With interlace handling set, png_read_image delivers complete rows, and the following update
    // makes the info's rowbytes match what is written.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);  // a file cut before its end chunk is refused
    return true;
}

// A non-zero ask wins; otherwise the current GL context's maximum texture size, and without a
// context or a positive answer the default.
std::uint32_t MaxDimension(std::uint32_t asked) {
    if (asked != 0) return asked;
    if (GLCaps::HasCurrentContext()) {
        const int size = GLCaps::QueryMaxTextureSize();
        if (size > 0) return static_cast<std::uint32_t>(size);
    }
    return PngTexture::kDefaultMaxDimension;
}

}  // namespace

bool PngTexture::Decode(const std::string& path, std::uint32_t& width, std::uint32_t& height,
                        int& channels, std::vector<std::uint8_t>& pixels,
                        std::uint32_t maxDimension, std::string* why) {
    std::string localPath = path;
    // Backslash separators become slashes before the file is opened.
    std::replace(localPath.begin(), localPath.end(), '\\', '/');
    const std::string name = DataFile::ForLine(localPath, 240);
    std::string reason;
    // Each failure prints the decoder's line, then one naming the file and the reason, and
    // hands the reason on.
    const auto refuse = [&](const char* line, const std::string& because) {
        // A null line prints only the file's line, ending in it has a bit depth other than 8 for
        // that refusal.
        DecoderError(std::string(line ? line : "") + (line ? "\n" : "") + "PNG file " + name +
                     ": it " + because + "\n");
        if (why) *why = because;
        return false;
    };

    const int fd = DataFile::OpenRegular(localPath, reason);
    // fdopen hands the descriptor to the FILE, so from here fclose closes both; only a failed
    // fdopen needs close.
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr) {
        if (fd >= 0) ::close(fd);
        return refuse("PNG file could not be opened.", reason.empty() ? "cannot be read" : reason);
    }
    png_byte signature[kSignatureBytes] = {};
    if (std::fread(signature, 1, kSignatureBytes, file) != kSignatureBytes ||
        png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
        std::fclose(file);
        return refuse("PNG file is not a valid png file", "does not start as a PNG file does");
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        std::fclose(file);
        return refuse("png_create_read_struct failed for PNG file", "cannot be decoded");
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        // The read struct alone is destroyed; no info struct exists yet.
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return refuse("png_create_info_struct failed for PNG file", "cannot be decoded");
    }
    auto fail = [&](const char* line, const std::string& because) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return refuse(line, because);
    };
    PngSource source{file, DataFile::kMaxPngBytes - kSignatureBytes};
    const std::uint32_t most = MaxDimension(maxDimension);
    if (!ReadHeader(png, info, &source, most)) {
        return fail("setjmp failed for PNG file",
                    "is damaged, larger than " + std::to_string(DataFile::kMaxPngBytes) +
                        " bytes or wider or higher than " + std::to_string(most) + " pixels");
    }
    // 16-bit and low-depth files are refused rather than converted; no depth transform is
    // requested.
    if (png_get_bit_depth(png, info) != 8) {
        return fail("PNG file has an unsupported bit depth. The bit depth must be 8.",
                    "has a bit depth other than 8");
    }
    const int colorType = png_get_color_type(png, info);
    if (colorType != PNG_COLOR_TYPE_RGB && colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
        return fail("PNG file has an unsupported color type. RGB and RGBA images are supported.",
                    "is neither RGB nor RGBA");
    }
    const int pictureChannels = colorType == PNG_COLOR_TYPE_RGB ? kRgbChannels : kRgbaChannels;
    const std::uint32_t w = png_get_image_width(png, info);
    const std::uint32_t h = png_get_image_height(png, info);
    // Decided from the header, before a single row is decoded.
    if (std::uint64_t{w} * h > kMaxPixels) {
        return fail(nullptr, "has " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels, more than the " + std::to_string(kMaxPixels) +
                                 " a texture may have");
    }
    const std::uint64_t rowBytes = std::uint64_t{w} * static_cast<std::uint64_t>(pictureChannels);
    // Each row must be exactly w times channels bytes, e.g. 400 for a 100-pixel RGBA row, since
    // the buffer is sized from that figure.
    if (w == 0 || h == 0 || png_get_rowbytes(png, info) != rowBytes) {
        return fail("setjmp failed for PNG file", "has a layout this decoder does not read");
    }
    std::vector<std::uint8_t> buffer;
    std::vector<png_bytep> rows;
    try {
        // Failure to allocate the full picture is caught and reported rather than thrown.
        buffer.resize(rowBytes * h);
        rows.resize(h);
    } catch (const std::bad_alloc&) {
        return fail(nullptr, "does not fit in memory");
    }
    // Rows are decoded straight into place, bottom row first.
    for (std::uint32_t i = 0; i < h; ++i) rows[i] = buffer.data() + rowBytes * (h - 1 - i);
    if (!ReadImage(png, rows.data())) {
        return fail(
            "setjmp failed for PNG file",
            "is damaged or larger than " + std::to_string(DataFile::kMaxPngBytes) + " bytes");
    }
    // Outputs are written only on success; a failure leaves width, height, channels and pixels
    // untouched.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    width = w;
    height = h;
    channels = pictureChannels;
    pixels = std::move(buffer);
    return true;
}

// Creates one texture from tightly packed 8-bit rows and answers it; name 0 means none could be
// made, and a GL error after creation is printed while the record is still returned.
TextureRecord registerImage(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                            const std::uint8_t* pixels) {
    TextureRecord record;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = bitsPerPixel;
    // A single row becomes a 1D texture, which is how LoadRows gets one per row.
    record.target = height > 1 ? GL_TEXTURE_2D : GL_TEXTURE_1D;
    ClearGLErrors();
    glGenTextures(1, &record.name);
    if (record.name == 0) return record;

    // 24 bits means RGB; every other count is uploaded as RGBA.
    const GLenum format = bitsPerPixel == kBitsRgb ? GL_RGB : GL_RGBA;
    // Rows are tightly packed (an odd-width RGB row is not a multiple of 4 bytes) and follow
    // each other: a frame's upload leaves its own row length and alignment in the context, with
    // which the rows after the first were read from past the pixels. The caller's state comes
    // back afterwards.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(record.target, record.name);
    if (record.target == GL_TEXTURE_2D) {
        // GL_REPLACE draws the texture's colour in place of the fragment colour; this is
        // texture-environment state, not restored by the pop.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, format, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        // The 1D texture is stored as RGBA even when the rows are RGB.
        glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, static_cast<GLsizei>(width), 0, format,
                     GL_UNSIGNED_BYTE, pixels);
    }
    const GLenum err = glGetError();
    glPopClientAttrib();
    if (err != GL_NO_ERROR) {
        const GLubyte* text = gluErrorString(err);
        std::printf("glError in registerImage: %s caught\n",
                    text != nullptr ? reinterpret_cast<const char*>(text) : "unknown");
    }
    return record;
}

// A maxDimension of 0 lets MaxDimension choose the limit; a failed texture after a good decode
// gets its own reason.
TextureRecord PngTexture::Load(const std::string& path, std::string* why) {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    if (!Decode(path, width, height, channels, pixels, 0, why)) return TextureRecord{};
    const TextureRecord record =
        registerImage(width, height, static_cast<std::uint32_t>(channels) * 8u, pixels.data());
    if (record.name == 0 && why) *why = "cannot be made into a texture";
    return record;
}

int PngTexture::LoadRows(const std::string& path, std::vector<TextureRecord>& records) {
    records.clear();
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    // Called without why, so no reason is handed back; failure returns 0 with records empty.
    if (!Decode(path, width, height, channels, pixels)) return 0;
    const std::uint64_t rowBytes = std::uint64_t{width} * static_cast<std::uint64_t>(channels);
    records.reserve(height);
    // Buffer row i is the picture's i-th row from the bottom, so records[0] is the bottom row.
    for (std::uint32_t row = 0; row < height; ++row) {
        records.push_back(registerImage(width, 1, static_cast<std::uint32_t>(channels) * 8u,
                                        pixels.data() + rowBytes * row));
    }
    return static_cast<int>(height);
}

TextureRecord RegisterEmbeddedImage(const EmbeddedImage& image) {
    const std::uint32_t maxDimension = MaxDimension(0);
    // A picture larger on either side than a texture may be is refused with a message and an empty
    // record.
    if (image.pixels == nullptr || image.width == 0 || image.height == 0 ||
        image.width > maxDimension || image.height > maxDimension) {
        std::printf("Embedded image of %ux%u cannot become a texture\n", image.width, image.height);
        return TextureRecord{};
    }
    const std::uint64_t count = std::uint64_t{image.width} * image.height;
    std::vector<std::uint8_t> rgba(count * kRgbaChannels);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* in = image.pixels + i * kRgbaChannels;
        std::uint8_t* out = rgba.data() + i * kRgbaChannels;
        // Bytes 0 and 2 of each pixel swap places and the fourth is inverted, so 0 becomes 255 and
        // 255 becomes 0.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = static_cast<std::uint8_t>(255 - in[3]);
    }
    return registerImage(image.width, image.height, kRgbaChannels * 8u, rgba.data());
}
