/*
 * Paints synthetic pictures into pixel buffers and writes and parses the one-line text files that
 * describe a synthetic movie. Fill draws R G B A whose red and green carry the frame number and
 * whose blue marks the quadrant; FillPacked draws a single fixed 4:2:2 colour and records the
 * frame in frameNumber instead. FrameInBuffer reads the first pixel back. Text writes the line
 * Read parses, leaving optional keys out at their defaults.
 */
#include "playback/doubles/SyntheticFrame.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PixelBufferObj.h"

SyntheticFrame::Rgb SyntheticFrame::PixelOf(uint32_t frame, bool top, bool left) {
    // The top-left quadrant gets all three blue parts, kBlueBase + kBlueTop + kBlueLeft = 0xE0,
    // which still fits a byte.
    const uint8_t b = kBlueBase + (top ? kBlueTop : 0) + (left ? kBlueLeft : 0);
    // Only the low 16 bits are carried: frame 300 gives red 44 and green 1.
    return {static_cast<uint8_t>(frame & 0xFF), static_cast<uint8_t>((frame >> 8) & 0xFF), b};
}

void SyntheticFrame::Fill(PixelBufferObj* buffer, uint32_t frame, int width, int height) {
    // Capacity is ensured before data is used, at 4 bytes per pixel; Fill leaves frameNumber to
    // the caller.
    buffer->EnsureCapacity(size_t(width) * height * 4);
    buffer->width = width;
    buffer->height = height;
    buffer->rowBytes = width * 4;
    buffer->formatCode = PixelBufferObj::kFormatRGBA;
    buffer->typeCode = PixelBufferObj::kTypeByte;
    buffer->topDown = true;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->data + size_t(y) * buffer->rowBytes;
        for (int x = 0; x < width; ++x) {
            // With height 36, rows 0 to 17 are top; with width 5, columns 0 and 1 are left.
            const Rgb c = PixelOf(frame, y < height / 2, x < width / 2);
            row[x * 4 + 0] = c.r;
            row[x * 4 + 1] = c.g;
            row[x * 4 + 2] = c.b;
            row[x * 4 + 3] = 0xFF;
        }
    }
}

void SyntheticFrame::FillPacked(PixelBufferObj* buffer, uint32_t frame, int width, int height,
                                bool uyvy) {
    // Each 4-byte group covers two pixels, so a width of 65 becomes 64 with 128-byte rows.
    width &= ~1;
    buffer->EnsureCapacity(size_t(width) * height * 2);
    buffer->width = width;
    buffer->height = height;
    buffer->rowBytes = width * 2;
    buffer->formatCode = uyvy ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatYUY2;
    buffer->typeCode = PixelBufferObj::kTypeByte;
    buffer->topDown = true;
    const uint8_t pair[4] = {uyvy ? kCb : kY, uyvy ? kY : kCb, uyvy ? kCr : kY, uyvy ? kY : kCr};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->data + size_t(y) * buffer->rowBytes;
        for (int x = 0; x < width / 2; ++x) {
            std::memcpy(row + x * 4, pair, 4);
        }
    }
    // The packed picture does not encode the frame, so the number is kept only in the buffer's
    // field.
    buffer->frameNumber = frame;
}

uint32_t SyntheticFrame::FrameInBuffer(const PixelBufferObj* buffer) {
    if (buffer == nullptr || buffer->data == nullptr) {
        return 0;
    }
    return FrameOf(buffer->data[0], buffer->data[1]);
}

std::string SyntheticFile::Text() const {
    std::ostringstream out;
    out << "synthetic frames=" << frames << " fps=" << fps << " width=" << width
        << " height=" << height;
    // Optional keys are written only when they differ from the defaults, and Read gives the
    // defaults back when they are absent.
    if (!refuse.empty()) {
        out << " refuse=" << refuse;
    }
    if (delayMs > 0) {
        out << " delay_ms=" << delayMs;
    }
    if (format != "rgba") {
        out << " format=" << format;
    }
    out << "\n";
    return out.str();
}

bool SyntheticFile::Write(const std::string& path) const {
    // Truncation replaces older content; the stream's state after the write tells whether both
    // opening and writing succeeded.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << Text();
    return bool(file);
}

bool SyntheticFile::Read(const std::string& path, SyntheticFile* out) {
    std::ifstream file(path, std::ios::binary);
    std::string word;
    if (!(file >> word) || word != "synthetic") {
        return false;
    }
    // Fields are parsed into a local copy, so *out changes only when the whole file is accepted; a
    // repeated key keeps its last value.
    SyntheticFile f;
    while (file >> word) {
        // Every word after "synthetic" must be key=value; a word without '=' or with an unknown
        // key rejects the file.
        const auto eq = word.find('=');
        if (eq == std::string::npos) {
            return false;
        }
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        std::istringstream in(value);
        if (key == "frames") {
            in >> f.frames;
        } else if (key == "fps") {
            in >> f.fps;
        } else if (key == "width") {
            in >> f.width;
        } else if (key == "height") {
            in >> f.height;
        } else if (key == "refuse") {
            f.refuse = value;
        } else if (key == "delay_ms") {
            in >> f.delayMs;
        } else if (key == "format") {
            if (value != "rgba" && value != "uyvy" && value != "yuy2") return false;
            f.format = value;
        } else {
            return false;
        }
        // refuse and format are taken as text, so only numeric keys can fail to parse.
        if (key != "refuse" && key != "format" && in.fail()) {
            return false;
        }
    }
    *out = f;
    return true;
}
