#pragma once
// Makes double clicks out of button presses, as the window system of the original platform did:
// a second press of the same button within 500 ms and a few pixels of the first is a double
// click; the press after a double click starts a new pair.
// Threads: main thread only (the window's input callbacks).

#include <cstdint>

class DoubleClickDetector {
public:
    static constexpr int64_t kDoubleClickMs = 500;
    // Largest distance, per axis, between the two presses of a double click.
    static constexpr int kSlopPixels = 4;

    enum class Press { Single, Double };

    // A press of `button` at client (x, y) at `timeMs` on a monotonic millisecond clock.
    Press OnPress(int button, int x, int y, int64_t timeMs);

private:
    bool armed_ = false;  // the last press may be the first of a pair
    int button_ = -1;
    int x_ = 0, y_ = 0;
    int64_t time_ = 0;
};
