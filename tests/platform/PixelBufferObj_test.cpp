/*
 * Unit tests for the frame buffer item and its pixel buffer. They check the constructor defaults
 * and what Invalidate and Reset clear. They check how EnsureCapacity reuses, grows or gives back
 * the allocation, and how a bits-per-pixel count picks a format code. The last test checks that
 * memory the buffer does not own is left alone when the buffer is destroyed.
 */
#include "platform/PixelBufferObj.h"

#include <gtest/gtest.h>

namespace {

// Invalidate must zero the frame number and clear the in-use flag even while the caller holds the
// item's lock.
TEST(CBItem, InvalidateEmptiesTheItem) {
    CBItem item;
    EXPECT_EQ(item.frameNumber, 0u);
    EXPECT_FALSE(item.inUse);
    item.frameNumber = 17;
    item.inUse = true;
    item.itemLock.Lock();  // recursive: Invalidate may run while the holder has it
    item.Invalidate();
    item.itemLock.Unlock();
    EXPECT_EQ(item.frameNumber, 0u);
    EXPECT_FALSE(item.inUse);
}

// Reset must put every frame description field back to its constructor default but keep the same
// data block, so a pooled buffer can be refilled without a new allocation.
TEST(PixelBufferObj, ResetKeepsTheAllocation) {
    PixelBufferObj buf;
    EXPECT_EQ(buf.formatCode, PixelBufferObj::kFormatBGRA);
    EXPECT_EQ(buf.typeCode, PixelBufferObj::kTypeByte);
    EXPECT_TRUE(buf.topDown);
    ASSERT_TRUE(buf.EnsureCapacity(64));
    uint8_t* data = buf.data;
    buf.frameNumber = 3;
    buf.inUse = true;
    buf.width = 4;
    buf.height = 4;
    buf.rowBytes = 16;
    buf.padded = true;
    buf.usedWidth = 0.5;
    buf.usedHeight = 0.25;
    buf.formatCode = PixelBufferObj::kFormatUYVY;
    buf.typeCode = PixelBufferObj::kType8888;
    buf.topDown = false;
    buf.Reset();
    EXPECT_EQ(buf.frameNumber, 0u);
    EXPECT_FALSE(buf.inUse);
    EXPECT_EQ(buf.width, 0);
    EXPECT_EQ(buf.height, 0);
    EXPECT_EQ(buf.rowBytes, 0);
    EXPECT_FALSE(buf.padded);
    EXPECT_EQ(buf.usedWidth, 1.0);
    EXPECT_EQ(buf.usedHeight, 1.0);
    EXPECT_EQ(buf.formatCode, PixelBufferObj::kFormatBGRA);
    EXPECT_EQ(buf.typeCode, PixelBufferObj::kTypeByte);
    EXPECT_TRUE(buf.topDown);
    EXPECT_EQ(buf.data, data);
    EXPECT_EQ(buf.GetData(), data);
    // The capacity is compared with at least 64, since EnsureCapacity may hand out more than
    // asked.
    EXPECT_GE(buf.dataCapacity, 64u);
    // A smaller request reuses, a larger one grows.
    EXPECT_TRUE(buf.EnsureCapacity(32));
    EXPECT_EQ(buf.data, data);
    EXPECT_TRUE(buf.EnsureCapacity(4096));
    EXPECT_GE(buf.dataCapacity, 4096u);
}

// A buffer that held a huge picture and is refilled with a small one gives its memory back;
// one a little larger than asked is kept.
TEST(PixelBufferObj, AFarLargerAllocationIsGivenBackWhenRefilledSmall) {
    PixelBufferObj buf;
    // The huge request is 8192 * 8192 * 4 = 268435456 bytes; the next, 128 * 96 * 4 = 49152, is
    // thousands of times smaller, so the capacity is expected to drop to exactly 49152.
    const size_t huge = size_t{8192} * 8192 * 4;
    ASSERT_TRUE(buf.EnsureCapacity(huge));
    ASSERT_TRUE(buf.EnsureCapacity(128 * 96 * 4));
    EXPECT_EQ(buf.dataCapacity, 128u * 96u * 4u);
    const uint8_t* small = buf.data;
    EXPECT_TRUE(buf.EnsureCapacity(100 * 96 * 4));
    EXPECT_EQ(buf.data, small) << "within the slack: reused";
    // 40 << 20 is 41943040 bytes and 30 << 20 is 31457280, a ratio of about 1.33.
    ASSERT_TRUE(buf.EnsureCapacity(size_t{40} << 20));
    EXPECT_TRUE(buf.EnsureCapacity(size_t{30} << 20));
    EXPECT_EQ(buf.dataCapacity, size_t{40} << 20) << "less than four times larger: kept";
}

TEST(PixelBufferObj, BitsPerPixelPicksTheFormat) {
    const struct {
        int bits;
        int format;
    } cases[] = {
        {24, PixelBufferObj::kFormatBGR},
        {32, PixelBufferObj::kFormatBGRA},
        {16, PixelBufferObj::kFormatOther},
        {0, PixelBufferObj::kFormatOther},
    };
    for (const auto& c : cases) {
        PixelBufferObj buf;
        // 24 bits gives BGR and 32 gives BGRA; every other count, 0 included, gives kFormatOther.
        buf.SetBitsPerPixel(c.bits);
        EXPECT_EQ(buf.formatCode, c.format) << c.bits;
    }
}

TEST(PixelBufferObj, BorrowedDataIsNotFreed) {
    static uint8_t borrowed[16];
    // The buffer is made on the heap so that delete runs its destructor at a known point, with
    // data pointing into static storage and a capacity of zero.
    auto* buf = new PixelBufferObj;
    buf->data = borrowed;  // capacity 0: not ours
    delete buf;            // ASan would report a bad free here
    SUCCEED();
}

}  // namespace
