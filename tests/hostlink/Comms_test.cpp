// The integer-handle interface: channel lifecycle and status codes, values through handles,
// rings, lists and frames through handles, the layout additions of kinds 3 and 4, and what a
// failed open or a lost channel may and may not do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ShmPrefix.h"
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/ImageFrame.h"
#include "hostlink/MessageRing.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

using namespace hostlink;

namespace {

// Checks the integer-handle functions against blocks that the class-based channel objects make or
// open, playing the other process. Each test takes its own shared-memory prefix in SetUp, and
// CommsResetForTest runs in TearDown. This lets every test expect creation and opening to return
// 4096 plus the kind, here 4096+3 for the host and 4096+4 for the engine. Channel calls report 0,
// -1, -2 or -3. Ring, list and frame calls report small codes: 1 for nothing read, 2 or 4 for a
// handle that is not valid, 3 for no new frame, and 258 and 259 for refused frame writes.
constexpr int kHost = 4096 + 3;
constexpr int kEngine = 4096 + 4;

// Gives each test a fresh shared-memory prefix and resets the handle layer afterwards, so no test
// sees another's channels.
class Comms : public ::testing::Test {
protected:
    void SetUp() override { UseOwnShmPrefix(); }
    void TearDown() override { CommsResetForTest(); }
};

// The host's block made by a channel object of its own, as another process would.
struct Host {
    // Runs Create, AddOutputUnit and FinishLayout in this order. ok records whether all three
    // succeeded, and && stops at the first failure.
    Host() { ok = channel.Create() && channel.AddOutputUnit() && channel.FinishLayout(); }
    CKolvexToOrvantaInterprocessComms channel;
    bool ok = false;
};

// One step of a channel's life and the answer it must give, run in order.
struct LifecycleStep {
    const char* what;
    std::function<int()> action;
    // Compared with what action returns: a status code, a handle, or a bool converted to 0 or 1.
    int expected;
};

TEST_F(Comms, ChannelLifecycleAndStatusCodes) {
    std::unique_ptr<Host> host;
    std::unique_ptr<COrvantaInterprocessComms> peer;
    uint32_t* ring = nullptr;
    uint32_t a, b, c, n;
    // Reads through whatever handle ring holds when it is called. The capture is by reference, so
    // later steps see the handle stored by the "open a ring" step.
    auto readRing = [&] { return CommsReadMessage(ring, &a, &b, &c, &n, nullptr, false); };
    // The steps depend on the state the earlier ones leave. For example, the open before the
    // creator exists must fail before Host is built, and both engine creates must come before the
    // single release.
    const LifecycleStep steps[] = {
        {"library version", [] { return CommsLibraryVersion(); }, 272},
        {"open of an unknown kind", [] { return CommsOpenChannel(9); }, 0},
        {"status of its handle: nothing was made", [] { return CommsChannelStatus(4096 + 9); }, -1},
        {"create of a negative kind", [] { return CommsCreateChannel(-5); }, 0},
        {"open before the creator exists", [] { return CommsOpenChannel(wire::kHostKind); }, 0},
        {"status: not open, opening fails", [] { return CommsChannelStatus(kHost); }, -2},
        {"the host creates its block",
         [&] {
             // The host block is built by a separate channel object, as another process would
             // build it. int{host->ok} is 1 only if all three layout steps succeeded.
             host = std::make_unique<Host>();
             return int{host->ok};
         },
         1},
        {"open after the creator", [] { return CommsOpenChannel(wire::kHostKind); }, kHost},
        {"status", [] { return CommsChannelStatus(kHost); }, 0},
        {"full status (no authorisation on this kind)",
         [] { return CommsChannelStatusFull(kHost); }, 0},
        {"create on the opening side's kind", [] { return CommsCreateChannel(wire::kHostKind); },
         0},
        {"create", [] { return CommsCreateChannel(wire::kEngineKind); }, kEngine},
        {"create twice: the same handle", [] { return CommsCreateChannel(wire::kEngineKind); },
         kEngine},
        {"finish the layout", [] { return int{CommsFinishLayout(kEngine)}; }, 1},
        {"open of a kind this process created", [] { return CommsOpenChannel(wire::kEngineKind); },
         0},
        {"one release of two references",
         [] {
             // Two successful CommsCreateChannel calls hold two references. Dropping one must
             // leave the block published, which the next step checks with a fresh opener.
             CommsReleaseCreatedChannel(kEngine);
             return 0;
         },
         0},
        {"still published",
         [&] {
             // A class-based opener of the engine kind succeeds only while the block is still
             // published under its name.
             peer = std::make_unique<COrvantaInterprocessComms>();
             return int{peer->Open()};
         },
         1},
        {"status of the created channel", [] { return CommsChannelStatus(kEngine); }, 0},
        {"open a ring of the host",
         [&] {
             // The ring is found in the host block by container, instance and record id, then
             // turned into a ring handle.
             ring = CommsOpenRing(kHost, CommsFindRecordIn(kHost, wire::kOutputContainer,
                                                           wire::kOutputInstance, wire::kUnitRing));
             return int{ring != nullptr};
         },
         1},
        {"nothing to read yet", readRing, 1},
        {"the host's creator closes",
         [&] {
             // After the creating object closes, the handle reports -3, and ring reads and closes
             // answer 4 instead of touching the ring.
             host->channel.Close();
             return 0;
         },
         0},
        {"status after the creator's close", [] { return CommsChannelStatus(kHost); }, -3},
        {"ring read after the close", readRing, 4},
        {"the ring handle is gone", readRing, 4},
        {"close of the dead ring handle", [&] { return CommsCloseRing(ring); }, 4},
        {"a ring cannot be opened again",
         [] {
             // Once the peer is gone, the same record no longer yields a ring handle.
             return int{CommsOpenRing(kHost, CommsFindRecordIn(kHost, wire::kOutputContainer,
                                                               wire::kOutputInstance,
                                                               wire::kUnitRing)) != nullptr};
         },
         0},
    };
    // Each mismatch is reported with the step's description, and the remaining steps still run.
    for (const LifecycleStep& step : steps) EXPECT_EQ(step.action(), step.expected) << step.what;
}

TEST_F(Comms, ValuesThroughHandlesAndTheOpeningSideCannotSet) {
    Host host;
    ASSERT_TRUE(host.ok);
    // Looked up through the creator's own mapping, to set values the handle side then reads back.
    uint32_t* deckName = host.channel.FindNested(host.channel.Root(), wire::kTextOverlayContainer,
                                                 wire::kOverlayInstance, wire::kTextFaceRecord);
    // Five bytes include the terminator, so the handle-side read can be compared as the C string
    // "deck".
    ASSERT_EQ(host.channel.SetBytes(deckName, "deck", 5), kStatusDone);
    // This is the record later found as kHostRootIntRecord, whose first word is 32.
    ASSERT_EQ(host.channel.SetInt(host.channel.FindRecord(32), -7), kStatusDone);

    ASSERT_EQ(CommsOpenChannel(wire::kHostKind), kHost);
    uint32_t* r32 = CommsFindRecord(kHost, wire::kHostRootIntRecord);
    ASSERT_NE(r32, nullptr);
    int32_t v = 0;
    EXPECT_EQ(CommsGetInt(kHost, r32, &v), 0);
    EXPECT_EQ(v, -7);
    // Setters through an opening handle return -1 and change nothing; the repeated read below
    // still gives -7.
    EXPECT_EQ(CommsSetInt(kHost, r32, 5), -1);
    EXPECT_EQ(CommsSetDouble(kHost,
                             CommsFindRecordIn(kHost, wire::kTextOverlayContainer,
                                               wire::kOverlayInstance, wire::kTextAlphaRecord),
                             1.5),
              -1);
    EXPECT_EQ(CommsGetInt(kHost, r32, &v), 0);
    EXPECT_EQ(v, -7);
    char name[64] = {};
    // count goes in as the buffer capacity.
    uint32_t count = sizeof name;
    EXPECT_EQ(CommsGetBytes(kHost,
                            CommsFindRecordIn(kHost, wire::kTextOverlayContainer,
                                              wire::kOverlayInstance, wire::kTextFaceRecord),
                            name, &count),
              0);
    // count comes back as 64, not the 5 bytes that were set, so the string's end comes from the
    // stored terminator.
    EXPECT_EQ(count, 64u);
    EXPECT_STREQ(name, "deck");
    double d = 0;
    // A double read of an int record is refused with kStatusWrongType rather than reinterpreting
    // the bits.
    EXPECT_EQ(CommsGetDouble(kHost, r32, &d), kStatusWrongType);
    EXPECT_EQ(CommsGetInt(kHost, nullptr, &v), -1);
    // The engine handle has not been created yet in this test, so it is not a channel.
    EXPECT_EQ(CommsGetInt(kEngine, r32, &v), -1);  // no such channel
    // Record data starts two 32-bit words past the record pointer. The record's first word is its
    // id, as r32[0] == 32 shows in the next test.
    EXPECT_EQ(CommsRecordData(kHost, r32), r32 + 2);

    const uint32_t* container =
        CommsFindContainer(kHost, wire::kTextOverlayContainer, wire::kOverlayInstance);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(CommsFindChild(kHost, container, wire::kTextFaceRecord),
              CommsFindRecordIn(kHost, wire::kTextOverlayContainer, wire::kOverlayInstance,
                                wire::kTextFaceRecord));
    // Stepping back three words from the root's first child lands on the root container itself, so
    // the root header is three words long.
    const uint32_t* root =
        CommsFindRecord(kHost, wire::kVersionRecord) - 3;  // the version is the root's first child
    EXPECT_EQ(CommsFindNested(kHost, root, wire::kTextOverlayContainer, wire::kOverlayInstance,
                              wire::kTextRing),
              CommsFindRecordIn(kHost, wire::kTextOverlayContainer, wire::kOverlayInstance,
                                wire::kTextRing));
    EXPECT_EQ(
        CommsFindContainerIn(kHost, root, wire::kPictureOverlayContainer, wire::kOverlayInstance),
        CommsFindContainer(kHost, wire::kPictureOverlayContainer, wire::kOverlayInstance));
    // host.channel.Root() points into the creator's mapping of the same block. Searching from it
    // through kHost finds nothing.
    EXPECT_EQ(CommsFindContainerIn(kHost, host.channel.Root(), wire::kPictureOverlayContainer,
                                   wire::kOverlayInstance),
              nullptr);  // another mapping

    // The creating side's setters work through its handle.
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    EXPECT_EQ(CommsFindRecord(kEngine, wire::kEngineRootIntRecord),
              nullptr);  // layout still open: nothing to find
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    uint32_t* r1024 = CommsFindRecord(kEngine, wire::kEngineRootIntRecord);
    // The creating side's handle accepts setters, unlike the opening side above.
    EXPECT_EQ(CommsSetInt(kEngine, r1024, 9), 0);
    EXPECT_EQ(CommsGetInt(kEngine, r1024, &v), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(CommsSetU32(kEngine, CommsFindRecord(kEngine, wire::kEngineTextEffectIdRecord), 3u),
              0);
}

TEST_F(Comms, FailedOpenNeverClosesWhatIsCreatedOrStillHeld) {
    // Created by this process: a failed open leaves it published and working.
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    // Opening a kind that this process created fails both before and after the layout is finished.
    // Neither failure disturbs the created channel.
    EXPECT_EQ(CommsOpenChannel(wire::kEngineKind), 0);
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    EXPECT_EQ(CommsOpenChannel(wire::kEngineKind), 0);
    EXPECT_EQ(CommsChannelStatus(kEngine), 0);
    EXPECT_NE(CommsFindRecord(kEngine, wire::kEngineRootIntRecord), nullptr);

    // Opened and held (a ring): once the creator is gone, a failed open keeps the mapping, so
    // the held pointers stay readable memory.
    auto host = std::make_unique<Host>();
    ASSERT_TRUE(host->ok);
    ASSERT_EQ(CommsOpenChannel(wire::kHostKind), kHost);
    uint32_t* r32 = CommsFindRecord(kHost, wire::kHostRootIntRecord);
    // The held ring handle is what must keep the host mapping alive through the failed open below.
    ASSERT_NE(CommsOpenRing(kHost, CommsFindRecordIn(kHost, wire::kTextOverlayContainer,
                                                     wire::kOverlayInstance, wire::kTextRing)),
              nullptr);
    host->channel.Close();
    // The creator has closed, so opening again fails. The channel stays at -3 instead of being
    // torn down.
    EXPECT_EQ(CommsOpenChannel(wire::kHostKind), 0);
    EXPECT_EQ(CommsChannelStatus(kHost), -3);  // still open (not closed and failing: -2)
    // The pointer taken before the close still reads the record's id word.
    EXPECT_EQ(r32[0], 32u);
}

TEST_F(Comms, CreateWhileTheLayoutIsOpenKeepsTheOneBlock) {
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    // Each create during an open layout returns the same handle, so both previews land in one
    // block.
    EXPECT_TRUE(CommsAddPreviewContainer(kEngine, 1, 8, 8));
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    EXPECT_TRUE(CommsAddPreviewContainer(kEngine, 2, 8, 8));
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    // A layout can be finished only once.
    EXPECT_FALSE(CommsFinishLayout(kEngine));
    // Creating after the layout is finished still returns the existing handle instead of a new
    // block.
    EXPECT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    // The class-based opener finds both instances, confirming a single published block holds them.
    EXPECT_NE(host.FindNested(host.Root(), wire::kPreviewContainer, 1, wire::kPreviewFrameRecord),
              nullptr);
    EXPECT_NE(host.FindNested(host.Root(), wire::kPreviewContainer, 2, wire::kPreviewFrameRecord),
              nullptr);
}

TEST_F(Comms, LayoutAdditionsTestTheKind) {
    ASSERT_EQ(CommsCreateChannel(wire::kHostKind), kHost);
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    // Preview and movie-unit additions need the engine kind, and host-unit additions need the host
    // kind. Each refuses the other kind and the unknown handle 4096+7.
    EXPECT_FALSE(CommsAddPreviewContainer(kHost, 1, 8, 8));
    EXPECT_FALSE(CommsAddMovieUnitContainer(kHost, 1));
    EXPECT_EQ(CommsAddHostOutputUnit(kEngine), nullptr);
    EXPECT_EQ(CommsAddHostUnit(kEngine, wire::kDeckContainer, nullptr, 0), nullptr);
    EXPECT_FALSE(CommsAddPreviewContainer(4096 + 7, 1, 8, 8));

    // The output unit node is the parent the deck unit is linked to, through kOutputInputRecord.
    RecordNode* output = CommsAddHostOutputUnit(kHost);
    ASSERT_NE(output, nullptr);
    RecordNode* deck =
        CommsAddHostUnit(kHost, wire::kDeckContainer, output, wire::kOutputInputRecord);
    // The first deck gets unit number 1 through the host handle. Asking through the engine handle
    // gives 0.
    EXPECT_EQ(CommsHostUnitNumber(kHost, deck), 1u);
    EXPECT_EQ(CommsHostUnitNumber(kEngine, deck), 0u);
    EXPECT_TRUE(CommsFinishLayout(kHost));

    // A preview too large for the engine's block is refused; the rest of the layout works.
    EXPECT_FALSE(CommsAddPreviewContainer(kEngine, 1, 1000, 1000));
    EXPECT_FALSE(CommsAddPreviewContainer(kEngine, 1, 2048, 2048));
    EXPECT_TRUE(CommsAddPreviewContainer(kEngine, 1, 64, 64));
    EXPECT_TRUE(CommsAddMovieUnitContainer(kEngine, 1));
    EXPECT_TRUE(CommsAddOutputUnitContainer(kEngine, 0));
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    // Only instance 1 was added, so instance 2 is absent.
    EXPECT_EQ(CommsFindRecordIn(kEngine, wire::kPreviewContainer, 2, wire::kPreviewFrameRecord),
              nullptr);
    uint32_t* frame = CommsOpenImageFrame(
        kEngine, CommsFindRecordIn(kEngine, wire::kPreviewContainer, 1, wire::kPreviewFrameRecord));
    ASSERT_NE(frame, nullptr);
    std::vector<uint8_t> px(64 * 64 * 4, 0x42);
    EXPECT_EQ(CommsWriteImageFrame(frame, px.data(), 64, 64, 4), 0);
    // After these additions, a ring exists in deck-reply container instance 1 and accepts a write
    // from the creating side.
    uint32_t* ring = CommsOpenRing(
        kEngine, CommsFindRecordIn(kEngine, wire::kDeckReplyContainer, 1, wire::kUnitRing));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(CommsWriteMessage(ring, 1, 0, 0, 0, nullptr), 0);
}

TEST_F(Comms, ImageFramesThroughHandles) {
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    ASSERT_TRUE(CommsAddPreviewContainer(kEngine, 1, 64, 64));
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    uint32_t* record =
        CommsFindRecordIn(kEngine, wire::kPreviewContainer, 1, wire::kPreviewFrameRecord);
    uint32_t* frame = CommsOpenImageFrame(kEngine, record);
    // A frame handle is the frame record's own address.
    ASSERT_EQ(frame, record);
    EXPECT_EQ(CommsOpenImageFrame(kEngine, record), frame);  // same handle, two references
    // Handle 0 is not a channel, so no frame handle is made.
    EXPECT_EQ(CommsOpenImageFrame(0, record), nullptr);

    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    // The reader lives in the class-based opener's mapping, while the handle side writes.
    auto reader = ImageFrame::Make(
        host, host.FindNested(host.Root(), wire::kPreviewContainer, 1, wire::kPreviewFrameRecord));
    ASSERT_NE(reader, nullptr);

    std::vector<uint8_t> px(64 * 64 * 4);
    // Each byte is its index truncated to 8 bits, so neighbouring pixels differ.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(CommsWriteImageFrame(frame, px.data(), 64, 64, 4), 0);
    // Word 2 of the frame record is the frame counter that readers watch. A refused write must
    // leave it unchanged.
    const uint32_t counter = record[2];
    uint8_t* place = nullptr;
    uint32_t capacity = 0;
    ASSERT_EQ(CommsImageFrameBuffer(frame, &place, &capacity), 0);
    // The buffer holds 65532 bytes for this preview, more than the 16384 that a 64x64 frame of
    // 4-byte pixels needs.
    EXPECT_EQ(capacity, 65532u);
    std::vector<uint8_t> over(capacity + 1);
    // One byte past capacity is refused with 258 before anything is published; the counter check
    // below shows this.
    EXPECT_EQ(CommsWriteImageFrame(frame, over.data(), capacity + 1, 1, 1), 258);
    EXPECT_EQ(record[2], counter);
    // Setting only the size publishes a new frame without new pixels, moving the counter up by
    // exactly one.
    EXPECT_EQ(CommsSetImageFrameSize(frame, 8, 8, 4), 0);
    EXPECT_EQ(record[2], counter + 1);

    const uint8_t* got = nullptr;
    uint32_t w, h, bpp;
    // The first read takes the published frame. The second returns 3 because the counter has not
    // moved since.
    EXPECT_EQ(reader->Read(&got, &w, &h, &bpp), 0);
    EXPECT_EQ(reader->Read(&got, &w, &h, &bpp), 3);
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp),
              1);  // the creating side does not read
    // The creating side is turned away with 1 even when the pixel pointer is null.
    EXPECT_EQ(CommsReadImageFrame(frame, nullptr, &w, &h, &bpp), 1);
    EXPECT_EQ(CommsCloseImageFrame(frame), 0);
    // record+1 is not a frame handle, so closing it answers 2.
    EXPECT_EQ(CommsCloseImageFrame(record + 1), 2);

    // Destroying the writer (its holder) shows width 0 to the reader.
    CommsDestroyAll();
    EXPECT_EQ(CommsWriteImageFrame(frame, px.data(), 1, 1, 4), 2);
    w = 99;
    reader->Read(&got, &w, &h, &bpp);
    EXPECT_EQ(w, 0u);
}

TEST_F(Comms, ReaderThroughHandlesRefusesAnImpossibleFrameHeader) {
    COrvantaInterprocessComms engine;
    ASSERT_TRUE(engine.Create());
    ASSERT_TRUE(engine.AddPreview(1, 16, 16));
    ASSERT_TRUE(engine.FinishLayout());
    uint32_t* record =
        engine.FindNested(engine.Root(), wire::kPreviewContainer, 1, wire::kPreviewFrameRecord);
    // Here the roles are reversed: the class object writes, and the handle side opens the block
    // and reads.
    auto writer = ImageFrame::Make(engine, record);
    std::vector<uint8_t> px(16 * 16 * 4, 7);
    ASSERT_EQ(writer->Write(px.data(), 16, 16, 4), 0);

    ASSERT_EQ(CommsOpenChannel(wire::kEngineKind), kEngine);
    uint32_t* frame = CommsOpenImageFrame(
        kEngine, CommsFindRecordIn(kEngine, wire::kPreviewContainer, 1, wire::kPreviewFrameRecord));
    ASSERT_NE(frame, nullptr);
    const uint8_t* got = nullptr;
    uint32_t w = 0, h = 0, bpp = 0;
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp), 0);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp), 3);
    EXPECT_EQ(CommsWriteImageFrame(frame, px.data(), 1, 1, 4), 259);  // the opening side
    // Nor is it handed the pixels to fill: its map is read-only, a write would fault.
    uint8_t* place = reinterpret_cast<uint8_t*>(&w);
    uint32_t capacity = 99;
    EXPECT_EQ(CommsImageFrameBuffer(frame, &place, &capacity), 259);
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(capacity, 0u);
    // The peer claims 65536 x 65536.
    record[3] = 65536;
    record[4] = 65536;
    record[2] += 1;
    got = nullptr;
    // Refused with 258, and got stays null, so no pointer to out-of-range pixels is handed out.
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp), 258);
    EXPECT_EQ(got, nullptr);
    // Destroying the writer publishes width 0, which the reader takes as a new frame.
    writer.reset();
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp), 0);
    EXPECT_EQ(w, 0u);
    // Closing the creator loses the channel. Afterwards both read and close of the frame handle
    // answer 2.
    engine.Close();
    EXPECT_EQ(CommsReadImageFrame(frame, &got, &w, &h, &bpp), 2);  // channel lost: handle gone
    EXPECT_EQ(CommsCloseImageFrame(frame), 2);
}

TEST_F(Comms, RingsAndListsThroughHandles) {
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    COrvantaInterprocessComms host;
    ASSERT_TRUE(host.Open());
    // The class-based opener reads the ring that the handle side writes.
    auto reader = host.MakeRing(host.FindRecord(wire::kEngineEffectRing));
    ASSERT_NE(reader, nullptr);

    uint32_t* ring = CommsOpenRing(kEngine, CommsFindRecord(kEngine, wire::kEngineEffectRing));
    ASSERT_NE(ring, nullptr);
    // Opening the same ring record again returns the same handle, and a non-ring record yields
    // none.
    EXPECT_EQ(CommsOpenRing(kEngine, CommsFindRecord(kEngine, wire::kEngineEffectRing)), ring);
    EXPECT_EQ(CommsOpenRing(kEngine, CommsFindRecord(kEngine, wire::kEngineRootIntRecord)),
              nullptr);  // not a ring
    // Word a is 1 and word b is 5, followed by a 3-byte body "abc".
    EXPECT_EQ(CommsWriteMessage(ring, 1, 5, 0, 3, "abc"), 0);
    uint32_t a, b, c, n;
    EXPECT_EQ(CommsReadMessage(ring, &a, &b, &c, &n, nullptr, false),
              1);  // the writer does not read
    EXPECT_EQ(CommsReadMessage(ring, nullptr, &b, &c, &n, nullptr, false), 1);
    EXPECT_EQ(CommsWriteMessage(nullptr, 1, 0, 0, 0, nullptr), 1);
    // ring+1 is not a ring handle, so the write answers 4, unlike 1 for a null pointer.
    EXPECT_EQ(CommsWriteMessage(ring + 1, 1, 0, 0, 0, nullptr), 4);
    // The zeroed 8-byte buffer ends the 3 bytes read with a terminator for the string check. n
    // goes in as the capacity and comes back as the body length.
    char body[8] = {};
    void* place = body;
    n = sizeof body;
    ASSERT_EQ(reader->Read(a, b, c, n, &place, false), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(body, "abc");

    uint32_t* list =
        CommsOpenRecordList(kEngine, CommsFindRecord(kEngine, wire::kEngineEffectListRecord));
    ASSERT_NE(list, nullptr);
    // An item is built as a container with a null parent, then an int child is added under it.
    // Appending then makes it visible in the list at the returned index.
    RecordNode* item =
        CommsNewListItem(list, nullptr, wire::kEffectItemContainer, kContainerType, nullptr, 0);
    ASSERT_NE(item, nullptr);
    int32_t one = 1;
    ASSERT_NE(CommsNewListItem(list, item, wire::kEffectItemIdRecord, kTypeInt, &one, 4), nullptr);
    uint32_t index = 99;
    EXPECT_EQ(CommsAppendListItem(list, item, &index), 0);
    EXPECT_EQ(index, 0u);
    uint32_t count = 0;
    EXPECT_EQ(CommsRecordListCount(list, &count), 0);
    EXPECT_EQ(count, 1u);
    // A null count pointer answers 1, and a pointer that is not a list handle answers 2.
    EXPECT_EQ(CommsRecordListCount(list, nullptr), 1);
    EXPECT_EQ(CommsRecordListCount(list + 1, &count), 2);
    uint32_t* first = CommsRecordListItem(list, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 1296u);
    // Index 1 is past the single appended item.
    EXPECT_EQ(CommsRecordListItem(list, 1), nullptr);

    // Destroying everything: the writer's counter and the list's count go back to 0.
    CommsDestroyAll();
    EXPECT_EQ(CommsFindRecord(kEngine, wire::kEngineEffectRing)[3], 0u);
    EXPECT_EQ(CommsFindRecord(kEngine, wire::kEngineEffectListRecord)[2], 0u);
    // The ring and list handles are dropped with everything else. The channel keeps status 0
    // because its creation still references it.
    EXPECT_EQ(CommsWriteMessage(ring, 1, 0, 0, 0, nullptr), 4);
    EXPECT_EQ(CommsRecordListCount(list, &count), 2);
    EXPECT_EQ(CommsChannelStatus(kEngine), 0);  // still referenced by its creation: kept
}

TEST_F(Comms, DestroyAllDeletesUnreferencedChannels) {
    ASSERT_EQ(CommsCreateChannel(wire::kEngineKind), kEngine);
    ASSERT_TRUE(CommsFinishLayout(kEngine));
    CommsReleaseOpenedChannel(kEngine);  // wrong side: nothing dropped
    CommsDestroyAll();
    EXPECT_EQ(CommsChannelStatus(kEngine), 0);
    // Releasing the creation reference leaves the channel unreferenced, so the next
    // CommsDestroyAll deletes it and its handle no longer exists.
    CommsReleaseCreatedChannel(kEngine);
    CommsDestroyAll();
    EXPECT_EQ(CommsChannelStatus(kEngine), -1);
    COrvantaInterprocessComms host;
    EXPECT_FALSE(host.Open());  // closed, the name removed
}

}  // namespace
