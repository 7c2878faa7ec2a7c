/*
 * Checks NextPowerOfTwo against the global MaxTextureSize, which the fixture resets to -1, its
 * unset value, after each test. Also checks that the capability globals start unset, and that
 * InitGLTextureCaps without a context prints nothing and leaves them so.
 */
#include "platform/GLTextureCaps.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class NextPowerOfTwoTest : public ::testing::Test {
protected:
    void TearDown() override { MaxTextureSize = -1; }
};

TEST_F(NextPowerOfTwoTest, Table) {
    struct Case {
        int limit;
        int n;
        int expected;
    };
    // Inputs of 0 or less give 1, and a known limit caps the result (3000 under 2048 gives 2048).
    // With the limit at -1, anything above 1 << 30 stops at kMaxPowerOfTwo instead of overflowing.
    const Case cases[] = {
        {8192, 0, 1},
        {8192, 1, 1},
        {8192, 2, 2},
        {8192, 3, 4},
        {8192, 640, 1024},
        {8192, 1025, 2048},
        {8192, -7, 1},
        {8192, INT_MIN, 1},
        {2048, 3000, 2048},
        {2048, 2048, 2048},
        {2048, INT_MAX, 2048},
        // The limit unknown: never negative, never overflowing.
        {-1, 3000, 4096},
        {-1, INT_MAX, kMaxPowerOfTwo},
        {-1, (1 << 30) + 1, kMaxPowerOfTwo},
        {-1, 1 << 30, 1 << 30},
        {-1, 0, 1},
    };
    for (const Case& c : cases) {
        MaxTextureSize = c.limit;
        EXPECT_EQ(NextPowerOfTwo(c.n), c.expected) << "limit " << c.limit << ", n " << c.n;
    }
}

TEST(GLTextureCaps, StartUnsetAndInitWithoutContextSetsNothing) {
    EXPECT_FALSE(RectangleTexturesSupported);
    EXPECT_FALSE(YUVTexturesAccepted);
    EXPECT_FALSE(NativeYCbCrSupported);
    EXPECT_EQ(MaxTextureSize, -1);
    testing::internal::CaptureStdout();
    InitGLTextureCaps();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(MaxTextureSize, -1);
}

}  // namespace
