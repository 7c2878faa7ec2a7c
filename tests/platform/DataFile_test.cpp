// Data files are read only when they are regular files, without blocking and up to a bound.
#include "platform/DataFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include "support/PngFixture.h"

namespace {

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Outcome {
    bool ok = false;
    std::string text;
    std::string why;
};

// Reads on a second thread so that a read that blocks fails the case instead of hanging the
// program; a FIFO left waiting is opened for writing to let the reader go.
Outcome ReadWithin(const std::string& path, size_t maxBytes, const std::string& fifo = {}) {
    auto read = std::async(std::launch::async, [path, maxBytes] {
        Outcome o;
        o.ok = DataFile::Read(path, maxBytes, o.text, o.why);
        return o;
    });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << path << " blocked the reader";
        if (!fifo.empty()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    return read.get();
}

}  // namespace

TEST(DataFile, ReadsOnlyRegularFilesUpToTheBound) {
    tvtest::TempFolder dir;
    WriteAll(dir.File("ten.txt"), "0123456789");
    WriteAll(dir.File("empty.txt"), "");
    ::mkdir(dir.File("folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("loop-b").c_str(), dir.File("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("loop-a").c_str(), dir.File("loop-b").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("ten.txt").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("socket");
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool haveSocket =
        socketPath.size() < sizeof address.sun_path &&
        ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    struct Case {
        const char* name;
        size_t bound;
        bool ok;
        const char* textOrWhy;
    };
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
        const Outcome o = ReadWithin(dir.File(c.name), c.bound, dir.File("fifo"));
        EXPECT_EQ(o.ok, c.ok) << o.why;
        if (c.ok) {
            EXPECT_EQ(o.text, c.textOrWhy);
        } else {
            EXPECT_NE(o.why.find(c.textOrWhy), std::string::npos) << o.why;
        }
    }
    ::close(sock);
}

TEST(DataFile, AFailedReadLeavesTheTextAsItWas) {
    tvtest::TempFolder dir;
    WriteAll(dir.File("big.txt"), std::string(100, 'x'));
    std::string text = "kept", why;
    EXPECT_FALSE(DataFile::Read(dir.File("big.txt"), 99, text, why));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(DataFile::Read(dir.File("none"), 99, text, why));
    EXPECT_EQ(text, "kept");
}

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
    EXPECT_EQ(DataFile::ForLine("two\nlines\ttab"), "two?lines?tab");
    EXPECT_EQ(DataFile::ForLine(std::string(50 << 20, 'n')), std::string(80, 'n') + "...");
    // A cut never splits a UTF-8 sequence: "é" is two bytes.
    EXPECT_EQ(DataFile::ForLine("ab\xC3\xA9", 3), "ab...");
}
