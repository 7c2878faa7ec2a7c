#include "playback/FrameMemoryPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

constexpr size_t kBlock = 4096;

uint8_t* NewBlock(size_t bytes = kBlock) { return new uint8_t[bytes]; }

// Blocks given back are kept only while the cache's frames and the spares fit its frame count,
// and only at the size the pool hands out.
struct GiveCase {
    const char* name;
    int limit, held;
    size_t givenBytes;
    int given;
    int kept;
};

class PoolGive : public ::testing::TestWithParam<GiveCase> {};

TEST_P(PoolGive, KeepsWhatFitsTheCacheAndFreesTheRest) {
    const GiveCase& c = GetParam();
    FrameMemoryPool pool(false);
    pool.SetBlockBytes(kBlock);
    pool.SetHeld(c.limit, c.held);
    for (int i = 0; i < c.given; ++i) pool.Give(NewBlock(c.givenBytes), c.givenBytes);
    EXPECT_EQ(pool.SpareCount(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolGive,
                         ::testing::Values(GiveCase{"FramesComeBack", 4, 4, kBlock, 4, 4},
                                           GiveCase{"NoMoreThanTheCacheHolds", 4, 6, kBlock, 6, 4},
                                           GiveCase{"StillCachedFramesCount", 4, 4, kBlock, 1, 1},
                                           GiveCase{"OtherSizeIsFreed", 4, 4, kBlock * 2, 3, 0},
                                           GiveCase{"NoCacheKeepsNone", 0, 2, kBlock, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameMemoryPool, TakeHandsOutGivenBlocksAndCountsThemAsHeld) {
    FrameMemoryPool pool(false);
    pool.SetBlockBytes(kBlock);
    pool.SetHeld(2, 2);
    uint8_t* a = NewBlock();
    uint8_t* b = NewBlock();
    pool.Give(a, kBlock);
    pool.Give(b, kBlock);
    std::set<uint8_t*> taken{pool.Take(kBlock), pool.Take(kBlock)};
    EXPECT_EQ(taken, (std::set<uint8_t*>{a, b}));
    EXPECT_EQ(pool.Take(kBlock), nullptr);
    for (uint8_t* block : taken) delete[] block;
}

TEST(FrameMemoryPool, AnotherSizeDropsTheSparesAndBecomesTheSize) {
    FrameMemoryPool pool(false);
    pool.SetBlockBytes(kBlock);
    pool.SetHeld(3, 3);
    pool.Give(NewBlock(), kBlock);
    pool.Give(NewBlock(), kBlock);
    EXPECT_EQ(pool.SpareCount(), 2);
    EXPECT_EQ(pool.Take(kBlock * 2), nullptr);
    EXPECT_EQ(pool.SpareCount(), 0);
    EXPECT_EQ(pool.BlockBytes(), kBlock * 2);
    pool.Give(NewBlock(kBlock * 2), kBlock * 2);
    EXPECT_EQ(pool.SpareCount(), 1);
}

TEST(FrameMemoryPool, ACacheThatShrinksOrClearsLetsSparesGo) {
    FrameMemoryPool pool(false);
    pool.SetBlockBytes(kBlock);
    pool.SetHeld(5, 5);
    for (int i = 0; i < 5; ++i) pool.Give(NewBlock(), kBlock);
    EXPECT_EQ(pool.SpareCount(), 5);
    pool.SetHeld(5, 3);
    EXPECT_EQ(pool.SpareCount(), 2);
    pool.SetHeld(1, 0);
    EXPECT_EQ(pool.SpareCount(), 1);
    pool.Clear();
    EXPECT_EQ(pool.SpareCount(), 0);
    EXPECT_EQ(pool.BlockBytes(), 0u);
    EXPECT_EQ(pool.Take(kBlock), nullptr);
}

// The workers bring in what the cache has room for, and no more: spares and the cache's frames
// together stay within its frame count (the deck's budget).
TEST(FrameMemoryPool, PreparesAheadUpToTheCachesRoom) {
    FrameMemoryPool pool;
    pool.SetHeld(6, 2);
    EXPECT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 0);  // no size yet: nothing made
    pool.SetBlockBytes(kBlock);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 4);
    uint8_t* block = pool.Take(kBlock);
    ASSERT_NE(block, nullptr);
    // Prepared memory is written through (zeros).
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[kBlock - 1], 0);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    // The taken block is the cache's now: nothing is made in its place.
    EXPECT_EQ(pool.SpareCount(), 3);
    EXPECT_EQ(pool.PreparedCount(), 4u);
    // The cache let two frames go: the workers make them up.
    pool.SetHeld(6, 1);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 5);
    delete[] block;
}

TEST(FrameMemoryPool, ASizeOfNothingStopsThePreparing) {
    FrameMemoryPool pool;
    pool.SetHeld(3, 0);
    pool.SetBlockBytes(kBlock);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 3);
    pool.SetBlockBytes(0);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 0);
}

}  // namespace
