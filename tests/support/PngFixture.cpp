#include "support/PngFixture.h"

#include <png.h>
#include <stdlib.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>

namespace tvtest {

namespace {
bool WriteRows(png_structp png, png_infop info, std::FILE* file, std::uint32_t width,
               std::uint32_t height, int bitDepth, int colorType, png_bytepp rows,
               png_colorp palette) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 256);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}
}  // namespace

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int bitDepth,
              int colorType, const std::vector<std::uint8_t>& rowsTopFirst) {
    const size_t rowBytes = height == 0 ? 0 : rowsTopFirst.size() / height;
    std::vector<png_bytep> rows(height);
    for (std::uint32_t i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(rowsTopFirst.data() + rowBytes * i);
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<png_byte>(i);
        palette[i] = {v, v, v};
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && WriteRows(png, info, file, width, height, bitDepth,
                                                 colorType, rows.data(), palette.data());
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/tv_test_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace tvtest
