#include "PictureImageSource.h"

#include "TextImageSource.h"
#include "UtfConversion.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The raster formats the picture overlay has always read; vector and text formats (SVG, XPM)
// would run loaders that have no place on the render thread.
bool IsAllowedFormat(const char* name) {
    static const char* const kAllowed[] = {"png", "jpeg", "gif", "bmp", "tiff", "ico"};
    for (const char* allowed : kAllowed)
        if (name && std::strcmp(name, allowed) == 0) return true;
    return false;
}

}  // namespace

void ImageFileSpec::SetPath(const std::u16string& newPath) {
    path = newPath;
    // Host paths may come with either separator.
    const size_t cut = path.find_last_of(u"\\/");
    fileName = cut == std::u16string::npos ? path : path.substr(cut + 1);
}

PictureImageSource::PictureImageSource() = default;
PictureImageSource::~PictureImageSource() = default;

void PictureImageSource::SetFile(const ImageFileSpec& spec) {
    spec_ = spec;
    valid_ = false;
    locked_ = false;
}

const std::uint8_t* PictureImageSource::GetImage(int& textureWidth, int& textureHeight,
                                                 int& bytesPerPixel, int& pictureWidth,
                                                 int& pictureHeight, float& scale) {
    if (!valid_ && !locked_) Load();
    locked_ = true;
    textureWidth = textureWidth_;
    textureHeight = textureHeight_;
    bytesPerPixel = bytesPerPixel_;
    pictureWidth = pictureWidth_;
    pictureHeight = pictureHeight_;
    scale = scale_;
    return pixels_.get();
}

void PictureImageSource::Load() {
    pixels_.reset();
    textureWidth_ = textureHeight_ = pictureWidth_ = pictureHeight_ = 0;
    scale_ = 1.0f;
    if (spec_.path.empty()) return;
    std::string path;
    try {
        path = WStringToUtf8(spec_.path);
    } catch (const std::exception&) {
        std::printf("Picture: the path is not valid UTF-16\n");
        return;
    }
    // Only an existing regular file: a FIFO or a device would block the render thread.
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::printf("Picture: \"%s\" is not a file\n", path.c_str());
        return;
    }
    int w = 0, h = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
    char* formatName = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    const bool allowed = IsAllowedFormat(formatName);
    g_free(formatName);
    if (!allowed) {
        std::printf("Picture: \"%s\" is not a picture this engine reads\n", path.c_str());
        return;
    }
    // Size from the header, before anything is decoded.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPicturePixels) {
        std::printf("Picture: \"%s\" has an unusable size %d x %d\n", path.c_str(), w, h);
        return;
    }
    const int limit = ImageTextureLimit();
    const int maxSize = (maxSize_ <= 0 || maxSize_ > limit) ? limit : maxSize_;
    float scale = 1.0f;
    if (w > maxSize || h > maxSize) {
        scale = static_cast<float>(maxSize) / static_cast<float>(std::max(w, h));
        w = std::clamp(static_cast<int>(w * static_cast<double>(scale)), 1, maxSize);
        h = std::clamp(static_cast<int>(h * static_cast<double>(scale)), 1, maxSize);
    }
    ++decodes_;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), w, h, FALSE, &error);
    if (!pixbuf) {
        std::printf("Picture: \"%s\" cannot be decoded: %s\n", path.c_str(),
                    error ? error->message : "unknown");
        if (error) g_error_free(error);
        return;
    }
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The loader may round; never copy more than it gave or than was asked for.
    w = std::min(w, gdk_pixbuf_get_width(pixbuf));
    h = std::min(h, gdk_pixbuf_get_height(pixbuf));
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) || w <= 0 ||
        h <= 0) {
        std::printf("Picture: \"%s\" has a pixel layout this engine does not read\n", path.c_str());
        g_object_unref(pixbuf);
        return;
    }
    const int textureWidth = ImageTextureSize(w);
    const int textureHeight = ImageTextureSize(h);
    pixels_ =
        std::make_unique<std::uint8_t[]>(static_cast<size_t>(textureWidth) * textureHeight * 4);
    std::memset(pixels_.get(), 0, static_cast<size_t>(textureWidth) * textureHeight * 4);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < h; ++y) {
        const guchar* row = source + static_cast<size_t>(y) * stride;
        std::uint8_t* out = &pixels_[static_cast<size_t>(y) * textureWidth * 4];
        for (int x = 0; x < w; ++x) {
            out[x * 4 + 0] = row[x * channels + 0];
            out[x * 4 + 1] = row[x * channels + 1];
            out[x * 4 + 2] = row[x * channels + 2];
            out[x * 4 + 3] = channels == 4 ? row[x * channels + 3] : 255;
        }
    }
    g_object_unref(pixbuf);
    textureWidth_ = textureWidth;
    textureHeight_ = textureHeight;
    bytesPerPixel_ = 4;
    pictureWidth_ = w;
    pictureHeight_ = h;
    scale_ = scale;
    valid_ = true;
}
