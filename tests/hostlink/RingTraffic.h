#pragma once
// Messages of the two-process ring stress: a body derived from the sequence number and a
// checksum over both, so the reader can tell an intact message from a corrupt one; and where
// the writer stops until the reader answers.
#include <cstdint>
#include <string>

namespace ring_traffic {

inline void Body(uint32_t seq, std::string& out) {
    const uint32_t length = (seq * 2654435761u >> 7) % 120;
    out.resize(length);
    uint32_t x = seq * 747796405u + 2891336453u;
    for (uint32_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
}

inline uint32_t Checksum(uint32_t seq, const std::string& body) {
    uint32_t h = 2166136261u ^ seq;
    for (unsigned char c : body) h = (h ^ c) * 16777619u;
    return h;
}

// Each cycle of kCycle messages: a burst that races the reader (read in step, or lost to an
// overrun), a flush the reader leaves unread, and one message alone. The writer stands still
// after each part until the reader answers. The flush is more than a 1024-word ring holds (64
// messages of at least 16 bytes against 1002 bytes of room), so whatever state the burst left
// the reader in (a reader placed again during the burst may have been lapped without knowing
// it), its next read reports the overrun and places it while the writer stands still; the
// message alone is then read however the two sides are scheduled.
constexpr uint32_t kCycle = 256;
constexpr uint32_t kFlush = 64;
enum class Stop { kNone, kAfterBurst, kAfterFlush, kAfterAlone };
inline Stop StopAfter(uint32_t seq) {
    const uint32_t at = seq % kCycle;
    if (at == kCycle - kFlush - 2) return Stop::kAfterBurst;
    if (at == kCycle - 2) return Stop::kAfterFlush;
    if (at == kCycle - 1) return Stop::kAfterAlone;
    return Stop::kNone;
}
// The kind of the reader's n-th stop, counted from 1.
inline Stop NthStop(uint32_t n) {
    constexpr Stop kKinds[] = {Stop::kAfterBurst, Stop::kAfterFlush, Stop::kAfterAlone};
    return n == 0 ? Stop::kNone : kKinds[(n - 1) % 3];
}
inline bool IsAlone(uint32_t seq) { return seq % kCycle == kCycle - 1; }

// The reader's answers to the writer's stops. Before each read, given the stops the writer has
// made (read before the ring): a stop after a burst is answered at once, and while the flush that
// follows is written the reader waits without reading. A read that then finds nothing answers a
// stop made before it: the writer stood still, and everything it wrote has been read.
class StopAnswers {
public:
    enum class Step { kRead, kAnswer, kWait };
    Step Before(uint32_t stopsMade, bool writerFinished) {
        stopsMade_ = stopsMade;
        const bool newStop = stopsMade > answered_;
        if (newStop && NthStop(answered_ + 1) == Stop::kAfterBurst) {
            ++answered_;
            return Step::kAnswer;
        }
        if (!newStop && !writerFinished && NthStop(answered_) == Stop::kAfterBurst)
            return Step::kWait;
        return Step::kRead;
    }
    // After a read that found nothing: whether a stop made before it is answered now.
    bool AnswerAfterNothing() {
        if (stopsMade_ <= answered_) return false;
        ++answered_;
        return true;
    }
    uint32_t Answered() const { return answered_; }

private:
    uint32_t stopsMade_ = 0;
    uint32_t answered_ = 0;
};

}  // namespace ring_traffic
