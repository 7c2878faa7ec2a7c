#pragma once
// A line of text drawn into a power-of-two RGBA image (white, alpha = glyph coverage), fitted
// into a box: as large as fits, never above a 128-pixel cell. FreeType draws, fontconfig picks
// the face ("Arial" resolves to Liberation Sans). Threads: render thread only; the locked flag
// keeps the image from being re-rendered while the owner copies it, it is not a thread lock.

#include <cstdint>
#include <memory>
#include <string>

struct TextStyle {
    static constexpr int kFaceBytes = 32;  // the host's face field; at most 31 bytes used
    static constexpr unsigned kItalic = 1, kUnderline = 2, kStrikeOut = 4, kLight = 8, kBold = 16;

    std::u16string text;
    std::string faceName;  // narrow (UTF-8); empty means "Arial"
    unsigned flags = 0;
    std::int32_t colour = -1;  // packed colour, carried for the owner; the glyphs are drawn white
    int size = 20;             // points; not used either: the text is fitted to the box

    // The face name as it enters the font pattern: cut to 31 bytes, "Arial" when empty or not
    // valid UTF-8.
    std::string FamilyName() const;
    // 300 with the light flag (tested first), 700 with bold, else 400.
    int Weight() const;
};

// Largest cell height, and the smallest the fitting goes down to before drawing clipped.
inline constexpr int kTextCellHeight = 128;
inline constexpr int kMinTextCellHeight = 4;

class TextImageSource {
public:
    TextImageSource();
    ~TextImageSource();
    TextImageSource(const TextImageSource&) = delete;
    TextImageSource& operator=(const TextImageSource&) = delete;

    void SetStyle(const TextStyle& style);
    void SetBoxSize(int width, int height);
    // Renders when not valid and not locked, then locks and delivers. Null pixels (and zero
    // sizes) when nothing could be drawn: no font, empty text, a box under one pixel.
    const std::uint8_t* GetImage(int& width, int& height, int& bytesPerPixel, int& textWidth,
                                 int& textHeight);
    void UnlockImage() { locked_ = false; }
    void ReleaseImage();

    bool IsValid() const { return valid_; }
    const TextStyle& Style() const { return style_; }

private:
    void Render();

    TextStyle style_;
    bool valid_ = false;
    bool locked_ = false;
    std::unique_ptr<std::uint8_t[]> pixels_;
    int width_ = 0, height_ = 0;
    int bytesPerPixel_ = 4;
    int textWidth_ = 0, textHeight_ = 0;
    int boxWidth_ = 512, boxHeight_ = 512;
};

// UTF-16 to code points: pairs joined, a lone surrogate becomes U+FFFD.
std::u32string DecodeUtf16Text(const std::u16string& text);
// The power of two at or above n for an image texture, no more than the texture limit.
int ImageTextureSize(int n);
// GL_MAX_TEXTURE_SIZE once read; before that (tests without GL) a conservative 8192.
int ImageTextureLimit();
