/*
 * Checks that SwingSpan, fed one frame position per Note call, reports a swing only once the
 * positions turn back, and then gives the lowest and highest frame of the swing and how many turns
 * it made. Helpers build the position sequences: straight runs, joined runs and a sine-shaped
 * scratch. Each case is fed to a fresh SwingSpan, and lo, hi and turns are compared only when a
 * swing is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playback/SwingSpan.h"

namespace {

// Every frame from `from` to `to` inclusive, counting up or down, so Moves(200, 100) gives 101
// positions.
std::vector<uint32_t> Moves(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    if (from <= to)
        for (uint32_t f = from; f <= to; ++f) out.push_back(f);
    else
        for (uint32_t f = from; f >= to; --f) out.push_back(f);
    return out;
}

// Concatenates the runs in order, so a later run can jump back and start a turn or a loop.
std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A scratch of +-15 frames around 300 at 60 looks a second, one cycle a second.
std::vector<uint32_t> Scratch(double cycles) {
    // There are cycles * 60 ticks. Scratch(0.5) gives 30 ticks: 300 rising to 315 at tick 15 and
    // falling back, which is one turn with lo 300 and hi 315. Scratch(1.5) reaches 315, 285 and
    // 315 again, which is three turns.
    std::vector<uint32_t> out;
    for (int tick = 0; tick < cycles * 60; ++tick)
        out.push_back(
            static_cast<uint32_t>(std::lround(300 + 15 * std::sin(2 * M_PI * tick / 60.0))));
    return out;
}

TEST(SwingSpan, OnlyADeckThatTurnsBackSwings) {
    struct Case {
        const char* name;
        std::vector<uint32_t> positions;
        bool swings;
        uint32_t lo, hi;
        int turns;
    } cases[] = {
        {"one way", Moves(1, 200), false, 0, 0, 0},
        {"backward one way", Moves(200, 100), false, 0, 0, 0},
        {"jitter of a few frames", {100, 101, 102, 100, 103, 101, 104, 102, 105}, false, 0, 0, 0},
        {"a turn of four frames", {100, 104, 100}, true, 100, 104, 1},
        {"the first turn of a scratch", Scratch(0.5), true, 300, 315, 1},
        {"scratch", Scratch(1.5), true, 285, 315, 3},
        {"short loop", Join({Moves(100, 130), Moves(100, 130)}), true, 100, 130, 2},
        {"a turn the last moves left behind", Join({Moves(100, 110), Moves(106, 200)}), false, 0, 0,
         0},
        {"a flush forgets", Join({Scratch(1), {0}, Moves(10, 20)}), false, 0, 0, 0},
        {"repeats are not moves",
         Join({Moves(100, 110), std::vector<uint32_t>(200, 110), Moves(106, 100)}), true, 100, 110,
         1},
        {"frames beyond 31 bits", {0x80000000u, 0x80000010u, 0x80000000u}, false, 0, 0, 0},
    };
    // A new SwingSpan for each case, so no turn carries over from the previous case.
    for (const Case& c : cases) {
        SwingSpan swing;
        for (uint32_t f : c.positions) swing.Note(f);
        uint32_t lo = 0, hi = 0;
        int turns = 0;
        EXPECT_EQ(swing.Get(&lo, &hi, &turns), c.swings) << c.name;
        // When no swing is reported, the outputs are not checked.
        if (!c.swings) continue;
        EXPECT_EQ(lo, c.lo) << c.name;
        EXPECT_EQ(hi, c.hi) << c.name;
        EXPECT_EQ(turns, c.turns) << c.name;
    }
}

}  // namespace
