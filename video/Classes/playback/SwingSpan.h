#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The frames a deck swings over: the span of its last kMoves positions when it turned back
// within them by kTurnFrames or more (a scratch, a short loop), else none. Play in one
// direction, a frame or two of jitter, and a flush (position 0) give none.
// Threads: Note from any thread; a move never waits (one that finds another note under way is
// dropped: the next move brings the span up to date), a flush (0) waits for that note. Get
// from any thread, lock-free.
// Locks: lock_ guards moves_, count_ and next_.
class SwingSpan {
public:
    static constexpr int kMoves = 64;
    static constexpr uint32_t kTurnFrames = 4;

    // The deck's position moved to frame (a repeat is not a move); 0 forgets every move.
    void Note(uint32_t frame);
    // The span [*lo, *hi] the deck swings over and how often it turned within it (1: the deck
    // has not come back to where it began; 2 or more, counted up to 3: it has seen both ends);
    // false when it does not swing.
    bool Get(uint32_t* lo, uint32_t* hi, int* turns = nullptr) const;
    // The way the deck last moved: 1 forward, -1 backward, 0 not known (no move since a flush).
    int LastDirection() const { return direction_.load(); }

private:
    static uint64_t Pack(uint32_t lo, uint32_t hi, int turns);

    std::mutex lock_;
    uint32_t moves_[kMoves] = {};
    int count_ = 0;
    int next_ = 0;
    std::atomic<int> direction_{0};
    std::atomic<uint64_t> span_{0};  // turns << 62 | lo << 31 | hi; 0: none
};
