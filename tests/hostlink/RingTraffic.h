#pragma once
// Messages of the two-process ring stress: a body derived from the sequence number and a
// checksum over both, so the reader can tell an intact message from a corrupt one; and where
// the writer stops until the reader has drained the ring.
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

// The writer stands still after these messages until the reader has read all it can: the long
// bursts between race the reader (read in step, or lost to an overrun), and the message alone
// between two stops is read in step however the two processes are scheduled.
constexpr uint32_t kCycle = 256;
inline bool StopsAfter(uint32_t seq) { return seq % kCycle >= kCycle - 2; }
inline bool IsAlone(uint32_t seq) { return seq % kCycle == kCycle - 1; }

}  // namespace ring_traffic
