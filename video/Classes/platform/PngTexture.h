#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

// A texture made from a picture: name 0 when none; target GL_TEXTURE_2D, or GL_TEXTURE_1D for
// a picture one pixel high; bits per pixel 24 or 32.
struct TextureRecord {
    GLuint name = 0;
    GLenum target = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
};

// A picture held in the program: each pixel blue, green, red, then 255 minus alpha.
struct EmbeddedImage {
    std::uint32_t width;
    std::uint32_t height;
    const std::uint8_t* pixels;  // width * height * 4 bytes
};

// PNG pictures (8-bit RGB and RGBA only) decoded with libpng and turned into textures.
// Threads: Decode on any thread (no shared state); Load, LoadRows and the texture makers on
// the render thread with the context current. They take no lock.
class PngTexture {
public:
    // Pictures wider or higher than this are refused when no GL context tells the real limit.
    static constexpr std::uint32_t kDefaultMaxDimension = 16384;
    // Pictures with more pixels than this are refused from their header, before decoding: far
    // above any texture an effect ships with (4096 x 4096), and 64 MB once decoded.
    static constexpr std::uint64_t kMaxPixels = 4096ull * 4096ull;

    // Decodes the file into 8-bit pixels, rows bottom first, channels 3 (RGB) or 4 (RGBA).
    // A '\' in the path is a folder separator. The file is read as a data file (regular files
    // only, never blocking, at most DataFile::kMaxPngBytes). Failures print the decoder's line
    // on standard error with the file and the reason, put the reason ("does not exist", ...)
    // in *why when given, and answer false, leaving the outputs untouched. maxDimension 0 means
    // the current context's maximum texture size (kDefaultMaxDimension without a context).
    static bool Decode(const std::string& path, std::uint32_t& width, std::uint32_t& height,
                       int& channels, std::vector<std::uint8_t>& pixels,
                       std::uint32_t maxDimension = 0, std::string* why = nullptr);
    // One texture from the picture; a record of zeros (and the reason in *why) when the file
    // cannot be decoded.
    static TextureRecord Load(const std::string& path, std::string* why = nullptr);
    // One one-row texture per picture row, bottom row first; answers the count, 0 (records
    // cleared) on failure.
    static int LoadRows(const std::string& path, std::vector<TextureRecord>& records);
};

// Makes a texture of 8-bit RGB (24) or RGBA (32) pixels, rows bottom first, tightly packed.
TextureRecord registerImage(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                            const std::uint8_t* pixels);
// Makes an RGBA texture from a picture held in the program.
TextureRecord RegisterEmbeddedImage(const EmbeddedImage& image);
