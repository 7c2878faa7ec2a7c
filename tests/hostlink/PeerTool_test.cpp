// End to end with tools/hostlink-peer in another process: the golden dump of the engine's
// empty block, the host's layout read by a second process through handles, and rings both ways.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "PeerTool.h"
#include "ShmPrefix.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

// The handles the Comms calls are asserted to return for the host kind and the engine kind in
// these tests.
constexpr int kHost = 4096 + 3;
constexpr int kEngine = 4096 + 4;

class PeerToolTest : public ::testing::Test {
protected:
    // Without the tool path every test is skipped; otherwise the prefix from UseOwnShmPrefix is
    // kept so NameExists builds the same object names the tool uses.
    void SetUp() override {
#ifndef HOSTLINK_PEER_TOOL
        GTEST_SKIP() << "the tools are not built";
#else
        tool_ = HOSTLINK_PEER_TOOL;
        prefix_ = UseOwnShmPrefix();
#endif
    }
    // Resetting the Comms state after each test lets the next test's open or create call be
    // checked against the same fixed handle.
    void TearDown() override { CommsResetForTest(); }
    bool NameExists(const char* name) const {
        const std::string object = "/" + prefix_ + name;
        // A read-only shm_open succeeds only while the object exists, so the descriptor is closed
        // at once and only the result is used.
        const int fd = shm_open(object.c_str(), O_RDONLY, 0);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    std::vector<std::string> Args(std::vector<std::string> rest) const {
        // The tool path becomes argv[0], which PeerTool passes to execv as both the program to run
        // and its name.
        rest.insert(rest.begin(), tool_);
        return rest;
    }

    std::string tool_;
    std::string prefix_;
};

TEST_F(PeerToolTest, EmptyEngineBlockDumpsItsGoldenTextAndTheNameGoesWithThePeer) {
    const std::string zeros(32, '0');
    const std::vector<std::string> golden = {
        "root 0x5E7A70 length 8730 instance 0",
        "  record 0x592117 int 272",
        "  record 1024 int 0",
        "  record 1280 list words 8192 count 0",
        "  record 1281 ring words 512 position 0 counter 0",
        "  record 1536 u32 0",
        "  record 1792 u32 0",
        "control at word 8730: connected 1 creator-challenge " + zeros + " creator-response " +
            zeros + " opener-response " + zeros + " opener-challenge " + zeros +
            " counter 0 authorised 0 other-nonzero 0",
    };
    {
        // With --finish dump the layout is finished and dumped before --serve prints "ready", so
        // every line before "ready" is the dump.
        PeerTool creator(Args({"create", "4", "--finish", "dump", "--serve"}));
        ASSERT_TRUE(creator.Started());
        std::vector<std::string> lines = creator.LinesUntil("ready");
        ASSERT_EQ(lines.back(), "ready");
        lines.pop_back();
        EXPECT_EQ(lines, golden);
        EXPECT_TRUE(NameExists("orvanta_sharing"));

        // A second process sees the same words.
        PeerTool opener(Args({"open", "4", "dump"}));
        // Without --serve the opener dumps and exits, so its output ends with the end-of-file
        // marker, which is popped before comparing.
        std::vector<std::string> seen = opener.LinesUntil("<eof>");
        seen.pop_back();
        EXPECT_EQ(seen, golden);
        EXPECT_EQ(opener.Wait(std::chrono::seconds(30)), 0);

        // Closing the creator's input ends its serve loop; the name must still exist until the
        // process has gone.
        creator.CloseInput();
        EXPECT_EQ(creator.Wait(std::chrono::seconds(30)), 0);
    }
    // Both PeerTools have been destroyed at the end of the block, so the created name must be gone
    // once the creator has exited.
    EXPECT_FALSE(NameExists("orvanta_sharing"));
}

TEST_F(PeerToolTest, HostLayoutBuiltByTheToolIsReadByAnotherProcess) {
    // Output <- fader 1 <- (effect 2 <- deck 3, deck 4).
    PeerTool host(Args({"create",    "3",
                        "--output",  "--unit",
                        "1024",      "0",
                        "1281",      "--unit",
                        "768",       "1",
                        "1025",      "--unit",
                        "256",       "2",
                        "769",       "--unit",
                        "256",       "1",
                        "1026",      "--finish",
                        "set",       "256:3/273",
                        "2.5",       "set",
                        "256:3/308", "/clips/one.mp4",
                        "set",       "1280:0/1282",
                        "-12",       "--serve"}));
    std::vector<std::string> lines = host.LinesUntil("ready");
    // Each of the three set options prints its own status line before "ready".
    ASSERT_EQ(lines, (std::vector<std::string>{"status 0", "status 0", "status 0", "ready"}));

    ASSERT_EQ(CommsOpenChannel(wire::kHostKind), kHost);
    // A failed lookup returns -1000 minus the status, for example status -2 gives -998, which
    // cannot be mistaken for the small values expected here.
    auto intAt = [](uint32_t container, uint32_t instance, uint32_t id) {
        int32_t v = -99;
        const int status =
            CommsGetInt(kHost, CommsFindRecordIn(kHost, container, instance, id), &v);
        return status == 0 ? v : -1000 - status;
    };
    int32_t version = 0;
    EXPECT_EQ(CommsGetInt(kHost, CommsFindRecord(kHost, wire::kVersionRecord), &version), 0);
    EXPECT_EQ(version, 768);
    EXPECT_EQ(intAt(1280, 0, 1281), 1);
    EXPECT_EQ(intAt(1024, 1, 1025), 2);
    EXPECT_EQ(intAt(1024, 1, 1026), 4);
    EXPECT_EQ(intAt(768, 2, 769), 3);
    EXPECT_EQ(intAt(1280, 0, 1282), -12);
    // Deck instances 3 and 4 come from the two deck units on the command line; no fifth deck was
    // added.
    EXPECT_NE(CommsFindContainer(kHost, wire::kDeckContainer, 3), nullptr);
    EXPECT_NE(CommsFindContainer(kHost, wire::kDeckContainer, 4), nullptr);
    EXPECT_EQ(CommsFindContainer(kHost, wire::kDeckContainer, 5), nullptr);
    double position = 0;
    EXPECT_EQ(CommsGetDouble(kHost,
                             CommsFindRecordIn(kHost, wire::kDeckContainer, 3,
                                               wire::kDeckNeedlePositionRecord),
                             &position),
              0);
    EXPECT_EQ(position, 2.5);
    char path[64] = {};
    // The capacity passed is one less than the buffer, so its last byte stays zero and
    // EXPECT_STREQ sees a terminated string.
    uint32_t count = sizeof path - 1;
    EXPECT_EQ(
        CommsGetBytes(kHost,
                      CommsFindRecordIn(kHost, wire::kDeckContainer, 3, wire::kDeckSongPathRecord),
                      path, &count),
        0);
    EXPECT_STREQ(path, "/clips/one.mp4");
    // The opening side cannot set, and asking does not crash.
    uint32_t* r = CommsFindRecordIn(kHost, wire::kOutputContainer, wire::kOutputInstance,
                                    wire::kOutputRecord1282);
    EXPECT_EQ(CommsSetInt(kHost, r, 7), -1);
    EXPECT_EQ(CommsSetDouble(kHost,
                             CommsFindRecordIn(kHost, wire::kDeckContainer, 3,
                                               wire::kDeckNeedlePositionRecord),
                             1.0),
              -1);
    EXPECT_EQ(
        CommsSetBytes(kHost,
                      CommsFindRecordIn(kHost, wire::kDeckContainer, 3, wire::kDeckSongPathRecord),
                      "x", 1),
        -1);
    EXPECT_EQ(intAt(1280, 0, 1282), -12);

    // A request from the host on the output unit's ring.
    uint32_t* ring = CommsOpenRing(
        kHost,
        CommsFindRecordIn(kHost, wire::kOutputContainer, wire::kOutputInstance, wire::kUnitRing));
    ASSERT_NE(ring, nullptr);
    host.Send("send 1280:0/82 1 2 3 hello");
    // The tool prints its status only after writing the message, so the ring already holds it when
    // it is read.
    EXPECT_EQ(host.Line(), "status 0");
    // n enters as the body capacity of 16 and comes back as the body length, so std::string(body,
    // n) holds exactly the five bytes sent.
    uint32_t a, b, c, n = 16;
    char body[16] = {};
    void* place = body;
    ASSERT_EQ(CommsReadMessage(ring, &a, &b, &c, &n, &place, false), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(std::string(body, n), "hello");
    // The host sets a value while we watch.
    host.Send("set 1024:1/1056 0.25");
    EXPECT_EQ(host.Line(), "status 0");
    double fader = 0;
    EXPECT_EQ(
        CommsGetDouble(
            kHost, CommsFindRecordIn(kHost, wire::kFaderContainer, 1, wire::kFaderUpfaderARecord),
            &fader),
        0);
    EXPECT_EQ(fader, 0.25);

    // The host goes away: status -3, ring reads 4.
    host.Send("quit");
    EXPECT_EQ(host.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(CommsChannelStatus(kHost), -3);
    // The earlier read set n to 5, so it is restored to the full capacity before reading again.
    n = 16;
    EXPECT_EQ(CommsReadMessage(ring, &a, &b, &c, &n, &place, false), 4);
    EXPECT_FALSE(NameExists("kxtv_sharing"));
}

TEST_F(PeerToolTest, EngineNotificationsReachTheToolAndRefusedPreviewsLeaveTheRest) {
    // Here this process creates the engine block and finishes its layout before the tool opens it.
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    // The refused 1000 by 1000 preview must leave the block usable for the 32 by 32 preview and
    // the movie unit added after it.
    EXPECT_FALSE(CommsAddPreviewContainer(kEngine, 1, 1000, 1000));  // too large for the block
    ASSERT_TRUE(CommsAddPreviewContainer(kEngine, 1, 32, 32));
    ASSERT_TRUE(CommsAddMovieUnitContainer(kEngine, 2));
    ASSERT_TRUE(CommsFinishLayout(kEngine));

    PeerTool host(Args({"open", "4", "listen", "512:2/82", "get", "256:1/257", "--serve"}));
    EXPECT_EQ(host.Line(), "ok");
    // The listen and get commands print their replies before "ready", in the order given on the
    // command line.
    EXPECT_EQ(host.Line(), "frame words 4100 counter 0 size 0x0 bytes 0");
    ASSERT_EQ(host.Line(), "ready");
    uint32_t* ring = CommsOpenRing(
        kEngine, CommsFindRecordIn(kEngine, wire::kDeckReplyContainer, 2, wire::kUnitRing));
    ASSERT_NE(ring, nullptr);
    // A message with first value 2 and an empty body, read by the tool with a 10000 ms wait.
    ASSERT_EQ(CommsWriteMessage(ring, 2, 0, 0, 0, nullptr), 0);
    host.Send("recv 512:2/82 10000");
    EXPECT_EQ(host.Line(), "message 2 0 0 0 \"\"");
    // With a zero wait and the ring empty, recv reports status 1 instead of a message.
    host.Send("recv 512:2/82 0");
    EXPECT_EQ(host.Line(), "status 1");
    host.Send("set 1024 5");  // the opening side
    EXPECT_EQ(host.Line(), "status -1");
    host.Send("get 256:1/288");
    EXPECT_EQ(host.Line(), "double 0");
    host.Send("nonsense");
    EXPECT_EQ(host.Line(), "error: bad command \"nonsense\"");
    host.CloseInput();
    EXPECT_EQ(host.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(CommsChannelStatus(kEngine), 0);  // the opener leaving changes nothing here
}

TEST_F(PeerToolTest, StopSignalsRemoveTheCreatedName) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // A fresh creator for each signal, destroyed at the end of each pass, so every signal
        // starts from a new name.
        PeerTool creator(Args({"create", "4", "--finish", "--serve"}));
        ASSERT_EQ(creator.Line(), "ready") << sig;
        EXPECT_TRUE(NameExists("orvanta_sharing"));
        creator.Signal(sig);
        // Each stop signal must end the tool with exit code 0 and remove the name it created.
        EXPECT_EQ(creator.Wait(std::chrono::seconds(30)), 0) << sig;
        EXPECT_FALSE(NameExists("orvanta_sharing")) << sig;
    }
}

TEST_F(PeerToolTest, OpeningAKindNobodyCreatedFails) {
    PeerTool opener(Args({"open", "3", "dump"}));
    // Opening a kind that was never created prints an error and exits with 1; kind 9 exits with 1
    // as well, and only its exit code is checked.
    EXPECT_EQ(opener.Line(), "error: cannot open kind 3");
    EXPECT_EQ(opener.Wait(std::chrono::seconds(30)), 1);
    PeerTool unknown(Args({"open", "9"}));
    EXPECT_EQ(unknown.Wait(std::chrono::seconds(30)), 1);
}

}  // namespace
