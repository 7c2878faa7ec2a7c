/*
 * Checks that HostUnitValue::Read turns a pointer to a double into a value in 0..1. Finite inputs
 * are clamped, and NaN or infinity answers the last finite result, or the constructor's value
 * before there is one. A null pointer at the start also answers the constructor's value, and
 * Last() always echoes what Read just answered. A double reached through a pointer that is only
 * four-byte aligned is read correctly.
 */
#include "effects/HostUnitValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

TEST(HostUnitValue, ClampsAndKeepsTheLastFiniteValue) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        double in, out;
    };
    // In order: in-range values pass unchanged, out-of-range ones clamp, non-finite ones keep
    // whatever the last finite value gave.
    const Step steps[] = {{0.25, 0.25}, {nan, 0.25}, {inf, 0.25}, {-inf, 0.25}, {-1.0, 0.0},
                          {nan, 0.0},   {2.0, 1.0},  {0.0, 0.0},  {1.0, 1.0},   {0.7, 0.7}};
    // Starts at 1.0, but the first step is finite, so from then on the fallback is the last
    // clamped value, for example 0.0 after -1.0.
    HostUnitValue v(1.0);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "in=" << s.in);
        EXPECT_DOUBLE_EQ(v.Read(&s.in), s.out);
        EXPECT_DOUBLE_EQ(v.Last(), s.out);
    }
}

TEST(HostUnitValue, NullPointerAndFirstNonFiniteAnswerTheInitialValue) {
    HostUnitValue v(1.0);
    EXPECT_DOUBLE_EQ(v.Read(nullptr), 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(v.Read(&nan), 1.0);
}

TEST(HostUnitValue, ReadsADoubleAtFourByteAlignment) {
    alignas(8) unsigned char block[16] = {};
    const double x = 0.375;
    // block + 4 is only four-byte aligned, so Read must not need eight-byte alignment.
    std::memcpy(block + 4, &x, sizeof x);
    HostUnitValue v(0.0);
    EXPECT_DOUBLE_EQ(v.Read(reinterpret_cast<const double*>(block + 4)), 0.375);
}

}  // namespace
