/*
 * Writes small PNG files through libpng, with a grey ramp palette for palette pictures. Also
 * builds a truncated PNG in memory whose header claims a size but whose data stops early.
 * TempFolder makes a folder under /tmp and removes it with its contents.
 */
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
    // libpng reports errors by longjmp to this point. Here setjmp sits in a function with no
    // objects needing destruction, and an error makes it return false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette is set only for palette pictures; other colour types never see it.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 256);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}
}  // namespace

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height, int bitDepth,
              int colorType, const std::vector<std::uint8_t>& rowsTopFirst) {
    // Row size is inferred from the buffer: 2 rows in a 24-byte buffer give 12 bytes a row. Height
    // 0 gives no rows at all.
    const size_t rowBytes = height == 0 ? 0 : rowsTopFirst.size() / height;
    std::vector<png_bytep> rows(height);
    for (std::uint32_t i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(rowsTopFirst.data() + rowBytes * i);
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<png_byte>(i);
        palette[i] = {v, v, v};
    }
    // The file is opened before the libpng structures, and after them it is closed on every path.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // A failed create leaves info null, so WriteRows is skipped and false is returned. The
    // structures are still destroyed.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && WriteRows(png, info, file, width, height, bitDepth,
                                                 colorType, rows.data(), palette.data());
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/tv_test_XXXXXX";
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    const auto crc = [](const std::string& bytes) {
        // Bitwise CRC-32 as PNG chunks carry it, computed over the chunk type and data.
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // Big-endian, as PNG writes every length and dimension.
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The IHDR data length written below is 13: 4 bytes of width, 4 of height and five one-byte
    // fields. The data chunk claims 4096 bytes but holds 16.
    std::string ihdr = "IHDR" + be32(width) + be32(height);
    ihdr += std::string{8, 2, 0, 0, 0};  // 8-bit RGB, no interlace
    // libpng reads the header up to the first data chunk: one begins, and the file ends.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + be32(4096) +
           "IDAT" + std::string(16, '\0');
}

}  // namespace tvtest
