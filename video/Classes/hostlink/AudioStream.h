#pragma once
// PCM samples one way through a type-267 record: {write position, byte counter, rate, bits,
// channels, latency frames, sample ring}. The creating side writes whole frames into the ring
// and moves the counter last (release store); the opening side reads behind it with a latency.
//
// Capacity is 4 * L - 40 bytes for a record of length L, one word short of the ring's words:
// both sides compute it that way, so it must stay.
//
// Every word of the record was written by another process: a position at or past the capacity
// is taken modulo the capacity, a format whose frame is empty or larger than the ring never
// matches, and every step back is whole frames shorter than the capacity less 16, so no copy
// reaches past the ring and nothing divides by zero. The writer keeps its own format and
// position and never takes them from the block.
//
// Threads: one thread at a time per stream (the handle layer serialises callers of one
// object); the other process reads or writes the same record meanwhile.
#include <cstdint>
#include <memory>

#include "hostlink/BlockView.h"

class CInterprocessComms;

class AudioStream {
public:
    enum Role { kWriter = 0, kReader = 1 };
    static constexpr uint32_t kHeaderWords = 6;
    static constexpr uint32_t kCapacityBehindLength = 40;  // capacity = 4 * L - 40
    static constexpr uint32_t kOverrunMargin =
        16;  // a reader more than capacity - 16 behind has lost data
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;  // the reader's format before GetFormat

    // Status codes.
    static constexpr int kOk = 0;
    static constexpr int kRefused = 1;  // wrong side, bad format, null output, nothing wanted
    static constexpr int kNothingNew = 3;
    static constexpr int kOverrun = 4;        // the reader was placed behind the writer again
    static constexpr int kFormatChanged = 5;  // placed again; take the format again
    static constexpr int kNotAuthorised = 6;

    struct Format {
        uint32_t rate = 0;
        uint32_t bits = 0;
        uint32_t channels = 0;
        bool operator==(const Format&) const = default;
        // channels x bits / 8 in 64 bits; 0 for a format no stream of `capacity` can carry.
        uint64_t FrameBytes(uint32_t capacity) const;
    };

    // A stream over the type-267 record at word `record` inside [0, treeEnd) of the view; null
    // when the record is not such a leaf there or its ring holds 16 bytes or less. `channel`
    // (may be null: always authorised) answers whether a write may reach the block.
    static std::unique_ptr<AudioStream> Make(const BlockView& view, uint64_t record,
                                             uint64_t treeEnd, Role role,
                                             const CInterprocessComms* channel);
    // The same for a record pointer of a channel's tree; the role follows the channel's side.
    static std::unique_ptr<AudioStream> Make(const CInterprocessComms& channel,
                                             const uint32_t* record);

    int SetFormat(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t latency);
    int GetFormat(uint32_t* rate, uint32_t* bits, uint32_t* channels, uint32_t* latency);
    int Write(const void* samples, uint32_t frames);
    int StartRead(uint32_t* frames, uint32_t framesWanted);
    int Available(uint32_t* frames);
    int Read(void* buffer, uint32_t* frames, uint32_t framesWanted);

    Role GetRole() const { return role_; }
    uint32_t Capacity() const { return capacity_; }

private:
    AudioStream() = default;
    Format BlockFormat() const;
    uint32_t Position(uint32_t word) const { return word < capacity_ ? word : word % capacity_; }
    // Places the reader up to `frames` whole frames behind the writer (fewer when they would
    // not leave 16 bytes of the ring); answers the frames placed.
    uint32_t Place(uint64_t frames, uint64_t frameBytes);
    // The frame bytes to resynchronise with: the reader's format when it matches, else the
    // block's checked format (0 when the block holds none).
    uint64_t ResyncFrameBytes() const;
    bool Matches() const;
    // Calls f(offset, bytes) for the runs of `bytes` ring bytes from `at`, wrapping at the
    // capacity; answers the offset behind them.
    template <class F>
    uint32_t Runs(uint64_t at, uint64_t bytes, F f) const;
    void CopyOut(uint8_t* out, uint64_t bytes);

    Role role_ = kReader;
    BlockView view_;
    const CInterprocessComms* channel_ = nullptr;
    uint64_t positionWord_ = 0;
    uint64_t counterWord_ = 0;
    uint64_t rateWord_ = 0;
    uint64_t bitsWord_ = 0;
    uint64_t channelsWord_ = 0;
    uint64_t latencyWord_ = 0;
    uint64_t ringByte_ = 0;
    uint32_t capacity_ = 0;

    Format taken_{kUnset, kUnset, kUnset};  // reader: the format of the last GetFormat
    uint32_t readPosition_ = 0;             // reader
    uint32_t lastCounter_ = 0;              // reader
    Format own_{};                          // writer: the format it set
    uint32_t writePosition_ = 0;            // writer
};
