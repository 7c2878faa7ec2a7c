// Audio streams: ramps of every sample size and channel count read frame by frame across the
// ring's wrap, steps back of whole frames, the reader's answers (3, 4, 5), format changes,
// writes longer than the ring, and words a hostile writer may leave in the record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AudioStreamPair.h"
#include "ShmPrefix.h"
#include "TestChannel.h"
#include "hostlink/AudioStream.h"
#include "hostlink/CTestInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

using namespace hostlink;
using namespace audio_fixture;

namespace {

// Capacity is 4 × (payload words + 3) − 40 bytes. For example, 300 words give 4 × 303 − 40 = 1172,
// 80000 give 319972, and 12 give 4 × 15 − 40 = 20. At 11 words the ring would have only 16 bytes,
// and at 4 words it would be negative, so both sides must refuse to make a stream.
TEST(AudioStream, CapacityIsFourTimesLengthLessFortyAndSmallRingsAreRefused) {
    struct Case {
        uint32_t payloadWords;
        bool made;
        uint32_t capacity;
    };
    const Case cases[] = {
        {80000, true, 319972},  // the audio kinds' record
        {kPayload, true, kCapacity},
        {12, true, 20},  // L = 15: the smallest ring over 16 bytes
        {11, false, 0},  // 16 bytes: an overrun margin and no room
        {4, false, 0},   // 4 * 7 - 40 would be negative
    };
    for (const Case& c : cases) {
        // The memory always holds payloadWords + 200 words, so the record is laid out even when
        // the stream is refused; that is why Record() must be non-null in every case.
        StreamPair s(c.payloadWords);
        ASSERT_NE(s.Record(), nullptr);
        EXPECT_EQ(s.writer != nullptr, c.made) << c.payloadWords;
        EXPECT_EQ(s.reader != nullptr, c.made) << c.payloadWords;
        if (s.writer) {
            EXPECT_EQ(s.writer->Capacity(), c.capacity) << c.payloadWords;
        }
    }
}

// Every sample size with 1, 2 and 6 channels: chunks of odd sizes go round the ring several
// times; the reader's frames continue the ramp without a gap, a repeat or a shifted byte, and
// a step back of n frames lands exactly n frames behind the writer.
TEST(AudioStream, RampsReadAcrossWrapsContinueFrameByFrame) {
    // Chunk sizes are used in turn, so writes and reads end at many different ring positions and
    // cross the wrap at different places.
    const uint32_t chunks[] = {7, 1, 13, 5, 29, 2, 11};
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits x " << channels << " channels");
            const Ramp ramp{bits, channels};
            const uint32_t fb = ramp.FrameBytes();
            StreamPair s;
            ASSERT_TRUE(s.writer && s.reader);
            ASSERT_EQ(s.writer->SetFormat(48000, bits, channels, 0), AudioStream::kOk);
            uint32_t rate, b, c;
            ASSERT_EQ(s.reader->GetFormat(&rate, &b, &c, nullptr), AudioStream::kOk);
            // It starts at 99 so the test sees StartRead write the placement; with a step back of
            // 0 it must be 0.
            uint32_t placed = 99;
            ASSERT_EQ(s.reader->StartRead(&placed, 0),
                      AudioStream::kOk);  // latency 0: at the writer
            EXPECT_EQ(placed, 0u);

            uint64_t written = 0, read = 0;
            std::vector<uint8_t> buffer;
            // Rounds run until the bytes written reach five capacities, so each sample size and
            // channel count goes round the 1172-byte ring at least five times.
            for (int round = 0; written * fb < 5ull * kCapacity; ++round) {
                const uint32_t n = chunks[round % 7];
                ASSERT_EQ(s.writer->Write(ramp.Frames(written, n).data(), n), AudioStream::kOk);
                written += n;
                uint32_t available = 0;
                ASSERT_EQ(s.reader->Available(&available), AudioStream::kOk);
                // Each round reads all that is available, so what is available is exactly the
                // frames written since the last read.
                ASSERT_EQ(available, written - read);
                const uint32_t want = available + 3;  // asks for more: the tail is zeros
                // The buffer is filled with 0xEE so the zero check below proves Read cleared the
                // frames it could not give, rather than finding them already zero.
                buffer.assign(uint64_t{want} * fb, 0xEE);
                uint32_t got = 0;
                ASSERT_EQ(s.reader->Read(buffer.data(), &got, want), AudioStream::kOk);
                ASSERT_EQ(got, available);
                const std::vector<uint8_t> expected = ramp.Frames(read, got);
                ASSERT_EQ(std::memcmp(buffer.data(), expected.data(), expected.size()), 0)
                    << "from frame " << read;
                for (uint64_t i = expected.size(); i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], 0) << i;
                read += got;
                uint32_t none = 0;
                // Right after a full read the reader stands at the writer, so asking for one more
                // frame gives kNothingNew.
                EXPECT_EQ(s.reader->Read(buffer.data(), &none, 1), AudioStream::kNothingNew);
            }
            // Payload word 1 is the writer's running byte count; here it stays far below 2^32, so
            // the cast loses nothing.
            EXPECT_EQ(s.Word(1), static_cast<uint32_t>(written * fb));  // the counter counts bytes
            EXPECT_EQ(s.GuardValue(), kGuard);

            // A step back of 4 frames gives the writer's last 4 frames, aligned.
            ASSERT_EQ(s.reader->StartRead(&placed, 4), AudioStream::kOk);
            // The placement is reported in frames: 4 asked, 4 placed, since the ring holds many
            // more than 4 frames of any size tried.
            EXPECT_EQ(placed, 4u);
            buffer.assign(4 * fb, 0);
            uint32_t got = 0;
            ASSERT_EQ(s.reader->Read(buffer.data(), &got, 4), AudioStream::kOk);
            ASSERT_EQ(got, 4u);
            EXPECT_EQ(buffer, ramp.Frames(written - 4, 4));
        }
    }
}

TEST(AudioStream, StereoSixteenBitWriteMovesTheCounterAndAShortReadIsPaddedWithZeros) {
    // The 80000-word record gives a 319972-byte ring, so 512 frames of 4 bytes never wrap.
    StreamPair s(80000);
    ASSERT_TRUE(s.writer && s.reader);
    ASSERT_EQ(s.writer->SetFormat(44100, 16, 2, 256), AudioStream::kOk);
    uint32_t rate, bits, channels, latency = 0;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, &latency), AudioStream::kOk);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(latency, 256u);
    uint32_t placed = 0;
    // This steps back 1 frame on a stream that has had nothing written yet.
    ASSERT_EQ(s.reader->StartRead(&placed, 1), AudioStream::kOk);
    // Read everything up to the writer (the one frame placed behind it is zeros).
    std::vector<int16_t> buffer(2 * 1024, 7);
    uint32_t got = 0;
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, 1), AudioStream::kOk);

    const Ramp ramp{16, 2};
    const uint32_t before = s.Word(1);
    // 512 stereo 16-bit frames are 512 × 2 × 2 = 2048 bytes, which is how far the counter must
    // move.
    ASSERT_EQ(s.writer->Write(ramp.Frames(0, 512).data(), 512), AudioStream::kOk);
    EXPECT_EQ(s.Word(1) - before, 2048u);
    // This asks for 1024 frames of the 512 there are; the buffer holds 2048 samples, so from
    // sample 1024 on, the frames not given must be zero instead of the 7 they started as.
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, 1024), AudioStream::kOk);
    EXPECT_EQ(got, 512u);
    EXPECT_EQ(std::memcmp(buffer.data(), ramp.Frames(0, 512).data(), 2048), 0);
    for (size_t i = 1024; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST(AudioStream, FormatChangeAnswersFiveUntilTakenAgainAndBadFormatsChangeNothing) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    ASSERT_EQ(s.writer->SetFormat(44100, 16, 2, 4), AudioStream::kOk);
    uint32_t rate, bits, channels;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    const Ramp ramp{16, 2};
    ASSERT_EQ(s.writer->Write(ramp.Frames(0, 10).data(), 10), AudioStream::kOk);

    // Refused formats leave every word as it was.
    const struct {
        uint32_t rate, bits, channels;
    } bad[] = {{44100, 12, 2}, {0, 16, 2}, {44100, 0, 2}, {44100, 16, 0}, {44100, 32, 0x40000000}};
    for (const auto& b : bad) {
        // Latency 9 is passed each time, so an unchanged latency word of 4 proves the latency was
        // not written either.
        EXPECT_EQ(s.writer->SetFormat(b.rate, b.bits, b.channels, 9), AudioStream::kRefused)
            << b.bits;
        // Payload words 2 to 5 hold rate, bits, channels and latency; they must stay as the
        // accepted format set them.
        EXPECT_EQ(s.Word(2), 44100u);
        EXPECT_EQ(s.Word(3), 16u);
        EXPECT_EQ(s.Word(4), 2u);
        EXPECT_EQ(s.Word(5), 4u);
    }

    ASSERT_EQ(s.writer->SetFormat(48000, 16, 2, 4), AudioStream::kOk);
    ASSERT_EQ(s.writer->Write(ramp.Frames(10, 10).data(), 10), AudioStream::kOk);
    std::vector<uint8_t> buffer(64 * 4);
    uint32_t got = 0, available = 0;
    // After the writer's new rate, the reader answers kFormatChanged until it takes the format
    // again with GetFormat; neither a further write nor a Read clears it.
    EXPECT_EQ(s.reader->Available(&available), AudioStream::kFormatChanged);
    ASSERT_EQ(s.writer->Write(ramp.Frames(20, 1).data(), 1), AudioStream::kOk);
    // The writer has written 21 frames, and this Read asks for 4 with latency 4, so the reader is
    // placed (4 + 4) × 2 = 16 frames back, at frame 5.
    EXPECT_EQ(s.reader->Read(buffer.data(), &got, 4), AudioStream::kFormatChanged);
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    EXPECT_EQ(rate, 48000u);
    // Frames 21 to 23 come after the reader's place; the Read of 16 below ends at frame 20.
    ASSERT_EQ(s.writer->Write(ramp.Frames(21, 3).data(), 3), AudioStream::kOk);
    // Placed (4 + 4) x 2 whole frames behind frame 21: the reader's frames are the ramp's.
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, 16), AudioStream::kOk);
    ASSERT_EQ(got, 16u);
    EXPECT_EQ(std::memcmp(buffer.data(), ramp.Frames(5, 16).data(), 16 * 4), 0);
}

// Before its first GetFormat the reader's format is unset: the step back is taken in the
// block's frames, so after GetFormat the frames of 6 bytes are still aligned.
TEST(AudioStream, ResyncBeforeTheFirstGetFormatStepsBackInTheBlocksFrames) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    const Ramp ramp{24, 2};
    ASSERT_EQ(s.writer->SetFormat(48000, 24, 2, 5), AudioStream::kOk);
    ASSERT_EQ(s.writer->Write(ramp.Frames(0, 40).data(), 40), AudioStream::kOk);
    std::vector<uint8_t> buffer(64 * 6);
    uint32_t got = 0;
    // With 40 frames of 6 bytes written, latency 5 and 3 frames asked, the reader steps back (5 +
    // 3) × 2 = 16 block frames, to frame 24.
    EXPECT_EQ(s.reader->Read(buffer.data(), &got, 3),
              AudioStream::kFormatChanged);  // (5 + 3) x 2 back
    uint32_t rate, bits, channels;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, 64), AudioStream::kOk);
    // Frames 24 to 39 are all there is, so asking for 64 gives 16.
    ASSERT_EQ(got, 16u);
    EXPECT_EQ(std::memcmp(buffer.data(), ramp.Frames(24, 16).data(), 16 * 6), 0);
}

TEST(AudioStream, AFullRingWrittenIsAnOverrunNotNothingNew) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    ASSERT_EQ(s.writer->SetFormat(48000, 16, 2, 0),
              AudioStream::kOk);  // 4-byte frames: 293 fill the ring
    uint32_t rate, bits, channels;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    uint32_t placed = 0;
    ASSERT_EQ(s.reader->StartRead(&placed, 0), AudioStream::kOk);
    const Ramp ramp{16, 2};
    // 293 frames × 4 bytes = 1172, exactly one ring, so the position wraps to 0, the same value as
    // an empty ring; only the counter, 1172 bytes ahead of the reader, shows the overrun.
    ASSERT_EQ(s.writer->Write(ramp.Frames(0, kCapacity / 4).data(), kCapacity / 4),
              AudioStream::kOk);
    EXPECT_EQ(s.Word(0), 0u);  // back where the reader stands
    uint32_t available = 0;
    // Available must report the overrun instead of nothing new; after it, the next Read finds
    // nothing new because the reader now stands at the writer.
    EXPECT_EQ(s.reader->Available(&available), AudioStream::kOverrun);
    std::vector<uint8_t> buffer(16 * 4);
    uint32_t got = 0;
    EXPECT_EQ(s.reader->Read(buffer.data(), &got, 16),
              AudioStream::kNothingNew);  // placed at the writer
    // The ramp continues from frame 293, and the reader gets exactly these two frames.
    ASSERT_EQ(s.writer->Write(ramp.Frames(293, 2).data(), 2), AudioStream::kOk);
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, 2), AudioStream::kOk);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(std::memcmp(buffer.data(), ramp.Frames(293, 2).data(), 8), 0);
}

TEST(AudioStream, AWriteLongerThanTheRingKeepsItsTailAndStaysInside) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    const Ramp ramp{24, 6};  // 18-byte frames
    ASSERT_EQ(s.writer->SetFormat(48000, 24, 6, 0), AudioStream::kOk);
    uint32_t rate, bits, channels;
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    // Three frames (54 bytes) go first, so the long write starts away from the ring's start.
    ASSERT_EQ(s.writer->Write(ramp.Frames(0, 3).data(), 3), AudioStream::kOk);
    // 5 × 1172 / 18 / 2 = 162 frames in integer steps, which is 2916 bytes.
    const uint32_t frames = 5 * kCapacity / 18 / 2;  // two and a half rings
    ASSERT_EQ(s.writer->Write(ramp.Frames(3, frames).data(), frames), AudioStream::kOk);
    EXPECT_EQ(s.GuardValue(), kGuard);
    // The counter holds every byte written: 165 frames × 18 = 2970, and the position is 2970 mod
    // 1172 = 626.
    EXPECT_EQ(s.Word(1), (3 + frames) * 18);
    EXPECT_EQ(s.Word(0), (3 + frames) * 18 % kCapacity);
    // The largest step back the ring allows reads the newest frames in order.
    uint32_t placed = 0;
    ASSERT_EQ(s.reader->StartRead(&placed, 1000), AudioStream::kOk);
    // The step back of 1000 frames is cut to (1172 − 17) / 18 = 64 frames.
    EXPECT_EQ(placed, (kCapacity - 17) / 18);
    std::vector<uint8_t> buffer(placed * 18);
    uint32_t got = 0;
    ASSERT_EQ(s.reader->Read(buffer.data(), &got, placed), AudioStream::kOk);
    ASSERT_EQ(got, placed);
    // The 64 frames must be frames 101 to 164 in order, even though the write went round the ring
    // twice.
    EXPECT_EQ(buffer, ramp.Frames(3 + frames - placed, placed));
}

TEST(AudioStream, EachSideRefusesTheOthersCalls) {
    StreamPair s;
    ASSERT_TRUE(s.writer && s.reader);
    const uint8_t samples[64] = {};
    uint8_t buffer[64];
    uint32_t out = 0, rate, bits, channels;
    EXPECT_EQ(s.reader->SetFormat(48000, 16, 2, 0), AudioStream::kRefused);  // its map is read-only
    EXPECT_EQ(s.reader->Write(samples, 1), AudioStream::kRefused);
    EXPECT_EQ(s.writer->Write(samples, 1), AudioStream::kRefused);  // no format set yet
    ASSERT_EQ(s.writer->SetFormat(48000, 16, 2, 0), AudioStream::kOk);
    // Zero frames and a null buffer are refused even once a format is set.
    EXPECT_EQ(s.writer->Write(samples, 0), AudioStream::kRefused);
    EXPECT_EQ(s.writer->Write(nullptr, 1), AudioStream::kRefused);
    // The writer's side refuses every reader call.
    EXPECT_EQ(s.writer->StartRead(&out, 1), AudioStream::kRefused);
    EXPECT_EQ(s.writer->Available(&out), AudioStream::kRefused);
    EXPECT_EQ(s.writer->Read(buffer, &out, 1), AudioStream::kRefused);
    // GetFormat and a one-frame write come first, so the refusals below come from the null buffer
    // and the zero count, not from a missing format or an empty ring.
    ASSERT_EQ(s.reader->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
    ASSERT_EQ(s.writer->Write(samples, 1), AudioStream::kOk);
    EXPECT_EQ(s.reader->Read(nullptr, &out, 1), AudioStream::kRefused);
    EXPECT_EQ(s.reader->Read(buffer, &out, 0), AudioStream::kRefused);
}

// The writer keeps the format it set: words a peer writes over it change nothing it writes.
TEST(AudioStream, TheWriterUsesItsOwnFormatNotTheBlocks) {
    StreamPair s;
    ASSERT_TRUE(s.writer);
    ASSERT_EQ(s.writer->SetFormat(48000, 8, 1, 0), AudioStream::kOk);
    // These overwrite the block's bits and channels words after SetFormat, yet one 8-bit mono
    // frame still moves the counter by exactly 1 byte and leaves the guard record after the stream
    // untouched.
    s.Word(3) = 32;
    s.Word(4) = 0x08000000;  // 32 bits x 2^27 channels: 512 MB frames
    const uint8_t one = 1;
    ASSERT_EQ(s.writer->Write(&one, 1), AudioStream::kOk);
    EXPECT_EQ(s.Word(1), 1u);
    EXPECT_EQ(s.GuardValue(), kGuard);
}

// A reader over words a hostile writer chose: every call answers a code, nothing is read or
// written outside the ring (the sanitizer build checks), nothing divides by zero.
TEST(AudioStream, HostileWordsGiveCodesNotCrashes) {
    // Each case sets payload words 0 to 5 as a peer could, and getFormat is the code GetFormat
    // must answer: 0 where the cases' format words are usable, 1 where they are not.
    struct Case {
        const char* what;
        uint32_t position, counter, rate, bits, channels, latency;
        int getFormat;
    };
    const Case cases[] = {
        {"position past the ring", 0xFFFFFFF0u, 100, 48000, 16, 2, 4, 0},
        {"position at the capacity", kCapacity, 100, 48000, 16, 2, 4, 0},
        {"4 bits: frames of 0 bytes", 0, 100, 48000, 4, 1, 4, 1},
        {"12 bits", 0, 100, 48000, 12, 2, 4, 1},
        {"channels x bits wraps 32 bits", 0, 100, 48000, 32, 0x40000000u, 4, 1},
        {"a frame larger than the ring", 0, 100, 48000, 32, 300, 4, 1},
        {"latency wrapping the step back", 8, 100, 48000, 16, 2, 0xFFFFFFFFu, 0},
        {"counter far ahead", 8, 0x80000000u, 48000, 8, 6, 1, 0},
        {"rate 0", 8, 100, 0, 16, 2, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamPair s;
        ASSERT_TRUE(s.reader);
        s.Word(0) = c.position;
        s.Word(1) = c.counter;
        s.Word(2) = c.rate;
        s.Word(3) = c.bits;
        s.Word(4) = c.channels;
        s.Word(5) = c.latency;
        uint32_t rate, bits, channels, latency, out = 0;
        EXPECT_EQ(s.reader->GetFormat(&rate, &bits, &channels, &latency), c.getFormat);
        const int start = s.reader->StartRead(&out, 0);
        EXPECT_TRUE(start == AudioStream::kOk || start == AudioStream::kFormatChanged) << start;
        // Whatever the words, StartRead's placement stays below the ring less 16 bytes, counted in
        // bytes through the accepted frame size, or as its bare value when the format was refused.
        EXPECT_LT(uint64_t{out} * (c.getFormat == 0 ? bits / 8 * channels : 1), kCapacity - 16);
        s.Word(1) += 40;  // the "writer" moves on
        // The buffer is sized as 64 frames of kCapacity bytes, so a 64-frame Read whose frame is
        // no bigger than the ring stays inside it.
        std::vector<uint8_t> buffer(64 * kCapacity);
        for (int k = 0; k < 3; ++k) {
            const int available = s.reader->Available(&out);
            // Available may answer only 0, 4 or 5, and Read only 0, 3, 4 or 5.
            EXPECT_TRUE(available == 0 || available == 4 || available == 5) << available;
            const int read = s.reader->Read(buffer.data(), &out, 64);
            EXPECT_TRUE(read == 0 || read == 3 || read == 4 || read == 5) << read;
            // Each round moves the counter a million bytes, hundreds of rings ahead, so the next
            // calls meet a far-off counter.
            s.Word(1) += 1000000;  // and overruns
        }
        EXPECT_EQ(s.GuardValue(), kGuard);
    }
}

TEST(AudioStream, WritesNeedAnAuthorisedChannel) {
    // This flag is shared with the fake handshake; while it is false the channel is not
    // authorised.
    auto valid = std::make_shared<bool>(false);
    std::vector<uint32_t> memory(kPayload + 200, 0);
    TestChannel::Options o;
    o.size = static_cast<uint32_t>(memory.size() * 4);
    o.authorisation = true;
    o.checkPeer = false;
    o.handshake = [valid](PeerHandshake::Role) { return std::make_unique<FakeHandshake>(valid); };
    o.layout = [](TestChannel& c) {
        c.AddRecord(kStreamId, kPayload, kTypeAudio);
        return true;
    };
    TestChannel creator(o);
    ASSERT_TRUE(creator.CreatePlain(BlockView(memory.data(), memory.size() * 4, true)));
    auto writer = AudioStream::Make(creator, creator.FindRecord(kStreamId));
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->SetFormat(48000, 16, 1, 0), AudioStream::kOk);
    const int16_t samples[4] = {1, 2, 3, 4};
    // Without authorisation the write is refused and payload word 1, the byte counter, stays 0.
    EXPECT_EQ(writer->Write(samples, 4), AudioStream::kNotAuthorised);
    EXPECT_EQ(creator.FindRecord(kStreamId)[3], 0u);
    *valid = true;
    // Poll runs after the handshake turns valid and before the write that must now pass.
    creator.Poll();
    EXPECT_EQ(writer->Write(samples, 4), AudioStream::kOk);
    // 4 mono 16-bit samples are 8 bytes.
    EXPECT_EQ(creator.FindRecord(kStreamId)[3], 8u);
}

class AudioThroughHandles : public ::testing::Test {
protected:
    // Each test uses its own block names and resets the comms handles afterwards, so channels made
    // here do not carry into the next test.
    void SetUp() override { UseOwnShmPrefix(); }
    void TearDown() override { CommsResetForTest(); }
};

TEST_F(AudioThroughHandles, StreamCallsAndTheirCodes) {
    const int handle = CommsCreateChannel(wire::kTestAKind);
    // A channel's handle is 4096 plus its kind.
    ASSERT_EQ(handle, 4096 + wire::kTestAKind);
    uint32_t* record = CommsFindRecord(handle, wire::kTestAudioStreamRecord);
    ASSERT_NE(record, nullptr);
    // Handle 0 opens no stream; with the right handle, the stream's pointer is the record itself.
    EXPECT_EQ(CommsOpenAudioStream(0, record), nullptr);
    uint32_t* stream = CommsOpenAudioStream(handle, record);
    ASSERT_EQ(stream, record);
    EXPECT_EQ(CommsOpenAudioStream(handle, CommsFindRecord(handle, 769)), nullptr);  // not a stream

    // This opens the same block from the other side, where the reader is made.
    CTestInterprocessComms peer(0);
    ASSERT_TRUE(peer.Open());
    auto reader = AudioStream::Make(peer, peer.FindRecord(wire::kTestAudioStreamRecord));
    ASSERT_NE(reader, nullptr);
    // 479972 = 4 × (120000 + 3) − 40, so the test kind's stream record has 120000 payload words.
    EXPECT_EQ(reader->Capacity(), 479972u);

    const Ramp ramp{16, 2};
    uint32_t out = 0, rate, bits, channels, latency;
    // Through the handles, 0 means success and 1 a refusal; 12 bits is refused, as in SetFormat.
    EXPECT_EQ(CommsSetAudioFormat(stream, 44100, 16, 2, 64), 0);
    EXPECT_EQ(CommsSetAudioFormat(stream, 44100, 12, 2, 64), 1);
    EXPECT_EQ(CommsGetAudioFormat(stream, &rate, &bits, &channels, nullptr), 0);
    // GetFormat accepts a null latency pointer but refuses a null bits pointer.
    EXPECT_EQ(CommsGetAudioFormat(stream, &rate, nullptr, &channels, &latency), 1);
    EXPECT_EQ(CommsWriteAudio(stream, ramp.Frames(0, 1).data(), 0), 1);
    EXPECT_EQ(CommsWriteAudio(stream, nullptr, 1), 1);
    // 512 stereo frames go in; the zero-frame and null-buffer writes before this were refused.
    EXPECT_EQ(CommsWriteAudio(stream, ramp.Frames(0, 512).data(), 512), 0);
    EXPECT_EQ(CommsReadAudio(stream, 4, nullptr, &out), 1);
    std::vector<uint8_t> buffer(4 * 4);
    // The writer's handle refuses reads and their setup, so each read call here answers 1.
    EXPECT_EQ(CommsReadAudio(stream, 4, buffer.data(), &out), 1);  // the writer does not read
    EXPECT_EQ(CommsAudioAvailable(stream, nullptr), 1);
    EXPECT_EQ(CommsStartAudioRead(stream, nullptr, 1), 1);

    ASSERT_EQ(reader->GetFormat(&rate, &bits, &channels, &latency), AudioStream::kOk);
    EXPECT_EQ(latency, 64u);
    // The reader steps back 4 of the 512 frames written and gets frames 508 to 511.
    ASSERT_EQ(reader->StartRead(&out, 4), AudioStream::kOk);
    ASSERT_EQ(reader->Read(buffer.data(), &out, 4), AudioStream::kOk);
    EXPECT_EQ(buffer, ramp.Frames(508, 4));

    // Closing answers 0. A pointer that is not an open stream answers 2, null answers 1, and after
    // CommsDestroyAll the once-open stream answers 2 to every call.
    EXPECT_EQ(CommsCloseAudioStream(stream), 0);
    EXPECT_EQ(CommsCloseAudioStream(record + 1), 2);
    EXPECT_EQ(CommsCloseAudioStream(nullptr), 1);
    CommsDestroyAll();
    EXPECT_EQ(CommsWriteAudio(stream, ramp.Frames(0, 1).data(), 1), 2);
    EXPECT_EQ(CommsAudioAvailable(stream, &out), 2);
}

}  // namespace
