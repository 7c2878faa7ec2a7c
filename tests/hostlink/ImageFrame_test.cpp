// Image frames: capacity, writes in place and by copy, the counter written last, the reader's
// 0/3 answers, the writer's farewell (width 0), and headers no picture of the record can have.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestChannel.h"
#include "hostlink/ImageFrame.h"

using namespace hostlink;

namespace {

// Record id shared by the creator's layout, both frame lookups and Record().
constexpr uint32_t kFrameId = 257;
constexpr uint32_t kEdge = 64;
constexpr uint32_t kRgba = 4;
// 16388 payload words give a capacity of 65532 bytes, the first row of the capacity table below.
constexpr uint32_t kPreviewPayload = 4 * kEdge * kEdge + 4;  // four times the RGBA bytes, in words

// One creator and one opener over the same plain memory, with one frame record.
struct FramePair {
    // The memory holds the payload plus 200 more words for the rest of the block, and o.size tells
    // the channel that whole size in bytes.
    explicit FramePair(uint32_t payloadWords) : memory(payloadWords + 200, 0) {
        TestChannel::Options o;
        o.size = static_cast<uint32_t>(memory.size() * 4);
        o.layout = [payloadWords](TestChannel& c) {
            c.AddRecord(kFrameId, payloadWords, kTypeImage);
            return true;
        };
        creator = std::make_unique<TestChannel>(o);
        opener = std::make_unique<TestChannel>(o);
        const BlockView view(memory.data(), memory.size() * 4, true);
        // If either side fails, writer and reader stay null, which the tests then assert on.
        if (!creator->CreatePlain(view) || !opener->OpenPlain(view)) return;
        // The creator's frame is the writing side and the opener's the reading side: the refusal
        // test gets kNotWriter from the reader's Write and kRefused from the writer's Read.
        writer = ImageFrame::Make(*creator, creator->FindRecord(kFrameId));
        reader = ImageFrame::Make(*opener, opener->FindRecord(kFrameId));
    }
    uint32_t* Record() const { return creator->FindRecord(kFrameId); }
    // Payload word 0 is the counter and words 1 to 3 are width, height and bytes per pixel; the
    // two words before the payload belong to the record itself, and the pixels start after them at
    // Record() + 6.
    uint32_t Word(uint32_t payloadWord) const { return Record()[2 + payloadWord]; }

    std::vector<uint32_t> memory;
    std::unique_ptr<TestChannel> creator, opener;
    std::unique_ptr<ImageFrame> writer, reader;
};

// Multiplying by the odd number 7 visits every byte value once per 256 bytes, so a shifted or
// zero-filled copy fails the memcmp checks.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
    return p;
}

TEST(ImageFrame, CapacityIsFourTimesLengthLessThirtyTwoAndNeverNegative) {
    struct Case {
        uint32_t payloadWords;
        bool made;
        uint32_t capacity;
    };
    // With L = payloadWords + 3, capacity is 4 * L - 32 bytes, held at 0 when negative: 16388
    // gives 4 * 16391 - 32 = 65532 and 1028 gives 4092.
    const Case cases[] = {
        {kPreviewPayload, true, 65532},  // 16 * 64^2 - 4
        {4 * 16 * 16 + 4, true, 4092},
        {5, true, 0},   // L = 8: exactly the header and one word
        {4, true, 0},   // L = 7 would give -4
        {3, false, 0},  // no room for the header
    };
    for (const Case& c : cases) {
        FramePair f(c.payloadWords);
        // The record exists in every case, so a missing writer comes from the frame refusing the
        // size, not from the layout.
        ASSERT_NE(f.creator->FindRecord(kFrameId), nullptr);
        EXPECT_EQ(f.writer != nullptr, c.made) << c.payloadWords;
        if (f.writer) {
            EXPECT_EQ(f.writer->Capacity(), c.capacity) << c.payloadWords;
        }
    }
}

TEST(ImageFrame, WriteThenReadDeliversThePictureOnceAsNew) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.writer && f.reader);
    const std::vector<uint8_t> pixels = Pattern(kEdge * kEdge * kRgba);
    // One write bumps the counter from 0 to 1 and stores the three size words beside it.
    ASSERT_EQ(f.writer->Write(pixels.data(), kEdge, kEdge, kRgba), ImageFrame::kOk);
    EXPECT_EQ(f.Word(0), 1u);  // counter
    EXPECT_EQ(f.Word(1), kEdge);
    EXPECT_EQ(f.Word(2), kEdge);
    EXPECT_EQ(f.Word(3), kRgba);

    const uint8_t* got = nullptr;
    uint32_t w = 0, h = 0, bpp = 0;
    EXPECT_EQ(f.reader->Read(&got, &w, &h, &bpp), ImageFrame::kOk);
    EXPECT_EQ(w, kEdge);
    EXPECT_EQ(h, kEdge);
    EXPECT_EQ(bpp, kRgba);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, pixels.data(), pixels.size()), 0);
    // Nothing new: 3, with the outputs delivered all the same.
    w = 0;
    EXPECT_EQ(f.reader->Read(&got, &w, &h, &bpp), ImageFrame::kUnchanged);
    EXPECT_EQ(w, kEdge);
    // A second write is new again.
    ASSERT_EQ(f.writer->Write(pixels.data(), 2, 2, kRgba), ImageFrame::kOk);
    EXPECT_EQ(f.reader->Read(&got, &w, &h, &bpp), ImageFrame::kOk);
    EXPECT_EQ(w, 2u);
}

TEST(ImageFrame, PictureOverTheCapacityChangesNothing) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.writer);
    const std::vector<uint8_t> first = Pattern(kEdge * kEdge * kRgba);
    ASSERT_EQ(f.writer->Write(first.data(), kEdge, kEdge, kRgba), ImageFrame::kOk);
    // A copy of the whole block, so that any stray change to counter, size or pixels shows in the
    // comparison at the end.
    const std::vector<uint32_t> before = f.memory;

    const uint32_t capacity = f.writer->Capacity();
    const std::vector<uint8_t> big(capacity + 1, 0xEE);
    EXPECT_EQ(f.writer->Write(big.data(), capacity + 1, 1, 1), ImageFrame::kTooLarge);
    // Sizes whose 32-bit product wraps to something small.
    EXPECT_EQ(f.writer->Write(big.data(), 65536, 65536, 4), ImageFrame::kTooLarge);
    EXPECT_EQ(f.writer->Write(big.data(), 0x80000001u, 2, 1), ImageFrame::kTooLarge);
    // SetSize returns nothing, so its refusal shows only in the unchanged memory.
    f.writer->SetSize(capacity + 1, 1, 1);
    f.writer->SetSize(65536, 65536, 4);
    EXPECT_EQ(f.memory, before);  // counter, size and pixels unchanged
}

TEST(ImageFrame, FillInPlaceThenSetSizePublishes) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.writer && f.reader);
    uint8_t* place = nullptr;
    // Buffer returns the capacity and points at the pixel area directly after the four header
    // words of the payload.
    ASSERT_EQ(f.writer->Buffer(&place), 65532u);
    ASSERT_EQ(place, reinterpret_cast<uint8_t*>(f.Record() + 6));
    const std::vector<uint8_t> pixels = Pattern(8 * 8 * kRgba);
    std::memcpy(place, pixels.data(), pixels.size());
    EXPECT_EQ(f.Word(0), 0u);  // nothing published yet
    // Only SetSize moves the counter, so a reader can never see pixels that are still being filled
    // in.
    f.writer->SetSize(8, 8, kRgba);
    EXPECT_EQ(f.Word(0), 1u);

    const uint8_t* got = nullptr;
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_EQ(f.reader->Read(&got, &w, &h, &bpp), ImageFrame::kOk);
    EXPECT_EQ(w * h * bpp, pixels.size());
    EXPECT_EQ(std::memcmp(got, pixels.data(), pixels.size()), 0);
}

TEST(ImageFrame, SidesAndMissingOutputsAreRefused) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.writer && f.reader);
    const uint8_t px[4] = {1, 2, 3, 4};
    const uint8_t* got = nullptr;
    uint32_t w = 0, h = 0, bpp = 0;
    EXPECT_EQ(f.reader->Write(px, 1, 1, 4), ImageFrame::kNotWriter);
    // A null pixel pointer gets the same answer as a write from the wrong side.
    EXPECT_EQ(f.writer->Write(nullptr, 1, 1, 4), ImageFrame::kNotWriter);
    EXPECT_EQ(f.writer->Read(&got, &w, &h, &bpp), ImageFrame::kRefused);
    EXPECT_EQ(f.reader->Read(nullptr, &w, &h, &bpp), ImageFrame::kRefused);
    EXPECT_EQ(f.reader->Read(&got, &w, nullptr, &bpp), ImageFrame::kRefused);
    f.reader->SetSize(1, 1, 4);  // the opening side changes nothing
    EXPECT_EQ(f.Word(0), 0u);
    // Only a type-266 record inside the tree makes a frame.
    EXPECT_EQ(ImageFrame::Make(*f.creator, f.creator->Root()), nullptr);
    EXPECT_EQ(ImageFrame::Make(*f.creator, nullptr), nullptr);
}

TEST(ImageFrame, DestroyingTheWriterShowsWidthZeroToTheReader) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.writer && f.reader);
    const std::vector<uint8_t> pixels = Pattern(16 * 16 * kRgba);
    ASSERT_EQ(f.writer->Write(pixels.data(), 16, 16, kRgba), ImageFrame::kOk);
    f.writer.reset();
    const uint8_t* got = nullptr;
    uint32_t w = 99, h = 0, bpp = 0;
    // The return value is not checked; what matters is that the width output reads 0 once the
    // writer is gone.
    f.reader->Read(&got, &w, &h, &bpp);
    EXPECT_EQ(w, 0u);
    f.reader.reset();  // a reader leaves the record as it is
    // The height still holds 16 after both sides are destroyed.
    EXPECT_EQ(f.Word(2), 16u);
}

TEST(ImageFrame, HeaderClaimingMoreThanTheCapacityIsRefusedByTheReader) {
    FramePair f(kPreviewPayload);
    ASSERT_TRUE(f.reader);
    struct Case {
        uint32_t w, h, bpp;
    };
    // Every product exceeds the 65532-byte capacity or wraps past it: 65533 is capacity + 1, and
    // three times 0xFFFFFFFF multiplies to 0xFFFFFFFF in 32 bits.
    const Case cases[] = {{65536, 65536, 4},
                          {65536, 65536, 1},
                          {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                          {65533, 1, 1},
                          {1, 1, 65533}};
    for (const Case& c : cases) {
        uint32_t* r = f.Record();
        // Bumping the counter makes the forged header look like a new frame, so the size check
        // runs and not the unchanged path.
        r[2] += 1;
        r[3] = c.w;
        r[4] = c.h;
        r[5] = c.bpp;
        const uint8_t* got = nullptr;
        uint32_t w = 7, h = 7, bpp = 7;
        EXPECT_EQ(f.reader->Read(&got, &w, &h, &bpp), ImageFrame::kTooLarge) << c.w << "x" << c.h;
        // A refused read leaves every output as it was.
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(w, 7u);
    }
}

}  // namespace
