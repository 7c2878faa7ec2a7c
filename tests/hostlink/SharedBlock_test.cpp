// The named block in POSIX shared memory: creation rules, refusals on open, liveness of the
// creator, and two real processes (fork + exec of hostlink_peer) reading and writing one block.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RingTraffic.h"
#include "TestChannel.h"
#include "hostlink/MessageRing.h"
#include "hostlink/PosixSharedBlock.h"

using namespace hostlink;

namespace {

// Each test runs with its own name prefix, so parallel runs never share a block.
class SharedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        prefix_ = "tvtest_" + std::to_string(getpid()) + "_" + info->name() + "_";
        setenv("TURNVANE_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        for (const char* n : {"blk", "ring"}) shm_unlink(PosixSharedBlock::ObjectName(n).c_str());
        unsetenv("TURNVANE_SHM_PREFIX");
    }
    static bool Exists(const std::string& name) {
        struct stat st {};
        return stat(("/dev/shm" + PosixSharedBlock::ObjectName(name)).c_str(), &st) == 0;
    }
    std::string prefix_;
};

// A child process running hostlink_peer, with pipes to its standard input and output.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            std::string path = HOSTLINK_PEER;
            argv.push_back(path.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Peer() {
        CloseInput();
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line of the peer's output, "" on end or after the time-out.
    std::string ReadLine(int timeoutMs = 30000) {
        std::string line;
        char c;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return "";
            if (read(out_, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
    }
    void Send(const std::string& text) {
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

TestChannel::Options Small(const std::string& name) {
    TestChannel::Options o;
    o.name = name;
    o.size = 4096;
    o.layout = [](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        return true;
    };
    return o;
}

TEST_F(SharedBlock, CreatorOwnsTheNameUntilItCloses) {
    TestChannel creator(Small("blk"));
    ASSERT_TRUE(creator.Create());
    ASSERT_TRUE(Exists("blk"));
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + PosixSharedBlock::ObjectName("blk")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(std::string(PosixSharedBlock::ObjectName("blk")), "/" + prefix_ + "blk");

    TestChannel second(Small("blk"));
    EXPECT_FALSE(second.Create()) << "the creator lives: the name is not taken over";

    TestChannel opener(Small("blk"));
    ASSERT_TRUE(opener.Open());
    EXPECT_TRUE(opener.Poll());
    ASSERT_EQ(creator.SetInt(creator.FindRecord(1), 11), 0);
    int32_t v = 0;
    EXPECT_EQ(opener.GetInt(opener.FindRecord(1), &v), 0);
    EXPECT_EQ(v, 11);
    EXPECT_NE(opener.SetInt(opener.FindRecord(1), 12), 0) << "the opener's map is read-only";
    EXPECT_EQ(opener.GetInt(opener.FindRecord(1), &v), 0);
    EXPECT_EQ(v, 11);

    creator.Close();
    EXPECT_FALSE(Exists("blk")) << "unlinked on close";
    EXPECT_FALSE(opener.Poll());
    EXPECT_EQ(opener.GetInt(opener.FindRecord(1), &v), kStatusPeerNotConnected)
        << "the mapping stays valid";
    TestChannel late(Small("blk"));
    EXPECT_FALSE(late.Open());
    EXPECT_FALSE(late.IsOpen());
}

// Raw objects that a channel must refuse to open.
struct RefusalCase {
    const char* name;
    std::function<void(int fd)> make;  // fills a fresh object of the name
};

void WriteWords(int fd, const std::vector<uint32_t>& words, off_t size) {
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, words.data(), words.size() * 4, 0), ssize_t(words.size() * 4));
}

TEST_F(SharedBlock, OpenRefusesBlocksItCannotTrust) {
    const std::vector<RefusalCase> cases = {
        {"no block at all", nullptr},
        {"root id 0: still being laid out",
         [](int fd) {
             WriteWords(fd, {0, 4, 0, kTerminator, 1}, 4096);
         }},
        {"root id of another kind",
         [](int fd) {
             WriteWords(fd, {kRootIdAudio, 4, 0, kTerminator, 1}, 4096);
         }},
        {"shorter than its root length",
         [](int fd) {
             WriteWords(fd, {kRootIdVideo, 2000, 0, kTerminator, 1}, 4096);
         }},
        {"no room for the control area",
         [](int fd) {
             WriteWords(fd, {kRootIdVideo, 4, 0, kTerminator, 1}, 4 * 60);
         }},
        {"empty object", [](int) {}},
        {"owned by another user",
         [](int fd) {
             WriteWords(fd, {kRootIdVideo, 4, 0, kTerminator, 1}, 4096);
             if (fchown(fd, 12345, 12345) != 0) GTEST_SKIP() << "cannot change the owner here";
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string object = PosixSharedBlock::ObjectName("blk");
        shm_unlink(object.c_str());
        if (tc.make) {
            const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            tc.make(fd);
            close(fd);
        }
        TestChannel opener(Small("blk"));
        EXPECT_FALSE(opener.Open());
        EXPECT_FALSE(opener.IsOpen());
        EXPECT_EQ(opener.FindRecord(1), nullptr);
    }
    // Control: a well-formed block made the same way opens (its creator is gone, so the
    // channel counts as not connected).
    const std::string object = PosixSharedBlock::ObjectName("blk");
    shm_unlink(object.c_str());
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    WriteWords(fd, {kRootIdVideo, 4, 0, kTerminator, 1}, 4096);
    close(fd);
    TestChannel opener(Small("blk"));
    EXPECT_TRUE(opener.Open());
    EXPECT_FALSE(opener.Poll()) << "nobody holds the creator's lock";
    // And a creator takes the stale name over.
    TestChannel creator(Small("blk"));
    EXPECT_TRUE(creator.Create());
}

TEST_F(SharedBlock, LayoutOpenCreatorIsNotPublished) {
    TestChannel::Options o = Small("blk");
    o.layoutOpen = true;
    TestChannel creator(o);
    ASSERT_TRUE(creator.Create());
    EXPECT_FALSE(creator.IsOpen());
    TestChannel opener(Small("blk"));
    EXPECT_FALSE(opener.Open()) << "word 0 is 0 until the layout is finished";
    ASSERT_TRUE(creator.Finish());
    EXPECT_TRUE(opener.Open());
    EXPECT_TRUE(opener.Poll());
}

TEST_F(SharedBlock, TwoProcessesShareOneBlockAndTheOpenerSeesTheCreatorDie) {
    Peer peer({"create", "blk"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    TestChannel opener(sample::Layout("blk"));
    ASSERT_TRUE(opener.Open());
    ASSERT_TRUE(opener.Poll());
    int32_t version = 0, counter = 0;
    EXPECT_EQ(opener.GetInt(opener.FindRecord(sample::kVersion), &version), 0);
    EXPECT_EQ(version, sample::kVersionValue);
    EXPECT_EQ(opener.GetInt(opener.FindRecord(sample::kCounter), &counter), 0);
    EXPECT_EQ(counter, 7);
    double position = 0;
    EXPECT_EQ(
        opener.GetDouble(opener.FindNested(opener.Root(), sample::kDeck, 1, sample::kDeckPosition),
                         &position),
        0);
    EXPECT_EQ(position, sample::kPositionValue);
    char name[64] = {};
    uint32_t size = sizeof name;
    EXPECT_EQ(opener.GetBytes(opener.FindNested(opener.Root(), sample::kDeck, 1, sample::kDeckName),
                              name, &size),
              0);
    EXPECT_STREQ(name, "Deck A");
    EXPECT_EQ(size, 64u);

    peer.Kill();  // SIGKILL: no orderly close, the connected word stays 1
    EXPECT_FALSE(opener.Poll()) << "the creator's lock went with its process";
    EXPECT_EQ(opener.GetInt(opener.FindRecord(sample::kCounter), &counter),
              kStatusPeerNotConnected);

    TestChannel successor(sample::Layout("blk"));
    EXPECT_TRUE(successor.Create()) << "a new creator takes the name";
    EXPECT_FALSE(opener.Poll()) << "the old mapping stays the dead creator's";
    TestChannel fresh(sample::Layout("blk"));
    EXPECT_TRUE(fresh.Open());
    EXPECT_TRUE(fresh.Poll());
}

TEST_F(SharedBlock, OrderlyCloseOfThePeerUnlinksAndDisconnects) {
    Peer peer({"create", "blk"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    TestChannel opener(sample::Layout("blk"));
    ASSERT_TRUE(opener.Open());
    EXPECT_TRUE(opener.Poll());
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_FALSE(Exists("blk"));
    EXPECT_FALSE(opener.Poll());
}

// The peer stops after each part of a cycle (ring_traffic::StopAfter) until this side answers on
// its standard input: at once after a burst, leaving the flush unread, and once it has read all
// it can after the flush and after the message alone. In the bursts the two processes race. The
// reader never yields while it waits: on a busy machine a yield hands the core to another
// process for a whole time slice, and thousands of them took minutes.
TEST_F(SharedBlock, HundredThousandMessagesArriveIntactInOrderOrAsOverruns) {
    constexpr uint32_t kMessages = 100000;
    Peer peer({"ring", "ring", std::to_string(kMessages)});
    ASSERT_EQ(peer.ReadLine(), "ready");
    TestChannel opener(sample::Layout("ring", 1024));
    ASSERT_TRUE(opener.Open());
    auto ring = opener.MakeRing(opener.FindRecord(sample::kRing));
    ASSERT_TRUE(ring);
    uint32_t* done = opener.FindRecord(sample::kDone);
    uint32_t* stops = opener.FindRecord(sample::kCounter);
    peer.Send("go\n");

    uint32_t delivered = 0, overruns = 0, expected = 0, alone = 0;
    bool inStep = true;
    ring_traffic::StopAnswers answers;
    using Step = ring_traffic::StopAnswers::Step;
    int64_t last = -1;
    std::string body;
    std::vector<char> buffer(256);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        int32_t finished = 0, stopped = 0;
        opener.GetInt(done, &finished);
        opener.GetInt(stops, &stopped);
        // Pairs with the peer's fence: what it wrote before a stop is seen by the read below.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const Step step = answers.Before(static_cast<uint32_t>(stopped), finished != 0);
        if (step == Step::kAnswer) {
            peer.Send("go\n");
            continue;
        }
        if (step == Step::kWait) {
            // The flush is being written: leave it unread, and the core to the writer.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        uint32_t a, b, c, length = static_cast<uint32_t>(buffer.size());
        void* place = buffer.data();
        const int status = ring->Read(a, b, c, length, &place, false);
        if (status == MessageRing::kNothing) {
            if (finished) break;
            if (answers.AnswerAfterNothing()) peer.Send("go\n");
            continue;
        }
        if (status == MessageRing::kOverrun) {
            ++overruns;
            inStep = false;
            continue;
        }
        ASSERT_EQ(status, 0) << "bodies always fit the buffer";
        ASSERT_LT(a, kMessages);
        ring_traffic::Body(a, body);
        ASSERT_EQ(length, body.size()) << "message " << a;
        ASSERT_EQ(b, body.size()) << "message " << a;
        ASSERT_EQ(std::memcmp(place ? place : "", body.data(), body.size()), 0) << "message " << a;
        ASSERT_EQ(c, ring_traffic::Checksum(a, body)) << "message " << a;
        if (inStep) {
            ASSERT_EQ(a, expected) << "in step, no message is skipped";
        } else {
            ASSERT_GE(a, expected) << "order holds across an overrun";
        }
        expected = a + 1;
        last = a;
        inStep = true;
        ++delivered;
        if (ring_traffic::IsAlone(a)) ++alone;
    }
    EXPECT_EQ(peer.ReadLine(), "done");
    EXPECT_EQ(alone, kMessages / ring_traffic::kCycle)
        << "every message written while this side stood placed behind the writer is read";
    EXPECT_TRUE(last == kMessages - 1 || !inStep)
        << "the last message arrives unless an overrun took it";
    std::printf("delivered %u of %u messages, %u overruns\n", delivered, kMessages, overruns);
}

}  // namespace

namespace {

// Create says why a taken name is refused; a name left by a dead creator is taken back.
TEST_F(SharedBlock, CreateSaysWhoHoldsTheName) {
    using Refusal = PosixSharedBlock::Refusal;
    const std::string path = "/dev/shm" + PosixSharedBlock::ObjectName("blk");
    const struct {
        const char* what;
        std::function<void()> take;  // makes the name taken; the holder lives until `release`
        bool created;
        Refusal refusal;
    } cases[] = {
        {"a running creator of this user holds it", nullptr, false, Refusal::kHeldByLiveCreator},
        {"another user's object holds it",
         [&] {
             const int fd = shm_open(PosixSharedBlock::ObjectName("blk").c_str(),
                                     O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 4096), 0);
             const bool chowned = fchown(fd, 65534, 65534) == 0;
             close(fd);
             if (!chowned) GTEST_SKIP() << "cannot give the object to another user here";
         },
         false, Refusal::kHeldByOtherUser},
        {"a dead creator left it (no lock held)",
         [&] {
             const int fd = shm_open(PosixSharedBlock::ObjectName("blk").c_str(),
                                     O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 4096), 0);
             close(fd);
         },
         true, Refusal::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PosixSharedBlock holder;
        if (c.take) {
            c.take();
            if (::testing::Test::IsSkipped()) return;
        } else {
            ASSERT_TRUE(holder.Create("blk", 4096));
        }
        PosixSharedBlock second;
        EXPECT_EQ(second.Create("blk", 4096), c.created);
        EXPECT_EQ(second.LastRefusal(), c.refusal);
        if (!c.created) {
            struct stat st {};
            EXPECT_EQ(stat(path.c_str(), &st), 0) << "the holder keeps its name";
        }
        second.Close();
        holder.Close();
        shm_unlink(PosixSharedBlock::ObjectName("blk").c_str());
    }
}

// Two creators at once: the second judges the name while the first has made its object but
// does not hold its lock yet, so the object looks left by a dead creator. Exactly one of them
// holds the name in the end; the other is refused as by a live creator and removes nothing.
TEST_F(SharedBlock, TwoCreatorsAtOnceLeaveOneHoldingTheName) {
    static std::atomic<int> made{0};
    static std::atomic<bool> release{false};
    made = 0;
    release = false;
    // Holds the first creator between making its object and taking its lock.
    PosixSharedBlock::SetCreateHookForTest([] {
        if (made.fetch_add(1) > 0) return;
        for (int i = 0; i < 30000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    PosixSharedBlock first, second;
    bool firstCreated = false;
    std::thread firstThread([&] { firstCreated = first.Create("blk", 4096); });
    for (int i = 0; i < 30000 && made == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool secondCreated = second.Create("blk", 4096);
    release = true;
    firstThread.join();
    PosixSharedBlock::SetCreateHookForTest(nullptr);

    EXPECT_TRUE(secondCreated) << "the first's object looked stale and was taken over";
    EXPECT_FALSE(firstCreated) << "both would hold the name";
    EXPECT_EQ(first.LastRefusal(), PosixSharedBlock::Refusal::kHeldByLiveCreator);
    EXPECT_FALSE(first.IsMapped());
    EXPECT_TRUE(Exists("blk")) << "the refused creator removes nothing";
    second.Close();
    EXPECT_FALSE(Exists("blk"));
}

// A block truncated under its mappings, on either side, to nothing, to one page or to just
// past its tree: whoever touches it (a raw pointer read on another thread, typed reads and
// writes, closing) lives on; the channel counts the block as lost and says how far it shrank.
TEST_F(SharedBlock, TruncatedUnderItsMappingsTheBlockIsLostNotFatal) {
    constexpr uint32_t kBlockBytes = 64 * 1024;
    constexpr uint32_t kFarRecord = 3;  // behind a record that fills the first pages
    TestChannel::Options options = Small("blk");
    options.size = kBlockBytes;
    options.layout = [](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        c.AddRecord(2, 4000, kTypeRaw);
        c.AddRecord(kFarRecord, 1, kTypeInt);
        return true;
    };
    enum Side { kCreator, kOpener };
    enum Size { kNothing, kOnePage, kPastTheTree };
    const struct {
        const char* what;
        Side side;
        Size size;
    } cases[] = {
        {"creator's block to nothing", kCreator, kNothing},
        {"creator's block to one page", kCreator, kOnePage},
        {"creator's block to just past its tree", kCreator, kPastTheTree},
        {"opener's block to nothing", kOpener, kNothing},
        {"opener's block to one page", kOpener, kOnePage},
        {"opener's block to just past its tree", kOpener, kPastTheTree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestChannel creator(options);
        ASSERT_TRUE(creator.Create());
        TestChannel opener(options);
        ASSERT_TRUE(opener.Open());
        ASSERT_EQ(creator.SetInt(creator.FindRecord(kFarRecord), 77), 0);
        TestChannel& side = c.side == kCreator ? creator : opener;
        uint32_t* far = side.FindRecord(kFarRecord);
        uint32_t* near = side.FindRecord(1);
        ASSERT_NE(far, nullptr);
        const uint64_t treeBytes = uint64_t{side.TreeEnd()} * 4;
        ASSERT_GT(treeBytes, 4096u);
        EXPECT_FALSE(side.CheckBlockLost());

        const off_t size = c.size == kNothing ? 0 : c.size == kOnePage ? 4096 : treeBytes + 4;
        const int fd = shm_open(PosixSharedBlock::ObjectName("blk").c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);

        // Another thread reads the far record through its raw pointer, as effects read host
        // values: pages past the end read 0.
        uint32_t seen = 1;
        std::thread reader([&] { seen = __atomic_load_n(far + 2, __ATOMIC_RELAXED); });
        reader.join();
        if (c.size != kPastTheTree) {
            EXPECT_EQ(seen, 0u);
        }
        (void)__atomic_load_n(near, __ATOMIC_RELAXED);
        uint64_t mapped = 0, now = 1;
        EXPECT_TRUE(side.CheckBlockLost(&mapped, &now));
        EXPECT_EQ(mapped, kBlockBytes);
        EXPECT_EQ(now, static_cast<uint64_t>(size));
        EXPECT_FALSE(side.Poll()) << "a lost block has no peer";
        int32_t value = 0;
        EXPECT_NE(side.GetInt(far, &value), kStatusDone);
        if (c.side == kCreator) {
            side.SetInt(far, 5);  // lands nowhere the peer reads, and harms nothing
            __atomic_store_n(far + 2, 6u, __ATOMIC_RELAXED);
        }
        opener.Close();
        creator.Close();
        EXPECT_FALSE(Exists("blk")) << "the creator still removes its name";
    }
}

}  // namespace

namespace {

// The guard takes only faults inside a block: a SIGBUS anywhere else (here: a truncated file's
// mapping) still reaches the handler installed before it (the crash report in the engine), or
// ends the process by SIGBUS when there was none. The peer is a fresh process (this one may have
// its guard already) without a crash report, which would leave a report behind.
TEST_F(SharedBlock, FaultsOutsideBlocksStillReachTheHandlerBefore) {
    const struct {
        const char* what;
        const char* handler;
        int exitStatus;  // -1: ended by SIGBUS
    } cases[] = {{"a handler installed before", "before", 42}, {"no handler before", "none", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(HOSTLINK_PEER, HOSTLINK_PEER, "sigbus", "blk", c.handler,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.exitStatus < 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGBUS);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
        }
        shm_unlink(PosixSharedBlock::ObjectName("blk").c_str());
    }
}

}  // namespace
