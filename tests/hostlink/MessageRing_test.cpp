// Message rings: the cases of the ring format as one table, the partial-drain overrun, counter
// wrap-around, the capacity rule, authorisation and the two-record ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestChannel.h"
#include "hostlink/MessageRing.h"

using namespace hostlink;

namespace {

// Record id used for the single ring in every RingBlock.
constexpr uint32_t kRingId = 82;

// A creator and an opener channel over one piece of memory holding one ring record.
struct RingBlock {
    // The opener has no layout and finds the ring through the tree the creator wrote; only the
    // creator's side makes a writer, and readers come from Reader().
    explicit RingBlock(uint32_t payloadWords = 256) : memory(2048, 0) {
        TestChannel::Options o;
        o.layout = [payloadWords](TestChannel& c) {
            c.AddRecord(kRingId, payloadWords, kTypeRing);
            return true;
        };
        creator = std::make_unique<TestChannel>(o);
        o.layout = nullptr;
        opener = std::make_unique<TestChannel>(o);
        EXPECT_TRUE(creator->CreatePlain(BlockView(memory.data(), memory.size() * 4)));
        EXPECT_TRUE(opener->OpenPlain(BlockView(memory.data(), memory.size() * 4, false)));
        writer = creator->MakeRing(creator->FindRecord(kRingId));
    }
    // Each call makes a new reader, which starts at the writer's current place, so messages
    // written before it are not delivered.
    std::unique_ptr<MessageRing> Reader() { return opener->MakeRing(opener->FindRecord(kRingId)); }
    // Payload word 0 is the write position in bytes within the capacity; word 1 is the running
    // count of bytes ever written, which is not reduced modulo the capacity.
    uint32_t Position() { return creator->FindRecord(kRingId)[2]; }
    uint32_t Counter() { return creator->FindRecord(kRingId)[3]; }

    std::vector<uint32_t> memory;
    std::unique_ptr<TestChannel> creator, opener;
    std::unique_ptr<MessageRing> writer;
};

struct Message {
    uint32_t a = 0, b = 0, c = 0;
    std::string body;
};

// b and c are derived from a so a read can check all three; an explicit length lets a test send a
// length that differs from the body.
int Put(MessageRing& ring, uint32_t a, const std::string& body = {}, uint32_t length = UINT32_MAX) {
    return ring.Write(a, a + 1, a + 2,
                      length == UINT32_MAX ? static_cast<uint32_t>(body.size()) : length,
                      body.data());
}

// Reads into a buffer of `room` bytes (copy mode).
int Get(MessageRing& ring, Message& m, uint32_t room = 512) {
    std::vector<char> buffer(room);
    void* place = buffer.data();
    uint32_t length = room;
    const int status = ring.Read(m.a, m.b, m.c, length, &place, false);
    // A null place after the read means no body was copied, so the body is stored empty.
    m.body.assign(place ? static_cast<char*>(place) : "", place ? length : 0);
    return status;
}

std::string Body(size_t n, char seed) {
    std::string s(n, ' ');
    // The 23-character cycle and the seed make bodies of different seeds or lengths differ byte by
    // byte.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

struct RingCase {
    const char* name;
    std::function<void(RingBlock&, MessageRing& reader)> run;
};

TEST(MessageRing, FormatCases) {
    const std::vector<RingCase> cases = {
        {"empty message moves position and counter by 16",
         [](RingBlock& rb, MessageRing& r) {
             // A 256-word payload makes a record of length 259, and the ring area is 9 less, 250
             // bytes.
             EXPECT_EQ(rb.writer->Capacity(), 250u) << "length 259 - 9";
             ASSERT_EQ(Put(*rb.writer, 1), 0);
             // An empty message is just its 16-byte header, counted in both position and counter.
             EXPECT_EQ(rb.Position(), 16u);
             EXPECT_EQ(rb.Counter(), 16u);
             Message m;
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 1u);
             EXPECT_EQ(m.b, 2u);
             EXPECT_EQ(m.c, 3u);
             EXPECT_EQ(m.body, "");
             EXPECT_EQ(Get(r, m), 1) << "nothing more";
         }},
        {"header straddling the end of the area is read back intact",
         [](RingBlock& rb, MessageRing& r) {
             Message m;
             // 3 messages of 16 + 60 bytes bring the position to 228: the next header wraps.
             for (uint32_t i = 0; i < 3; ++i) {
                 ASSERT_EQ(Put(*rb.writer, i, Body(60, 'a')), 0);
                 ASSERT_EQ(Get(r, m), 0);
             }
             ASSERT_EQ(rb.Position(), 228u);
             ASSERT_EQ(Put(*rb.writer, 77, Body(40, 'k')), 0);
             // 228 + 16 + 40 = 284, which wraps to position 34.
             EXPECT_EQ(rb.Position(), (228u + 56u) % 250u);
             ASSERT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 77u);
             EXPECT_EQ(m.c, 79u);
             EXPECT_EQ(m.body, Body(40, 'k'));
         }},
        {"a body over capacity - 4 is sent as an empty message",
         [](RingBlock& rb, MessageRing& r) {
             // 247 exceeds 250 - 4 = 246, so only the 16-byte header is written: the counter reads
             // 16, not 263.
             ASSERT_EQ(Put(*rb.writer, 9, Body(247, 'x')), 0);
             EXPECT_EQ(rb.Counter(), 16u);
             Message m;
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 9u);
             EXPECT_EQ(m.b, 10u);
             EXPECT_EQ(m.body, "");
         }},
        {"a body longer than capacity - 32 is never delivered",
         [](RingBlock& rb, MessageRing& r) {
             Message m;
             ASSERT_EQ(Put(*rb.writer, 1, Body(100, 'p')), 0);
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.body, Body(100, 'p'));
             // 219 exceeds 250 - 32 = 218; the write still answers 0, but the reader gets 2
             // (overrun) and never the body.
             ASSERT_EQ(Put(*rb.writer, 2, Body(219, 'q')), 0);
             EXPECT_EQ(Get(r, m), 2);
             ASSERT_EQ(Put(*rb.writer, 3), 0);
             EXPECT_EQ(Get(r, m), 0) << "the reader continues with the next one";
             EXPECT_EQ(m.a, 3u);
         }},
        {"short buffer: cut to its size, answer 3, next read at the following message",
         [](RingBlock& rb, MessageRing& r) {
             ASSERT_EQ(Put(*rb.writer, 5, Body(40, 'c')), 0);
             ASSERT_EQ(Put(*rb.writer, 6, "next"), 0);
             Message m;
             // 16 bytes of room take only the first 16 bytes of the 40-byte body; the rest is
             // skipped so the next read starts at message 6.
             EXPECT_EQ(Get(r, m, 16), 3);
             EXPECT_EQ(m.body, Body(16, 'c'));
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 6u);
             EXPECT_EQ(m.body, "next");
         }},
        {"no body place: the body is skipped, answer 3",
         [](RingBlock& rb, MessageRing& r) {
             ASSERT_EQ(Put(*rb.writer, 5, Body(10, 'c')), 0);
             uint32_t a, b, c, length = 0;
             // length is both the room on input and the body length on output; with no place it
             // stays 0.
             EXPECT_EQ(r.Read(a, b, c, length, nullptr, false), 3);
             EXPECT_EQ(a, 5u);
             EXPECT_EQ(length, 0u);
         }},
        {"allocate mode hands over a buffer of the body's length",
         [](RingBlock& rb, MessageRing& r) {
             ASSERT_EQ(Put(*rb.writer, 5, Body(33, 'z')), 0);
             uint32_t a, b, c, length = 0;
             void* body = nullptr;
             ASSERT_EQ(r.Read(a, b, c, length, &body, true), 0);
             ASSERT_NE(body, nullptr);
             EXPECT_EQ(length, 33u);
             EXPECT_EQ(std::string(static_cast<char*>(body), length), Body(33, 'z'));
             // The allocated body is released with std::free.
             std::free(body);
         }},
        {"twenty unread messages: overrun once, then nothing",
         [](RingBlock& rb, MessageRing& r) {
             // 20 empty messages are 320 bytes, more than the 250-byte area, so the reader reports
             // one overrun and then nothing until a new message.
             for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(Put(*rb.writer, i), 0);
             Message m;
             EXPECT_EQ(Get(r, m), 2);
             EXPECT_EQ(Get(r, m), 1);
             ASSERT_EQ(Put(*rb.writer, 100), 0);
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 100u);
         }},
        {"partial drain then overwrite is an overrun, never decoded",
         [](RingBlock& rb, MessageRing& r) {
             Message m;
             ASSERT_EQ(Put(*rb.writer, 99), 0);  // the reader gets in step
             ASSERT_EQ(Get(r, m), 0);
             for (uint32_t i = 0; i < 7; ++i)
                 ASSERT_EQ(Put(*rb.writer, i, "0123456789ab"), 0);  // 28 bytes each
             for (uint32_t i = 0; i < 5; ++i) {
                 ASSERT_EQ(Get(r, m), 0);
                 EXPECT_EQ(m.a, i);
             }
             // 56 bytes unread; 7 more messages make 252 > 234 unread bytes: the oldest unread
             // ones were overwritten. (Taking the counter's value at the last read instead of at
             // the cursor would see only 196 new bytes and decode overwritten bytes.)
             for (uint32_t i = 10; i < 17; ++i) ASSERT_EQ(Put(*rb.writer, i, "0123456789ab"), 0);
             EXPECT_EQ(Get(r, m), 2);
             EXPECT_EQ(Get(r, m), 1);
             ASSERT_EQ(Put(*rb.writer, 50, "x"), 0);
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 50u);
         }},
        {"a reader opened late does not see earlier messages",
         [](RingBlock& rb, MessageRing&) {
             ASSERT_EQ(Put(*rb.writer, 1), 0);
             auto late = rb.Reader();
             ASSERT_TRUE(late);
             Message m;
             EXPECT_EQ(Get(*late, m), 1);
             ASSERT_EQ(Put(*rb.writer, 2), 0);
             EXPECT_EQ(Get(*late, m), 0);
             EXPECT_EQ(m.a, 2u);
         }},
        {"wrong roles answer 1",
         [](RingBlock& rb, MessageRing& r) {
             // The reading side cannot write and the writing side cannot read; both answer 1.
             EXPECT_EQ(Put(r, 1), 1);
             Message m;
             EXPECT_EQ(Get(*rb.writer, m), 1);
         }},
        {"the writer's destruction restarts the counter: the reader resynchronises",
         [](RingBlock& rb, MessageRing& r) {
             ASSERT_EQ(Put(*rb.writer, 1), 0);
             ASSERT_EQ(Put(*rb.writer, 2), 0);
             Message m;
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(Get(r, m), 0);
             rb.writer.reset();
             // Destroying the writer resets the counter to 0; the reader sees the counter go
             // backwards, answers 2 once, and then follows the new writer.
             EXPECT_EQ(rb.Counter(), 0u);
             EXPECT_EQ(Get(r, m), 2);
             rb.writer = rb.creator->MakeRing(rb.creator->FindRecord(kRingId));
             ASSERT_EQ(Put(*rb.writer, 4), 0);
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.a, 4u);
         }},
        {"peek leaves the message in place",
         [](RingBlock& rb, MessageRing& r) {
             ASSERT_EQ(Put(*rb.writer, 8, "peek"), 0);
             uint32_t a, b, c, length = 8;
             char buf[8];
             void* place = buf;
             // Peek reports the message but does not advance, so the Get after it returns the same
             // message and the one after that returns nothing.
             EXPECT_EQ(r.Peek(a, b, c, length, &place, false), 0);
             EXPECT_EQ(a, 8u);
             Message m;
             EXPECT_EQ(Get(r, m), 0);
             EXPECT_EQ(m.body, "peek");
             EXPECT_EQ(Get(r, m), 1);
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh block per case keeps positions, counters and readers from leaking between cases;
        // SCOPED_TRACE names the failing case.
        RingBlock rb;
        ASSERT_TRUE(rb.writer);
        auto reader = rb.Reader();
        ASSERT_TRUE(reader);
        tc.run(rb, *reader);
    }
}

TEST(MessageRing, CapacityFollowsTheLengthWordAndSmallRingsAreRefused) {
    const struct {
        uint32_t payload;
        uint32_t capacity;  // 0: refused
    } cases[] = {{256, 250}, {512, 506}, {1024, 1018}, {251, 245}, {26, 20}, {25, 0}, {1, 0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.payload);
        RingBlock rb(tc.payload);
        if (tc.capacity == 0) {
            EXPECT_FALSE(rb.writer);
            EXPECT_FALSE(rb.Reader());
        } else {
            ASSERT_TRUE(rb.writer);
            EXPECT_EQ(rb.writer->Capacity(), tc.capacity);
        }
    }
}

TEST(MessageRing, CounterWrapsModulo32Bits) {
    RingBlock rb;
    // Set before the reader is made, so the reader starts from this counter; 40 messages of at
    // least 16 bytes each add at least 640 bytes and carry it across 2^32.
    rb.creator->FindRecord(kRingId)[3] = 0xFFFFFFC0u;  // 64 bytes below the wrap
    auto reader = rb.Reader();
    Message m;
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(Put(*rb.writer, i, Body(i % 30, 'w')), 0);
        ASSERT_EQ(Get(*reader, m), 0) << i;
        EXPECT_EQ(m.a, i);
        EXPECT_EQ(m.body, Body(i % 30, 'w'));
    }
    EXPECT_LT(rb.Counter(), 0x1000u) << "the counter wrapped";
}

TEST(MessageRing, CorruptHeaderOrPositionNeverLeavesTheRing) {
    RingBlock rb;
    auto reader = rb.Reader();
    ASSERT_EQ(Put(*rb.writer, 1, "abc"), 0);
    uint32_t* ring = rb.creator->FindRecord(kRingId);
    // A body length the counter does not cover: refused as an overrun, not decoded.
    reinterpret_cast<uint8_t*>(ring + 4)[12] = 100;
    Message m;
    EXPECT_EQ(Get(*reader, m), 2);
    // A write position beyond the capacity is taken modulo the capacity.
    ring[2] = 0xFFFFFFF0u;
    ASSERT_EQ(Put(*rb.writer, 2, "de"), 0);
    EXPECT_LT(rb.Position(), 250u);
}

TEST(MessageRing, WritesWhileNotAuthorisedAnswer5AndChangeNothing) {
    std::vector<uint32_t> memory(1024, 0);
    auto valid = std::make_shared<bool>(true);
    TestChannel::Options o;
    o.authorisation = true;
    // The shared flag lets the test revoke authorisation from outside the channel.
    o.handshake = [valid](PeerHandshake::Role) { return std::make_unique<FakeHandshake>(valid); };
    o.layout = [](TestChannel& c) {
        c.AddRecord(kRingId, 256, kTypeRing);
        return true;
    };
    TestChannel c(o);
    ASSERT_TRUE(c.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    ASSERT_TRUE(c.IsAuthorised());
    auto writer = c.MakeRing(c.FindRecord(kRingId));
    ASSERT_TRUE(writer);
    ASSERT_EQ(Put(*writer, 1), 0);
    uint32_t mirrored = 0;
    // The counter word read from the shadow copy holds 16, the same as after the first message in
    // the block.
    ASSERT_TRUE(c.Shadow()->Read(c.FindRecord(kRingId) + 3, &mirrored, 4));
    EXPECT_EQ(mirrored, 16u) << "ring words go into the shadow copy";
    *valid = false;
    // Poll is where the channel notices that the handshake is no longer valid.
    c.Poll();
    const std::vector<uint32_t> before = memory;
    EXPECT_EQ(Put(*writer, 2, "x"), 5);
    // Answer 5 leaves every word of the block as it was, position and counter included.
    EXPECT_EQ(memory, before);
}

TEST(MessageRing, TwoRecordRingHasNoCounter) {
    std::vector<uint32_t> memory(1024, 0);
    TestChannel::Options o;
    o.layout = [](TestChannel& c) {
        c.AddRecord(1, 1, kTypeU32);
        // A payload of 40 words gives a record of length 43, and this pair's capacity is 43 bytes,
        // not 43 - 9.
        c.AddRecord(2, 40, kTypeRaw);  // length 43: capacity 43 bytes
        return true;
    };
    TestChannel c(o);
    ASSERT_TRUE(c.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    auto writer = c.MakeRingPair(c.FindRecord(1), c.FindRecord(2));
    // The reader is built from word offsets within the view instead of through the channel, and
    // gets no further argument beyond its role.
    auto reader = MessageRing::MakePair(c.View(), c.FindRecord(1) - memory.data(),
                                        c.FindRecord(2) - memory.data(), c.TreeEnd(),
                                        MessageRing::kReader, nullptr);
    ASSERT_TRUE(writer && reader);
    EXPECT_EQ(writer->Capacity(), 43u);
    Message m;
    // Five 21-byte messages are 105 bytes, so the 43-byte area wraps more than once while each
    // message is still read in step.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(Put(*writer, i, "hello"), 0);
        ASSERT_EQ(Get(*reader, m), 0);
        EXPECT_EQ(m.a, i);
        EXPECT_EQ(m.body, "hello");
    }
}

}  // namespace

namespace {

// The writer that the resynchronisation hook moves, and how many more messages it writes there.
MessageRing* g_hookWriter = nullptr;
// Post-decrement: each call writes only while the count was still positive, so 1 gives exactly one
// message.
int g_hookMessages = 0;

// Called by the reader while it synchronises, between its loads of the ring's words.
void WriteAMessageInTheResync() {
    if (g_hookMessages-- > 0) Put(*g_hookWriter, 50, "written between the loads");
}

// A reader that (re)synchronises while the writer finishes whole messages between its loads
// still reads the next message: it never anchors on a counter that lags its read position,
// which would answer "nothing" until the next overrun. A writer that moves during every try
// leaves the place to be taken at the next read.
TEST(MessageRing, MessagesFinishedDuringAResyncDoNotStallTheReader) {
    const struct {
        const char* what;
        int hookMessages;
        bool placedAtOpen;
    } cases[] = {
        {"one message finished between the loads", 1, true},
        {"a message finished during every try", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RingBlock rb;
        ASSERT_TRUE(rb.writer);
        g_hookWriter = rb.writer.get();
        g_hookMessages = c.hookMessages;
        // The hook is set only around the reader's creation so that no other call in the test runs
        // it.
        MessageRing::SetResyncHookForTest(WriteAMessageInTheResync);
        std::unique_ptr<MessageRing> reader = rb.Reader();
        MessageRing::SetResyncHookForTest(nullptr);
        ASSERT_TRUE(reader);
        // The count must have dropped, or the resync path was never taken and the case proves
        // nothing.
        ASSERT_LT(g_hookMessages, c.hookMessages) << "the hook ran";
        Message m;
        if (!c.placedAtOpen) {
            // This first read only takes the place and delivers nothing, not even the messages the
            // hook wrote.
            EXPECT_EQ(Get(*reader, m), MessageRing::kNothing) << "the place is taken now";
        }
        ASSERT_EQ(Put(*rb.writer, 60, "after the resync"), MessageRing::kOk);
        EXPECT_EQ(Get(*reader, m), MessageRing::kOk);
        EXPECT_EQ(m.a, 60u);
        EXPECT_EQ(m.body, "after the resync");
        // The messages written during the synchronisation are never delivered, only the one after
        // it.
        EXPECT_EQ(Get(*reader, m), MessageRing::kNothing);
    }
}

}  // namespace
