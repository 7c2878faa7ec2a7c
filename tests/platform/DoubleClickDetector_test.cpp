/*
 * Feeds DoubleClickDetector::OnPress tables of presses, each with button, position, time and the
 * expected answer. The cases fix the window as inclusive: a second press 500 after the first is
 * Double, and at 501 it is Single. A move of 5 in x or a change of button is refused. A Double
 * ends the pair, so the next press counts as a first one again.
 */
#include <gtest/gtest.h>

#include "platform/DoubleClickDetector.h"

namespace {

using Press = DoubleClickDetector::Press;

struct Click {
    int button, x, y;
    int64_t time;
    Press expected;
};

TEST(DoubleClickDetectorTest, PairsOfPresses) {
    const struct {
        const char* name;
        std::vector<Click> clicks;
    } cases[] = {
        {"quick pair", {{0, 10, 10, 1000, Press::Single}, {0, 11, 12, 1300, Press::Double}}},
        {"at the time limit", {{0, 10, 10, 1000, Press::Single}, {0, 10, 10, 1500, Press::Double}}},
        {"too slow", {{0, 10, 10, 1000, Press::Single}, {0, 10, 10, 1501, Press::Single}}},
        {"moved too far", {{0, 10, 10, 1000, Press::Single}, {0, 15, 10, 1100, Press::Single}}},
        {"other button", {{0, 10, 10, 1000, Press::Single}, {2, 10, 10, 1100, Press::Single}}},
        {"third press starts again",
         {{0, 10, 10, 1000, Press::Single},
          {0, 10, 10, 1100, Press::Double},
          {0, 10, 10, 1200, Press::Single},
          {0, 10, 10, 1300, Press::Double}}},
        {"slow then quick",
         {{2, 0, 0, 0, Press::Single},
          {2, 0, 0, 900, Press::Single},
          {2, 0, 0, 1000, Press::Double}}},
    };
    for (const auto& c : cases) {
        // A new detector for each case, so no press from an earlier case can pair with this case's
        // first press.
        DoubleClickDetector detector;
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            const Click& k = c.clicks[i];
            EXPECT_EQ(detector.OnPress(k.button, k.x, k.y, k.time), k.expected)
                << c.name << ", press " << i;
        }
    }
}

}  // namespace
