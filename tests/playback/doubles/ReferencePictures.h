#pragma once
// Every picture of a clip as FFmpeg's own decoder gives it, to compare a back-end's cached frames
// with pixel by pixel: a picture decoded without its references has whole blocks unlike these.
// Threads: any (no shared state).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ReferencePictures {
public:
    // The pictures of the file's video stream in presentation order (edit lists honoured), each
    // R G B bytes, rows top first, width x 3 bytes apart, scaled to width x height when the stream
    // has another size; none when the file does not decode.
    static ReferencePictures Decode(const std::string& path, int width, int height);

    int Count() const { return static_cast<int>(pictures_.size()); }
    // Picture `frame` (1-based); null outside the clip.
    const uint8_t* Picture(uint32_t frame) const;
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Pixels of a B G R A picture of this size (rows stride bytes apart, top row first) with a
    // channel further than tolerance from picture `frame`'s; -1 when there is no such picture.
    int DifferingPixels(uint32_t frame, const uint8_t* bgra, int stride, int tolerance) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pictures_;  // each width x height x 3 bytes
};
