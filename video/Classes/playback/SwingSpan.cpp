#include "playback/SwingSpan.h"

#include <algorithm>

void SwingSpan::Note(uint32_t frame) {
    if (frame == 0) {
        // A flush is never dropped: the next clip must not inherit the last one's span. The
        // lock is held only for a note's few hundred steps.
        std::lock_guard<std::mutex> hold(lock_);
        count_ = next_ = 0;
        direction_.store(0);
        span_.store(0);
        return;
    }
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    if (count_ > 0) {
        const uint32_t last = moves_[(next_ + kMoves - 1) % kMoves];
        if (last == frame) return;
        direction_.store(frame > last ? 1 : -1);
    }
    moves_[next_] = frame;
    next_ = (next_ + 1) % kMoves;
    count_ = std::min(count_ + 1, kMoves);

    // Oldest first; a turn is a position kTurnFrames beyond some earlier and some later one on
    // the same side (a peak or a valley).
    uint32_t p[kMoves], lowBefore[kMoves], highBefore[kMoves], lowAfter[kMoves], highAfter[kMoves];
    for (int i = 0; i < count_; ++i) p[i] = moves_[(next_ - count_ + i + kMoves) % kMoves];
    for (int i = 0; i < count_; ++i) {
        lowBefore[i] = i == 0 ? p[0] : std::min(lowBefore[i - 1], p[i]);
        highBefore[i] = i == 0 ? p[0] : std::max(highBefore[i - 1], p[i]);
    }
    for (int i = count_ - 1; i >= 0; --i) {
        lowAfter[i] = i == count_ - 1 ? p[i] : std::min(lowAfter[i + 1], p[i]);
        highAfter[i] = i == count_ - 1 ? p[i] : std::max(highAfter[i + 1], p[i]);
    }
    // Turns: the runs of peaks and of valleys, in turn.
    int turns = 0;
    int last = 0;  // 1 peak, -1 valley
    for (int j = 1; j + 1 < count_; ++j) {
        const uint64_t at = p[j];
        const bool peak = at >= uint64_t{lowBefore[j - 1]} + kTurnFrames &&
                          at >= uint64_t{lowAfter[j + 1]} + kTurnFrames;
        const bool valley =
            at + kTurnFrames <= highBefore[j - 1] && at + kTurnFrames <= highAfter[j + 1];
        const int kind = peak ? 1 : valley ? -1 : 0;
        if (kind != 0 && kind != last) {
            ++turns;
            last = kind;
        }
    }
    const uint32_t lo = lowBefore[count_ - 1], hi = highBefore[count_ - 1];
    span_.store(turns > 0 && hi <= 0x7fffffffu ? Pack(lo, hi, turns) : 0);
}

uint64_t SwingSpan::Pack(uint32_t lo, uint32_t hi, int turns) {
    // Frames fit in 31 bits each beside a turn count of up to 3 (more says nothing new).
    const uint64_t t = static_cast<uint64_t>(std::min(turns, 3));
    return t << 62 | uint64_t{lo & 0x7fffffffu} << 31 | (hi & 0x7fffffffu);
}

bool SwingSpan::Get(uint32_t* lo, uint32_t* hi, int* turns) const {
    const uint64_t span = span_.load();
    if (span == 0) return false;
    if (lo) *lo = static_cast<uint32_t>(span >> 31 & 0x7fffffffu);
    if (hi) *hi = static_cast<uint32_t>(span & 0x7fffffffu);
    if (turns) *turns = static_cast<int>(span >> 62);
    return true;
}
