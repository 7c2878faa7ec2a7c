#include "PictureImageSource.h"

#include "DataFile.h"
#include "TextImageSource.h"
#include "UtfConversion.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Closes the picture's descriptor however the loading ends.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// What the picture's header says: its format and size.
struct Header {
    std::string format;
    int width = 0, height = 0;
    bool known = false;
};

void OnHeaderSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    Header* header = static_cast<Header*>(data);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    char* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    header->format = name ? name : "";
    g_free(name);
    header->width = width;
    header->height = height;
    header->known = true;
    // Nothing past the header is decoded.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The header, read as gdk-pixbuf reads it for a file's information, but from the descriptor
// already open: its bytes are handed over until the loader knows the size.
Header ReadHeader(int fd) {
    Header header;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnHeaderSize), &header);
    std::string why;
    DataFile::Stream(
        fd, DataFile::kMaxPictureBytes, 4096,
        [&](const char* bytes, size_t size) {
            return gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes), size,
                                           nullptr) &&
                   !header.known;
        },
        why);
    // A small file's format is chosen only when the loader is closed.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return header;
}

void OnScaledSize(GdkPixbufLoader* loader, int, int, gpointer data) {
    const int* size = static_cast<const int*>(data);
    gdk_pixbuf_loader_set_size(loader, size[0], size[1]);
}

// The picture in the format its header named, scaled to width x height by the loader as
// gdk_pixbuf_new_from_file_at_scale scales it; null with why.
GdkPixbuf* Decode(int fd, const std::string& format, int width, int height, std::string& why) {
    GError* error = nullptr;
    const auto failed = [&why, &error](const char* otherwise) {
        why = error ? error->message : otherwise;
        if (error) g_error_free(error);
        return nullptr;
    };
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed("it cannot be read again");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format.c_str(), &error);
    if (!loader) return failed("unknown");
    int size[2] = {width, height};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnScaledSize), size);
    bool written = true;
    std::string readWhy;
    const bool read = DataFile::Stream(
        fd, DataFile::kMaxPictureBytes, 65536,
        [&](const char* bytes, size_t count) {
            written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes), count,
                                              &error);
            return written;
        },
        readWhy);
    if (!written || !read) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        if (!read) {
            why = "it " + readWhy;
            return nullptr;
        }
        return failed("unknown");
    }
    if (!gdk_pixbuf_loader_close(loader, &error)) {
        g_object_unref(loader);
        return failed("unknown");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return failed("no picture came out of it");
    return pixbuf;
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
    // Opened once, without blocking, and checked on the descriptor: the path is never opened
    // again, so nothing put in its place later (a FIFO would block the render thread) is read.
    std::string why;
    const OpenFile file(DataFile::OpenRegular(path, why));
    if (file.Get() < 0) {
        std::printf("Picture: \"%s\" is not a file\n", path.c_str());
        return;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 ||
        static_cast<unsigned long long>(info.st_size) > DataFile::kMaxPictureBytes) {
        std::printf("Picture: \"%s\" is larger than %zu bytes\n", path.c_str(),
                    DataFile::kMaxPictureBytes);
        return;
    }
    const Header header = ReadHeader(file.Get());
    if (!IsAllowedFormat(header.format.c_str())) {
        std::printf("Picture: \"%s\" is not a picture this engine reads\n", path.c_str());
        return;
    }
    int w = header.width, h = header.height;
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
    std::string decodeWhy;
    GdkPixbuf* pixbuf = Decode(file.Get(), header.format, w, h, decodeWhy);
    if (!pixbuf) {
        std::printf("Picture: \"%s\" cannot be decoded: %s\n", path.c_str(), decodeWhy.c_str());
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
