#pragma once
// Messages of the two-process ring stress: a body derived from the sequence number and a
// checksum over both, so the reader can tell an intact message from a corrupt one.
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

}  // namespace ring_traffic
