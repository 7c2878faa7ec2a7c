#pragma once
// The video clips that tests/playback/make_test_clips.sh generates at test time, what ffprobe
// said about them, and reading back the frame number each frame shows.
// Threads: any (no shared state).

#include <cstdint>
#include <string>
#include <vector>

namespace tvtest {

struct ClipFacts {
    std::string name;
    int width = 0;
    int height = 0;
    int frames = 0;
    int rateNum = 0;
    int rateDen = 1;
    // The number the first presented frame shows (later than 1 when an edit list cuts the start).
    int firstShown = 1;
    // 1-based positions of the keyframes, in presentation order.
    std::vector<int> keyframes;
    double Fps() const { return double(rateNum) / rateDen; }
};

// The folder holding the clips.
std::string ClipDir();
std::string ClipPath(const std::string& name);
// Every video clip of a manifest (clips.txt, or ffmpeg_clips.txt for the clips made for the
// FFmpeg back-end); empty when the fixture did not run.
std::vector<ClipFacts> LoadClipFacts(const std::string& manifest = "clips.txt");
// The manifest row of one clip; a row with frames 0 when it is missing.
ClipFacts FindClip(const std::string& name);
// The pictures' times of a variable-frame-rate clip (its ".times" file), in seconds from the
// first; empty when the file is missing.
std::vector<double> PictureTimes(const std::string& clip);

// Which frame number a barcode clip's frame shows. Pixels in memory are B G R A (4 bytes) or
// packed Cb Y0 Cr Y1 (uyvy); rows are stride bytes apart, top row first. Answers 0 when the
// bands are not clearly black or white.
uint32_t ReadBarcode(const uint8_t* data, int width, int height, int stride, bool uyvy = false);
// Which frame number a flat-colour clip's frame shows (B G R A), 0 when the colour does not
// follow the clip's rule.
uint32_t ReadFlatColour(const uint8_t* data, int width, int height, int stride);

}  // namespace tvtest
