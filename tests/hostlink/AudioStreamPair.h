#pragma once
// A writer and a reader of one audio stream over plain memory, and ramps of frames that say
// which frame and channel each sample is. Shared by the audio stream tests.
#include <cstdint>
#include <memory>
#include <vector>

#include "TestChannel.h"
#include "hostlink/AudioStream.h"

namespace audio_fixture {

using namespace hostlink;

constexpr uint32_t kStreamId = 1280;
constexpr uint32_t kGuardId = 1281;
constexpr uint32_t kGuard = 0xC0FFEE11u;
// Capacity 4 * (300 + 3) - 40 = 1172 bytes: no whole number of 3-, 6-, 9- or 18-byte frames.
constexpr uint32_t kPayload = 300;
constexpr uint32_t kCapacity = 1172;

// One writer and one reader over the same plain memory; a guard record follows the stream.
struct StreamPair {
    explicit StreamPair(uint32_t payloadWords = kPayload) : memory(payloadWords + 200, 0) {
        TestChannel::Options o;
        o.size = static_cast<uint32_t>(memory.size() * 4);
        o.layout = [payloadWords](TestChannel& c) {
            c.AddRecord(kStreamId, payloadWords, kTypeAudio);
            c.AddRecord(kGuardId, 1, kTypeU32);
            return true;
        };
        creator = std::make_unique<TestChannel>(o);
        opener = std::make_unique<TestChannel>(o);
        const BlockView view(memory.data(), memory.size() * 4, true);
        if (!creator->CreatePlain(view) || !opener->OpenPlain(view)) return;
        creator->SetU32(creator->FindRecord(kGuardId), kGuard);
        writer = AudioStream::Make(*creator, creator->FindRecord(kStreamId));
        reader = AudioStream::Make(*opener, opener->FindRecord(kStreamId));
    }
    uint32_t* Record() const { return creator->FindRecord(kStreamId); }
    uint32_t& Word(uint32_t payloadWord) const { return Record()[2 + payloadWord]; }
    uint32_t GuardValue() const { return creator->FindRecord(kGuardId)[2]; }

    std::vector<uint32_t> memory;
    std::unique_ptr<TestChannel> creator, opener;
    std::unique_ptr<AudioStream> writer, reader;
};

// Frames whose samples say which frame and channel they are: sample (frame, ch) holds
// frame * channels + ch, cut to the sample's bytes, little-endian.
struct Ramp {
    uint32_t bits, channels;
    uint32_t FrameBytes() const { return bits / 8 * channels; }
    std::vector<uint8_t> Frames(uint64_t first, uint32_t count) const {
        std::vector<uint8_t> out;
        for (uint64_t f = first; f < first + count; ++f) AppendFrame(out, f);
        return out;
    }
    void AppendFrame(std::vector<uint8_t>& out, uint64_t f) const {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const uint64_t v = f * channels + ch;
            for (uint32_t b = 0; b < bits / 8; ++b)
                out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
};

}  // namespace audio_fixture
