#include <gtest/gtest.h>

#include "platform/MonitorTable.h"

namespace {

MonitorTable TwoMonitors() {
    // Primary on the right, so the primary index is not simply 0.
    return MonitorTable({{{-1920, 0, 0, 1080}, 60.0}, {{0, 0, 1920, 1200}, 144.0}}, 1);
}

TEST(MonitorTableTest, IntersectionWithAnyMonitor) {
    const MonitorTable table = TwoMonitors();
    const struct {
        int x, y, w, h;
        bool on;
    } cases[] = {
        {100, 100, 400, 300, true},
        {-2000, 100, 100, 100, true},   // reaches into the left monitor
        {-2020, 100, 100, 100, false},  // ends exactly at its left edge
        {1920, 0, 100, 100, false},
        {1919, 1199, 10, 10, true},
        {0, 1200, 100, 100, false},
        {100, 100, 0, 300, false},           // an empty rectangle meets nothing
        {2147483000, 0, 1000, 1000, false},  // no wrap-around
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.IntersectsAny(c.x, c.y, c.w, c.h), c.on) << c.x << "," << c.y;
    EXPECT_FALSE(MonitorTable().IntersectsAny(0, 0, 10, 10));
}

TEST(MonitorTableTest, NearestMonitorOfAPoint) {
    const MonitorTable table = TwoMonitors();
    EXPECT_EQ(table.PrimaryIndex(), 1);
    EXPECT_EQ(table.IndexNearest(-5, 500), 0);
    EXPECT_EQ(table.IndexNearest(0, 500), 1);
    EXPECT_EQ(table.IndexNearest(5000, 100), 1);    // off to the right: nearest
    EXPECT_EQ(table.IndexNearest(-5000, 1150), 0);  // off to the left
    EXPECT_EQ(MonitorTable().IndexNearest(10, 10), 0);
    EXPECT_EQ(MonitorTable({{{0, 0, 10, 10}, 0.0}}, 7).PrimaryIndex(), 0);
}

}  // namespace
