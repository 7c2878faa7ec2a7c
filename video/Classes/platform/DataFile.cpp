/*
 * Opens data-folder files only after checking that the opened descriptor is a regular file, then
 * reads them through one bounded loop. Read goes through OpenRegular and then Stream, and gathers
 * every chunk into one string; a direct caller of Stream can stop early from its callback instead.
 * StaysInside and ForLine are separate checks on names and text that come from those files.
 */
#include "platform/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Turns the errno of a failed open into the reason text; any code not listed falls back to
// strerror.
std::string OpenFailure(int error) {
    switch (error) {
        case ENOENT:
            return "does not exist";
        case ENOTDIR:
            return "does not exist (a part of its path is not a folder)";
        case ELOOP:
            return "is a link loop (or a chain of too many links)";
        case EACCES:
            return "cannot be read (permission denied)";
        case ENXIO:
            return "is a socket or a device, not a file";
        default:
            return std::string("cannot be opened (") + std::strerror(error) + ")";
    }
}

// Names the kind of file for a descriptor that opened but failed S_ISREG; any kind not listed gets
// the generic text.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

}  // namespace

int DataFile::OpenRegular(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "has no name";
        return -1;
    }
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = OpenFailure(errno);
        return -1;
    }
    struct stat st {};
    // fstat on the descriptor examines the very file that was opened, while a stat of the path
    // could see another file put there in between.
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot be examined (") + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = KindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool DataFile::Read(const std::string& path, size_t maxBytes, std::string& text, std::string& why) {
    const int fd = OpenRegular(path, why);
    if (fd < 0) return false;
    std::string content;
    // The size on disk is only a hint (a file may grow while it is read).
    struct stat st {};
    // Reserving only when the size is within the bound stops a huge reported size from forcing a
    // large allocation before the bound is enforced.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) <= maxBytes)
        content.reserve(static_cast<size_t>(st.st_size));
    const bool ok = Stream(
        fd, maxBytes, 65536,
        [&content](const char* bytes, size_t size) {
            content.append(bytes, size);
            return true;
        },
        why);
    ::close(fd);
    // text is left untouched on failure, so a caller never receives part of a file.
    if (ok) text = std::move(content);
    return ok;
}

bool DataFile::Stream(int fd, size_t maxBytes, size_t chunkBytes,
                      const std::function<bool(const char* bytes, size_t size)>& take,
                      std::string& why) {
    // A chunk size of 0 becomes 1 so each read can still return data.
    const size_t chunk = chunkBytes > 0 ? chunkBytes : 1;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    size_t total = 0;
    for (;;) {
        // One byte past the bound is enough to know the file is larger.
        const size_t room = maxBytes + 1 - total;
        const ssize_t n = ::read(fd, buffer.get(), room < chunk ? room : chunk);
        // A read interrupted by a signal is retried without counting anything.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0) return true;
        total += static_cast<size_t>(n);
        if (total > maxBytes) {
            why = "is larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        // An early stop from take is a success; the descriptor's offset is left just after this
        // chunk.
        if (!take(buffer.get(), static_cast<size_t>(n))) return true;
    }
}

bool DataFile::StaysInside(const std::string& name) {
    // Only a leading '/' or '\' counts as absolute; every other name goes on to the part-by-part
    // check.
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    // start may equal size() so the last part is checked too. For example, "a/.." splits into "a"
    // and "..", and the last part fails; "a..b", "..." and the empty parts of "a//b" pass.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // The length check makes only a part of exactly two dots fail, not one that merely starts
        // with them.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::string DataFile::ForLine(const std::string& text, size_t maxBytes) {
    std::string out;
    const bool cut = text.size() > maxBytes;
    size_t n = cut ? maxBytes : text.size();
    // Never end inside a UTF-8 sequence.
    if (cut)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    out.reserve(n + 3);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes below 0x20 and DEL become '?'; bytes of 0x80 and above are kept, so UTF-8 text
        // survives.
        out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    if (cut) out += "...";
    return out;
}
