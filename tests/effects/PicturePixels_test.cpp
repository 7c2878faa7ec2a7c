#include "support/PicturePixels.h"

#include <gtest/gtest.h>

namespace {

// The buffer position of a picture point: the picture's left column is the buffer's top row,
// its bottom row the buffer's left column.
TEST(PicturePixels, PicturePointsMapAQuarterTurnIntoTheBuffer) {
    struct Case {
        float x, y;
        int column, row;
    };
    const int edge = 4;
    const Case cases[] = {
        {0.125f, 0.125f, 0, 3},                      // bottom left of the picture
        {0.875f, 0.125f, 0, 0},                      // bottom right
        {0.125f, 0.875f, 3, 3},                      // top left
        {0.875f, 0.875f, 3, 0},                      // top right
        {0.375f, 0.625f, 2, 2}, {0.0f, 0.0f, 0, 3},  // edges clamp inside
        {1.0f, 1.0f, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        int column = -1, row = -1;
        tvtest::PicturePixels::BufferPixel(c.x, c.y, edge, &column, &row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

TEST(PicturePixels, AtReadsTheMappedPixel) {
    std::vector<uint8_t> rgba(2 * 2 * 4, 0);
    // Buffer row 1 (the upper one), column 0 holds the picture's bottom-left pixel.
    const size_t i = (1 * 2 + 0) * 4;
    rgba[i] = 200;
    tvtest::PicturePixels p(rgba, 2);
    EXPECT_EQ(p.At(0.25f, 0.25f)[0], 200);
    EXPECT_EQ(p.At(0.75f, 0.25f)[0], 0);
    EXPECT_TRUE(tvtest::PicturePixels({}, 3).Empty());  // a short buffer reads as empty
}

}  // namespace
