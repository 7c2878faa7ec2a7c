#pragma once
// A picture file decoded (gdk-pixbuf) into the top-left corner of a zeroed power-of-two RGBA
// image, scaled down to a maximum edge. Threads: render thread only; the locked flag keeps the
// image from being reloaded while the owner copies it, it is not a thread lock.

#include <cstdint>
#include <memory>
#include <string>

struct ImageFileSpec {
    std::u16string path;
    std::u16string fileName;  // the part behind the last separator

    void SetPath(const std::u16string& newPath);
};

// Pictures larger than this (in pixels, read from the header) are refused before decoding.
inline constexpr long long kMaxPicturePixels = 64LL * 1024 * 1024;

class PictureImageSource {
public:
    PictureImageSource();
    ~PictureImageSource();
    PictureImageSource(const PictureImageSource&) = delete;
    PictureImageSource& operator=(const PictureImageSource&) = delete;

    void SetFile(const ImageFileSpec& spec);
    // The largest width or height kept; 0 or less, or above the texture limit, means the limit.
    void SetMaxSize(int pixels) { maxSize_ = pixels; }
    // Loads when not valid and not locked, then locks and delivers. A file that cannot be
    // loaded gives null pixels and zero sizes (the reason is printed once per file).
    const std::uint8_t* GetImage(int& textureWidth, int& textureHeight, int& bytesPerPixel,
                                 int& pictureWidth, int& pictureHeight, float& scale);
    void UnlockImage() { locked_ = false; }

    bool IsValid() const { return valid_; }
    // How many times a file was decoded (tests see that a second GetImage does not decode).
    int DecodeCount() const { return decodes_; }

private:
    void Load();

    ImageFileSpec spec_;
    bool valid_ = false;
    bool locked_ = false;
    std::unique_ptr<std::uint8_t[]> pixels_;
    int textureWidth_ = 0, textureHeight_ = 0;
    int bytesPerPixel_ = 4;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    float scale_ = 1.0f;
    int maxSize_ = 0;
    int decodes_ = 0;
};
