#pragma once
// One picture inside a type-266 record: {counter, width, height, bytes per pixel, pixels}.
// The creating side writes the header and the pixels and moves the counter last (release
// store), so a reader that sees a new counter finds the complete picture, unless the writer
// has started the next one meanwhile (no double buffering). Width 0 means "no picture".
//
// Capacity is 4 * L - 32 bytes for a record of length L, one word less than the bytes behind
// the header: both sides compute it that way, so it must stay. A record too short for any
// pixels has capacity 0, never a negative one.
//
// The header a reader finds was written by another process: a size whose pixels would not
// fit the capacity is refused (258), so no pointer handed out leads past the record.
//
// Threads: one thread at a time per frame (the handle layer serialises callers of one
// object); the other process reads or writes the same record meanwhile.
#include <cstdint>
#include <memory>

#include "hostlink/BlockView.h"

class CInterprocessComms;

class ImageFrame {
public:
    enum Role { kWriter = 0, kReader = 1 };
    static constexpr uint32_t kHeaderWords = 4;
    static constexpr uint32_t kCapacityBehindLength = 32;  // capacity = 4 * L - 32

    // Status codes.
    static constexpr int kOk = 0;
    static constexpr int kRefused = 1;      // read on the creating side, or a missing output
    static constexpr int kUnchanged = 3;    // read: the counter has not moved
    static constexpr int kTooLarge = 258;   // write: larger than the capacity; read: bad header
    static constexpr int kNotWriter = 259;  // write on the opening side, or null pixels

    // A frame over the type-266 record at word `record` inside [0, treeEnd) of the view; null
    // when the record is not such a leaf there.
    static std::unique_ptr<ImageFrame> Make(const BlockView& view, uint64_t record,
                                            uint64_t treeEnd, Role role);
    // The same for a record pointer of a channel's tree; the role follows the channel's side.
    static std::unique_ptr<ImageFrame> Make(const CInterprocessComms& channel,
                                            const uint32_t* record);
    ~ImageFrame();  // the writer sets the width to 0: no picture available

    // The pixels inside the block and the capacity, for filling in place before SetSize.
    uint32_t Buffer(uint8_t** pixels) const;
    // Publishes pixels filled in place: ignored on the opening side and when w * h * bpp
    // exceeds the capacity.
    void SetSize(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    int Write(const void* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    // The pointer stays inside the block; the pixels may change under the reader.
    int Read(const uint8_t** pixels, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel);

    Role GetRole() const { return role_; }
    uint32_t Capacity() const { return capacity_; }
    uint64_t SizeBytes() const { return size_; }

private:
    ImageFrame() = default;
    bool Fits(uint32_t width, uint32_t height, uint32_t bytesPerPixel) const;
    void Publish(uint32_t width, uint32_t height, uint32_t bytesPerPixel);

    uint32_t last_ = 0;  // reader: the counter at the last read
    Role role_ = kReader;
    BlockView view_;
    uint64_t counterWord_ = 0;
    uint64_t widthWord_ = 0;
    uint64_t heightWord_ = 0;
    uint64_t bppWord_ = 0;
    uint64_t size_ = 0;  // writer: bytes of the current picture
    uint64_t pixelByte_ = 0;
    uint32_t capacity_ = 0;
};
