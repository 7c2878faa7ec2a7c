// Data files are read only when they are regular files, without blocking and up to a bound.
#include "platform/DataFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/FifoGuard.h"
#include "support/PngFixture.h"

namespace {

// Writes the text as raw bytes, creating or emptying the file; an empty string leaves a
// zero-length file.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One read's result: ok is what Read returned, text holds the bytes read and why the reason given
// on failure.
struct Outcome {
    bool ok = false;
    std::string text;
    std::string why;
};

// A read that blocks fails the case instead of hanging the program.
Outcome ReadWithin(const std::string& path, size_t maxBytes, const std::string& fifo) {
    // The lambda captures path and bound by value so the read can run inside the guard; the fifo
    // path goes to the guard, and the Outcome the lambda builds is passed straight back.
    return tvtest::WithinFifoGuard(fifo, [path, maxBytes] {
        Outcome o;
        o.ok = DataFile::Read(path, maxBytes, o.text, o.why);
        return o;
    });
}

}  // namespace

// Builds one entry of each kind in a temporary folder (files, folder, FIFO, device link, link
// loop, good and dangling links, socket), then checks each one against its expected text or a
// fragment of its failure reason.
TEST(DataFile, ReadsOnlyRegularFilesUpToTheBound) {
    tvtest::TempFolder dir;
    WriteAll(dir.File("ten.txt"), "0123456789");
    WriteAll(dir.File("empty.txt"), "");
    ::mkdir(dir.File("folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero").c_str()), 0);
    // loop-a and loop-b point at each other, so resolving either never reaches a file.
    ASSERT_EQ(::symlink(dir.File("loop-b").c_str(), dir.File("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("loop-a").c_str(), dir.File("loop-b").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("ten.txt").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("socket");
    // strncpy leaves the last byte of the zeroed sun_path alone, so the name stays terminated even
    // when cut short.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // A path too long for sun_path, or a failed bind, leaves no socket, and the socket case is
    // then skipped below instead of failing.
    const bool haveSocket =
        socketPath.size() < sizeof address.sun_path &&
        ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    struct Case {
        const char* name;
        size_t bound;
        bool ok;
        const char* textOrWhy;
    };
    // The two ten.txt cases show the bound is inclusive: 10 bytes pass a bound of 10 and fail a
    // bound of 9.
    const Case cases[] = {
        {"ten.txt", 10, true, "0123456789"},
        {"ten.txt", 9, false, "is larger than 9 bytes"},
        {"empty.txt", 10, true, ""},
        {"link", 10, true, "0123456789"},
        {"missing", 10, false, "does not exist"},
        {"dangling", 10, false, "does not exist"},
        {"ten.txt/below", 10, false, "a part of its path is not a folder"},
        {"loop-a", 10, false, "link loop"},
        {"folder", 10, false, "is a folder, not a file"},
        {"fifo", 10, false, "is a pipe (FIFO), not a file"},
        {"zero", 1 << 20, false, "is a device, not a file"},
        {"socket", 10, false, "not a file"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "socket" && !haveSocket) continue;
        SCOPED_TRACE(c.name);
        // Every case hands the guard the FIFO made above, not only the FIFO case.
        const Outcome o = ReadWithin(dir.File(c.name), c.bound, dir.File("fifo"));
        EXPECT_EQ(o.ok, c.ok) << o.why;
        if (c.ok) {
            EXPECT_EQ(o.text, c.textOrWhy);
        } else {
            // A substring match, so the reason may carry the path or other words around the
            // expected fragment.
            EXPECT_NE(o.why.find(c.textOrWhy), std::string::npos) << o.why;
        }
    }
    ::close(sock);
}

// Both a too-large file and a missing one must leave the caller's text exactly as it was.
TEST(DataFile, AFailedReadLeavesTheTextAsItWas) {
    tvtest::TempFolder dir;
    WriteAll(dir.File("big.txt"), std::string(100, 'x'));
    std::string text = "kept", why;
    EXPECT_FALSE(DataFile::Read(dir.File("big.txt"), 99, text, why));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(DataFile::Read(dir.File("none"), 99, text, why));
    EXPECT_EQ(text, "kept");
}

// Backslashes split a name as slashes do, and only whole ".." parts count, so "..a/b.." stays
// inside; "a/.." fails too, though it only returns to the folder itself.
TEST(DataFile, NamesMustStayInsideTheirFolder) {
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"shaders/a.frag", true}, {"a.frag", true},
        {"dir\\a.frag", true},    {"..a/b..", true},
        {"./a.frag", true},       {"", false},
        {"../a.frag", false},     {"shaders/../../a", false},
        {"..\\a.frag", false},    {"shaders\\..\\..\\a", false},
        {"/etc/passwd", false},   {"\\etc\\passwd", false},
        {"a/..", false},          {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DataFile::StaysInside(c.name), c.inside) << c.name;
}

TEST(DataFile, TextForALineIsShortAndOnOneLine) {
    EXPECT_EQ(DataFile::ForLine("plain"), "plain");
    // Both the newline and the tab become '?'.
    EXPECT_EQ(DataFile::ForLine("two\nlines\ttab"), "two?lines?tab");
    // 50 << 20 is 52,428,800 bytes; the result keeps the first 80 and adds "...", so 80 is the cut
    // when no limit is given.
    EXPECT_EQ(DataFile::ForLine(std::string(50 << 20, 'n')), std::string(80, 'n') + "...");
    // A cut never splits a UTF-8 sequence: "é" is two bytes.
    EXPECT_EQ(DataFile::ForLine("ab\xC3\xA9", 3), "ab...");
}

// A descriptor is read from its offset in pieces no larger than asked; the taker may stop early,
// and more than the bound in all fails.
TEST(DataFile, StreamsAnOpenFileInPiecesUpToTheBound) {
    tvtest::TempFolder dir;
    WriteAll(dir.File("ten.txt"), "0123456789");
    // Tracing the first case: offset 0, chunk 4, bound 10 gives "0123", "4567", "89". With bound 9
    // only 8 bytes are handed over before "89" would pass the bound. From offset 6 a bound of 4
    // fits the remaining "6789" exactly.
    const struct {
        off_t offset;
        size_t bound, chunk, stopAfter;
        bool ok;
        std::vector<std::string> pieces;
        const char* why;
    } cases[] = {
        {0, 10, 4, 99, true, {"0123", "4567", "89"}, ""},
        {0, 10, 4, 1, true, {"0123"}, ""},
        {6, 4, 3, 99, true, {"678", "9"}, ""},
        {0, 9, 4, 99, false, {"0123", "4567"}, "is larger than 9 bytes"},
        {0, 10, 0, 2, true, {"0", "1"}, ""},  // a zero piece size reads a byte at a time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.bound) + " " +
                     std::to_string(c.chunk));
        std::string why;
        // OpenRegular gives a descriptor, or a negative value with the reason in why; each case
        // opens its own descriptor and closes it after streaming.
        const int fd = DataFile::OpenRegular(dir.File("ten.txt"), why);
        ASSERT_GE(fd, 0) << why;
        // Stream starts at the descriptor's current offset, so this seek sets where the first
        // piece begins.
        ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
        std::vector<std::string> pieces;
        const bool ok = DataFile::Stream(
            fd, c.bound, c.chunk,
            [&](const char* bytes, size_t size) {
                pieces.emplace_back(bytes, size);
                // Returning false once stopAfter pieces are held ends the stream, and that early
                // stop still counts as success.
                return pieces.size() < c.stopAfter;
            },
            why);
        ::close(fd);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(pieces, c.pieces);
        if (!c.ok) {
            // Here the whole reason must match, unlike the substring check in the first test.
            EXPECT_EQ(why, c.why);
        }
    }
}
