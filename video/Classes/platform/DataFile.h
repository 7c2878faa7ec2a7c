#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Files of the data folder (description files, shaders, textures), which may come from anyone:
// each is opened without blocking and only when it is a regular file (a FIFO, a device or a
// folder would block the render thread, read without end or mislead the reader), and read only
// up to a bound far above any real file of its kind.
// Threads: any; no shared state.
class DataFile {
public:
    // Bounds of what the engine reads, by kind of file.
    static constexpr size_t kMaxDescriptionBytes = 4u << 20;
    static constexpr size_t kMaxShaderBytes = 1u << 20;
    static constexpr size_t kMaxPngBytes = 64u << 20;
    static constexpr size_t kMaxLocalizationBytes = 4u << 20;
    static constexpr size_t kMaxPictureBytes = 64u << 20;
    static constexpr size_t kMaxFontBytes = 256u << 20;
    static constexpr size_t kMaxSettingsBytes = 1u << 20;

    // An open descriptor (O_RDONLY, O_NONBLOCK, O_CLOEXEC) of a regular file, checked on the
    // opened file itself; -1 with why ("does not exist", "is a folder, not a file", ...) when
    // the path cannot be opened or names no regular file.
    static int OpenRegular(const std::string& path, std::string& why);
    // The whole file, at most maxBytes; false with why (a larger file says so, with the bound).
    static bool Read(const std::string& path, size_t maxBytes, std::string& text, std::string& why);
    // Reads an open descriptor from its offset on, in pieces of at most chunkBytes handed to
    // take, which ends the reading early by answering false (and the call then succeeds). More
    // than maxBytes in all, or a read error, fails with why.
    static bool Stream(int fd, size_t maxBytes, size_t chunkBytes,
                       const std::function<bool(const char* bytes, size_t size)>& take,
                       std::string& why);

    // True when a name read from a file stays inside the folder it is relative to: not empty,
    // not absolute and without a ".." part ('\' counts as a separator).
    static bool StaysInside(const std::string& name);

    // Text from a file made fit for a printed line: at most maxBytes (then "..." follows) and
    // every control character shown as '?'.
    static std::string ForLine(const std::string& text, size_t maxBytes = 80);
};
