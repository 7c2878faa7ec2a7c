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
    void SetMaxSize(int pixels) { m_maxSize = pixels; }
    // Loads when not valid and not locked, then locks and delivers. A file that cannot be
    // loaded gives null pixels and zero sizes (the reason is printed once per file).
    const std::uint8_t* GetImage(int& textureWidth, int& textureHeight, int& bytesPerPixel, int& pictureWidth,
                                 int& pictureHeight, float& scale);
    void UnlockImage() { m_locked = false; }

    bool IsValid() const { return m_valid; }
    // How many times a file was decoded (tests see that a second GetImage does not decode).
    int DecodeCount() const { return m_decodes; }

private:
    void Load();

    ImageFileSpec m_spec;
    bool m_valid = false;
    bool m_locked = false;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    int m_textureWidth = 0, m_textureHeight = 0;
    int m_bytesPerPixel = 4;
    int m_pictureWidth = 0, m_pictureHeight = 0;
    float m_scale = 1.0f;
    int m_maxSize = 0;
    int m_decodes = 0;
};
