// Hand-made corrupt blocks: every one is opened (or refused), searched, read and its rings and
// lists run; none may lead outside the block. Each case also states what a reader gets.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "BlockExercise.h"
#include "ShmPrefix.h"
#include "hostlink/AudioStream.h"
#include "hostlink/ImageFrame.h"

using namespace hostlink;

namespace {

constexpr uint32_t R = kRootIdVideo;
constexpr uint32_t T = kTerminator;

// A tree followed by a published control area.
std::vector<uint32_t> Block(std::vector<uint32_t> tree, size_t extra = 0) {
    const size_t control = tree.size();
    tree.resize(control + kControlWords + extra, 0);
    tree[control + kCtlPeerConnected] = 1;
    return tree;
}

struct CorruptCase {
    const char* name;
    std::vector<uint32_t> words;
    bool opens;
    std::function<void(TestChannel&, std::vector<uint32_t>&)>
        check;  // after OpenPlain, when it opens
};

TEST(CorruptBlock, ReadersStayInsideTheBlock) {
    const std::vector<CorruptCase> cases = {
        {"root length beyond the block", Block({R, 1000, 0, T}), false, nullptr},
        {"root length below a container's 4 words", Block({R, 2, 0, T}), false, nullptr},
        {"root without its terminator", Block({R, 8, 0, 1, 4, 0, kTypeInt, 0}), false, nullptr},
        {"no room for the control area", {R, 4, 0, T, 1, 0, 0}, false, nullptr},
        {"block shorter than the root header", {R, 4}, false, nullptr},
        {"child of length 0 ends the walk",
         Block({R, 12, 0, 5, 0, 0, kTypeInt, 6, 4, 0, kTypeInt, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             EXPECT_EQ(c.FindRecord(5), nullptr);
             EXPECT_EQ(c.FindRecord(6), nullptr);
         }},
        {"child running past its container", Block({R, 9, 0, 5, 60, 0, kTypeInt, 0, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) { EXPECT_EQ(c.FindRecord(5), nullptr); }},
        {"leaf shorter than 3 words", Block({R, 7, 0, 5, 2, kTypeInt, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) { EXPECT_EQ(c.FindRecord(5), nullptr); }},
        {"container of 3 words", Block({R, 7, 0, 256, 3, T, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             EXPECT_EQ(c.FindRecord(256), nullptr);
             EXPECT_EQ(c.FindContainer(c.Root(), 256, T), nullptr);
         }},
        {"child container without its terminator",
         Block({R, 12, 0, 256, 8, 1, 257, 4, 0, kTypeInt, 0, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             EXPECT_EQ(c.FindContainer(c.Root(), 256, 1), nullptr);
             EXPECT_EQ(c.FindNested(c.Root(), 256, 1, 257), nullptr);
             EXPECT_EQ(c.FindRecordAfter(c.FindRecord(256), 257), nullptr);
         }},
        {"child container longer than its parent",
         Block({R, 12, 0, 256, 40, 1, 257, 4, 0, kTypeInt, T, T}), true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             EXPECT_EQ(c.FindContainer(c.Root(), 256, 1), nullptr);
         }},
        {"length word changed by the peer after the find", Block({R, 8, 0, 5, 4, 9, kTypeInt, T}),
         true,
         [](TestChannel& c, std::vector<uint32_t>& w) {
             uint32_t* r = c.FindRecord(5);
             ASSERT_NE(r, nullptr);
             int32_t v = 0;
             EXPECT_EQ(c.GetInt(r, &v), 0);
             EXPECT_EQ(v, 9);
             w[4] = 0x7FFFFFFF;  // now reaching far past the block
             v = 0;
             EXPECT_EQ(c.GetInt(r, &v), kStatusNullRecord);
             EXPECT_EQ(v, 0);
             uint8_t bytes[16];
             uint32_t n = sizeof bytes;
             EXPECT_EQ(c.GetBytes(r, bytes, &n), kStatusNullRecord);
             EXPECT_EQ(c.RecordData(r), nullptr);
             w[4] = 2;  // shorter than a leaf
             EXPECT_EQ(c.GetInt(r, &v), kStatusNullRecord);
         }},
        {"double record with a single payload word", Block({R, 8, 0, 5, 4, 9, kTypeDouble, T}),
         true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             double d = 1;
             EXPECT_EQ(c.GetDouble(c.FindRecord(5), &d), kStatusTooLarge);
             EXPECT_EQ(d, 1);
         }},
        {"ring with a capacity under 20 bytes",
         [] {
             std::vector<uint32_t> t = {R, 0, 0, 82, 28};  // capacity 28 - 9 = 19 bytes
             t.resize(t.size() + 25, 0);
             t.push_back(kTypeRing);
             t.push_back(T);
             t[1] = static_cast<uint32_t>(t.size());
             return Block(t);
         }(),
         true,
         [](TestChannel& c, std::vector<uint32_t>&) {
             EXPECT_EQ(c.MakeRing(c.FindRecord(82)), nullptr);
         }},
        {"ring with a wild position and header",
         [] {
             std::vector<uint32_t> t = {R, 0, 0, 82, 36, 0xFFFFFFFFu, 0x7FFFFFFFu};
             for (int i = 0; i < 31; ++i) t.push_back(0xFFFFFFFFu);
             t.push_back(kTypeRing);
             t.push_back(T);
             t[1] = static_cast<uint32_t>(t.size());
             return Block(t);
         }(),
         true,
         [](TestChannel& c, std::vector<uint32_t>& w) {
             auto ring = c.MakeRing(c.FindRecord(82));
             ASSERT_NE(ring, nullptr);
             EXPECT_EQ(ring->Capacity(), 27u);
             w[6] += 0x100;  // the writer "moves": garbage is now unread
             uint32_t a, b, cc, length = 8;
             uint8_t buffer[8];
             void* place = buffer;
             EXPECT_EQ(ring->Read(a, b, cc, length, &place, false), MessageRing::kOverrun);
         }},
        {"list whose count exceeds its index table",
         [] {
             std::vector<uint32_t> t = {R, 0, 0, 1280, 47, 1000};  // n = (47 - 4) / 20 = 2
             t.resize(t.size() + 43, 0);
             t.push_back(kTypeList);
             t.push_back(T);
             t[1] = static_cast<uint32_t>(t.size());
             return Block(t);
         }(),
         true,
         [](TestChannel& c, std::vector<uint32_t>& w) {
             auto list = c.MakeRecordList(c.FindRecord(1280));
             ASSERT_NE(list, nullptr);
             EXPECT_EQ(list->IndexEntries(), 2u);
             uint32_t count = 7;
             EXPECT_EQ(list->Count(&count), RecordList::kNoRoom);
             EXPECT_EQ(count, 0u);
             EXPECT_EQ(list->Item(0), nullptr);
             w[5] = 1;   // one item ...
             w[6] = 40;  // ... whose index entry lies past the data area (41 words)
             EXPECT_EQ(list->Item(0), nullptr);
             w[6] = 39;          // ... or whose record runs past it: data starts at word 8,
             w[8 + 39 + 1] = 5;  // the item's length word says 5 where 2 words are left
             EXPECT_EQ(list->Item(0), nullptr);
             w[8 + 39 + 1] = 2 + 0;  // and a length below a leaf's 3 words
             EXPECT_EQ(list->Item(0), nullptr);
         }},
        {"frame whose header claims more than its record",
         Block({R, 15, 0, 257, 11, 1, 65536, 65536, 4, 0, 0, 0, 0, kTypeImage, T}), true,
         [](TestChannel& c, std::vector<uint32_t>& w) {
             auto frame = ImageFrame::Make(c, c.FindRecord(257));
             ASSERT_NE(frame, nullptr);
             EXPECT_EQ(frame->Capacity(), 12u);  // 4 * 11 - 32
             const uint8_t* pixels = nullptr;
             uint32_t width = 0, height = 0, bpp = 0;
             EXPECT_EQ(frame->Read(&pixels, &width, &height, &bpp), ImageFrame::kTooLarge);
             EXPECT_EQ(pixels, nullptr);
             w[6] = 3;  // 3 x 1 x 4 = 12 bytes: exactly the capacity
             w[7] = 1;
             EXPECT_EQ(frame->Read(&pixels, &width, &height, &bpp), ImageFrame::kOk);
             EXPECT_EQ(width, 3u);
         }},
        {"audio stream with a wild position, 4-bit samples and a wrapping latency",
         Block({R, 21, 0, 1280, 17, 0xFFFFFFF0u, 5, 48000, 4,          1, 0xFFFFFFFFu,
                0, 0,  0, 0,    0,  0,           0, 0,     kTypeAudio, T}),
         true,
         [](TestChannel& c, std::vector<uint32_t>& w) {
             auto stream = AudioStream::Make(c, c.FindRecord(1280));
             ASSERT_NE(stream, nullptr);
             EXPECT_EQ(stream->Capacity(), 28u);  // 4 * 17 - 40
             uint32_t rate, bits, channels, out = 7;
             EXPECT_EQ(stream->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kRefused);
             uint8_t buffer[64];
             EXPECT_EQ(stream->Read(buffer, &out, 4), AudioStream::kNothingNew);
             w[6] += 2;  // the "writer" moves on
             EXPECT_EQ(stream->Read(buffer, &out, 4), AudioStream::kFormatChanged);
             EXPECT_EQ(stream->StartRead(&out, 0), AudioStream::kFormatChanged);
             EXPECT_EQ(out, 0u);
             w[8] = 16;  // 2-byte frames: 5 fit below 28 - 16
             EXPECT_EQ(stream->GetFormat(&rate, &bits, &channels, nullptr), AudioStream::kOk);
             EXPECT_EQ(stream->StartRead(&out, 0), AudioStream::kOk);
             EXPECT_EQ(out, 5u);
             EXPECT_EQ(stream->Read(buffer, &out, 32), AudioStream::kOk);
             EXPECT_EQ(out, 5u);
         }},
    };
    UseOwnShmPrefix();
    for (auto tc : cases) {
        SCOPED_TRACE(tc.name);
        // The exercise first, on its own copy, with every option; then the stated results.
        for (int options = 0; options < 4; ++options) {
            std::vector<uint32_t> copy = tc.words;
            const auto s =
                block_exercise::Exercise(copy.data(), copy.size() * 4, options & 1, options & 2);
            EXPECT_EQ(s.opened, tc.opens);
        }
        // The same through the handle functions, as the named block of either video kind.
        for (int kind : {3, 4})
            EXPECT_EQ(
                block_exercise::ExerciseThroughHandles(tc.words.data(), tc.words.size() * 4, kind)
                    .opened,
                tc.opens);
        TestChannel::Options o;
        o.containers = {256, 1280};
        TestChannel c(o);
        EXPECT_EQ(c.OpenPlain(BlockView(tc.words.data(), tc.words.size() * 4, false)), tc.opens);
        if (tc.opens && tc.check) tc.check(c, tc.words);
        if (!tc.opens) {
            EXPECT_FALSE(c.IsOpen());
            EXPECT_EQ(c.FindRecord(5), nullptr);
        }
    }
}

TEST(CorruptBlock, ValidBlockIsWalkedWhole) {
    // The exercise reaches every record of a sound block (a check on the exercise itself).
    std::vector<uint32_t> memory(4096, 0);
    TestChannel::Options o = sample::Layout("unused");
    TestChannel c(o);
    ASSERT_TRUE(c.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    std::vector<uint32_t> copy(memory.begin(), memory.begin() + c.RootLength() + kControlWords);
    const auto s = block_exercise::Exercise(copy.data(), copy.size() * 4, true, false);
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.records, 8u);
    EXPECT_EQ(s.rings, 1u);
    EXPECT_EQ(s.lists, 1u);

    // Through the handle functions the same records, rings and lists are reached.
    UseOwnShmPrefix();
    const auto h = block_exercise::ExerciseThroughHandles(copy.data(), copy.size() * 4, 3);
    EXPECT_TRUE(h.opened);
    EXPECT_EQ(h.records, 8u);
    EXPECT_EQ(h.rings, 1u);
    EXPECT_EQ(h.lists, 1u);
}

TEST(CorruptBlock, EngineLayoutCallsStayInsideTheBlock) {
    // Preview sizes come from the host: one that would outgrow the block is refused, and
    // everything laid out, frames filled to their capacity, stays inside it.
    const uint8_t calls[] = {
        0, 1, 0, 12,   0,    12,   0,    0, 0,  // preview 1, 12 x 12: 597 words
        0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,  // preview 2, 65535 x 65535: refused
        0, 3, 0, 30,   0,    30,   0,    0, 0,  // preview 3, 30 x 30: more than is left
        2, 1, 0, 0,    0,    0,    0,    0, 0,  // movie unit 1: 291 words
        1, 0, 0, 0,    0,    0,    0,    0, 0,  // output unit 0: 296 words
        2, 2, 0, 0,    0,    0,    0,    0, 0,  // movie unit 2: more than is left
    };
    EXPECT_EQ(block_exercise::ExerciseEngineLayout(calls, sizeof calls), 3u);
}

}  // namespace
