#pragma once
// A bounded window on a block of 32-bit little-endian words: the shared mapping, or plain
// memory in tests and the fuzzer. Every access is range-checked in 64-bit arithmetic; an
// access outside the window reads 0 and writes nothing, so no word of a block, whatever it
// holds, can lead outside it. Words are accessed atomically because the other process reads
// and writes the same memory at the same time; a read-only view never writes.
// Threads: any; the view holds no state that changes after construction.
#include <cstddef>
#include <cstdint>

class BlockView {
public:
    BlockView() = default;
    // base must be 4-byte aligned; bytes beyond the last whole word are ignored.
    BlockView(void* base, size_t bytes, bool writable = true);

    bool IsValid() const { return base_ != nullptr; }
    uint8_t* Base() const { return base_; }
    size_t Bytes() const { return bytes_; }
    size_t Words() const { return bytes_ / 4; }
    bool IsWritable() const { return writable_; }

    // Whether [word, word + count) lies inside the view.
    bool HasWords(uint64_t word, uint64_t count) const;
    bool HasBytes(uint64_t byte, uint64_t count) const;

    uint32_t Load(uint64_t word) const;         // relaxed
    uint32_t LoadAcquire(uint64_t word) const;  // pairs with StoreRelease of the peer
    bool Store(uint64_t word, uint32_t value) const;
    bool StoreRelease(uint64_t word, uint32_t value) const;
    // Atomic add (acquire and release), for words both processes step; answers the new value
    // (0 when the word is outside or the view read-only).
    uint32_t AddAcqRel(uint64_t word, uint32_t value) const;

    uint8_t LoadByte(uint64_t byte) const;
    bool StoreByte(uint64_t byte, uint8_t value) const;
    // Byte copies; both refuse (answer false, touch nothing) a range that leaves the view.
    bool ReadBytes(uint64_t byte, void* out, size_t count) const;
    bool WriteBytes(uint64_t byte, const void* in, size_t count) const;
    bool FillZero(uint64_t byte, size_t count) const;

    uint32_t* WordPtr(uint64_t word) const;  // null outside the view
    // The word offset of a pointer into the view; false for null, outside or misaligned.
    bool OffsetOf(const void* p, uint64_t& word) const;

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    bool writable_ = false;
};
