#pragma once
// PNG pictures written at test time with libpng. Threads: any (no shared state).

#include <cstdint>
#include <string>
#include <vector>

namespace tvtest {

// Writes a PNG. rowsTopFirst holds height rows of width * samples values, top row first, each
// value one byte (bitDepth 8) or two big-endian bytes (bitDepth 16). colorType is a
// PNG_COLOR_TYPE_*; a palette picture gets a grey ramp palette of 256 entries.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int bitDepth,
              int colorType, const std::vector<std::uint8_t>& rowsTopFirst);

// A PNG of a signature, a header and the start of its data: the size it claims, and no
// picture.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height);

// A fresh temporary folder, removed with its contents by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace tvtest
