#pragma once

#include <cstdint>
#include <string>

class PixelBufferObj;

// The picture of synthetic frame n (frames numbered from 1): one colour whose red and green
// carry n, with blue marking the quadrant, so a read-back pixel tells the frame and which way
// up it was drawn. Threads: any; no state.
struct SyntheticFrame {
    struct Rgb {
        uint8_t r, g, b;
    };
    static constexpr uint8_t kBlueBase = 0x40;
    static constexpr uint8_t kBlueTop = 0x80;   // added in the top half of the picture
    static constexpr uint8_t kBlueLeft = 0x20;  // added in the left half

    static Rgb PixelOf(uint32_t frame, bool top, bool left);
    // The frame a pixel's red and green encode.
    static uint32_t FrameOf(uint8_t r, uint8_t g) { return r | (uint32_t(g) << 8); }
    // Fills the buffer with frame n as RGBA, top row first.
    static void Fill(PixelBufferObj* buffer, uint32_t frame, int width, int height);
    // Packed 4:2:2 frames hold one known colour: these Y, Cb and Cr everywhere.
    static constexpr uint8_t kY = 0x80;
    static constexpr uint8_t kCb = 0x40;
    static constexpr uint8_t kCr = 0xC0;
    // Fills the buffer with the known colour as packed 4:2:2 (Cb Y0 Cr Y1 when uyvy, else
    // Y0 Cb Y1 Cr); the width is rounded down to even.
    static void FillPacked(PixelBufferObj* buffer, uint32_t frame, int width, int height,
                           bool uyvy);
    // The frame a buffer filled by Fill holds (read from its first pixel).
    static uint32_t FrameInBuffer(const PixelBufferObj* buffer);
};

// A synthetic movie file: a text file "synthetic frames=<n> fps=<f> width=<w> height=<h>
// [refuse=gst|ffmpeg] [delay_ms=<d>] [format=rgba|uyvy|yuy2]" that the synthetic back-end opens.
struct SyntheticFile {
    int frames = 250;
    double fps = 25.0;
    int width = 64;
    int height = 36;
    std::string refuse;           // back-end that refuses the file: "gst", "ffmpeg" or empty
    int delayMs = 0;              // decode time per frame
    std::string format = "rgba";  // "rgba", "uyvy" or "yuy2"

    std::string Text() const;
    // Writes the file; false when it cannot.
    bool Write(const std::string& path) const;
    // Parses a file; false when it is no synthetic file.
    static bool Read(const std::string& path, SyntheticFile* out);
};
