// The other process of the two-process tests. Modes:
//   create <name>        lays out the sample block, writes its values, prints "ready", and
//                        keeps the block until its standard input closes
//   ring <name> <count>  lays out the sample block with a large ring, prints "ready", waits
//                        for a line on standard input, writes <count> numbered messages with
//                        checksums, stopping after those ring_traffic::StopAfter names until
//                        the next line (the counter record counts the stops), sets the done
//                        record, prints "done", and keeps the block until its standard input
//                        closes
//   sigbus <name> before|none
//                        lays out the sample block, then reads a truncated file's mapping
//                        (SIGBUS outside any block) with a handler installed before the block
//                        that exits with status 42, or with none
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RingTraffic.h"
#include "TestChannel.h"
#include "hostlink/MessageRing.h"

namespace {

void WaitForInputEnd() {
    char c;
    while (read(0, &c, 1) > 0) {
    }
}

bool WaitForLine() {
    char c;
    while (read(0, &c, 1) > 0)
        if (c == '\n') return true;
    return false;
}

int Create(const std::string& name) {
    TestChannel channel(sample::Layout(name));
    if (!channel.Create()) {
        std::printf("failed\n");
        return 1;
    }
    channel.SetInt(channel.FindRecord(sample::kVersion), sample::kVersionValue);
    channel.SetInt(channel.FindRecord(sample::kCounter), 7);
    uint32_t* deck = channel.FindContainer(channel.Root(), sample::kDeck, 1);
    channel.SetBytes(channel.FindRecordAfter(deck, sample::kDeckName), "Deck A", 7);
    channel.SetDouble(channel.FindRecordAfter(deck, sample::kDeckPosition), sample::kPositionValue);
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForInputEnd();
    return 0;
}

int Ring(const std::string& name, uint32_t count) {
    TestChannel channel(sample::Layout(name, 1024));
    if (!channel.Create()) {
        std::printf("failed\n");
        return 1;
    }
    auto ring = channel.MakeRing(channel.FindRecord(sample::kRing));
    if (!ring) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (!WaitForLine()) return 1;
    uint32_t* stops = channel.FindRecord(sample::kCounter);
    int32_t stopped = 0;
    std::string body;
    for (uint32_t seq = 0; seq < count; ++seq) {
        ring_traffic::Body(seq, body);
        ring->Write(seq, static_cast<uint32_t>(body.size()), ring_traffic::Checksum(seq, body),
                    static_cast<uint32_t>(body.size()), body.data());
        if (ring_traffic::StopAfter(seq) != ring_traffic::Stop::kNone) {
            // The message is whole in the block before the reader learns of the stop.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            channel.SetInt(stops, ++stopped);
            if (!WaitForLine()) return 1;
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    channel.SetInt(channel.FindRecord(sample::kDone), 1);
    std::printf("done\n");
    std::fflush(stdout);
    WaitForInputEnd();
    return 0;
}

// A fresh process, so that the block's fault guard is installed here for the first time, on top
// of the handler the case asks for.
int Sigbus(const std::string& name, bool handlerBefore) {
    struct sigaction sa {};
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = [](int, siginfo_t*, void*) { _exit(42); };
    if (!handlerBefore) {
        // A sanitizer's handler is one too.
        sa.sa_flags = 0;
        sa.sa_handler = SIG_DFL;
    }
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
    TestChannel block(sample::Layout(name));
    if (!block.Create()) return 3;
    char file[] = "/tmp/tv.sigbus.XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0) return 4;
    unlink(file);
    if (ftruncate(fd, 4096) != 0) return 4;
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED || ftruncate(fd, 0) != 0) return 5;
    const char byte = page[0];  // past the file's end: SIGBUS
    return byte == 0 ? 6 : 7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "create") == 0) return Create(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "ring") == 0)
        return Ring(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (argc >= 4 && std::strcmp(argv[1], "sigbus") == 0)
        return Sigbus(argv[2], std::strcmp(argv[3], "before") == 0);
    std::fprintf(stderr,
                 "usage: hostlink_peer create <name> | ring <name> <count> | sigbus <name> "
                 "before|none\n");
    return 2;
}
