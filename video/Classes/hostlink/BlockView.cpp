/*
 * Gives bounds-checked access to a shared block. Every word or byte access first passes HasWords
 * or HasBytes and answers 0 or false when out of range. Every store also needs writable_. All
 * accesses go through compiler atomics, relaxed unless the method names acquire or release.
 */
#include "hostlink/BlockView.h"

#include <cstring>

BlockView::BlockView(void* base, size_t bytes, bool writable)
    : base_(static_cast<uint8_t*>(base)), bytes_(base ? bytes : 0), writable_(writable) {
    // A base off a 4-byte boundary empties the view, so every later access fails instead of
    // loading misaligned words.
    if (reinterpret_cast<uintptr_t>(base_) % 4 != 0) {
        base_ = nullptr;
        bytes_ = 0;
    }
}

bool BlockView::HasWords(uint64_t word, uint64_t count) const {
    const uint64_t words = Words();
    // Written as a subtraction so a huge word or count cannot overflow; example with 10 words:
    // word 10 with count 0 passes, word 9 with count 2 fails.
    return word <= words && count <= words - word;
}

bool BlockView::HasBytes(uint64_t byte, uint64_t count) const {
    return byte <= bytes_ && count <= bytes_ - byte;
}

uint32_t BlockView::Load(uint64_t word) const {
    if (!HasWords(word, 1)) return 0;
    return __atomic_load_n(reinterpret_cast<uint32_t*>(base_) + word, __ATOMIC_RELAXED);
}

uint32_t BlockView::LoadAcquire(uint64_t word) const {
    if (!HasWords(word, 1)) return 0;
    return __atomic_load_n(reinterpret_cast<uint32_t*>(base_) + word, __ATOMIC_ACQUIRE);
}

bool BlockView::Store(uint64_t word, uint32_t value) const {
    if (!writable_ || !HasWords(word, 1)) return false;
    __atomic_store_n(reinterpret_cast<uint32_t*>(base_) + word, value, __ATOMIC_RELAXED);
    return true;
}

bool BlockView::StoreRelease(uint64_t word, uint32_t value) const {
    if (!writable_ || !HasWords(word, 1)) return false;
    __atomic_store_n(reinterpret_cast<uint32_t*>(base_) + word, value, __ATOMIC_RELEASE);
    return true;
}

uint32_t BlockView::AddAcqRel(uint64_t word, uint32_t value) const {
    if (!writable_ || !HasWords(word, 1)) return 0;
    // Answers the value after the add, or 0 when the store is refused.
    return __atomic_add_fetch(reinterpret_cast<uint32_t*>(base_) + word, value, __ATOMIC_ACQ_REL);
}

uint8_t BlockView::LoadByte(uint64_t byte) const {
    if (!HasBytes(byte, 1)) return 0;
    return __atomic_load_n(base_ + byte, __ATOMIC_RELAXED);
}

bool BlockView::StoreByte(uint64_t byte, uint8_t value) const {
    if (!writable_ || !HasBytes(byte, 1)) return false;
    __atomic_store_n(base_ + byte, value, __ATOMIC_RELAXED);
    return true;
}

// Byte by byte through atomics: the peer may write the same bytes meanwhile, and the ranges
// copied here are payloads of a few hundred bytes.
bool BlockView::ReadBytes(uint64_t byte, void* out, size_t count) const {
    // A null output is refused only when there is something to copy; a count of 0 succeeds.
    if (!HasBytes(byte, count) || (count && !out)) return false;
    auto* dst = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) dst[i] = __atomic_load_n(base_ + byte + i, __ATOMIC_RELAXED);
    return true;
}

bool BlockView::WriteBytes(uint64_t byte, const void* in, size_t count) const {
    if (!writable_ || !HasBytes(byte, count) || (count && !in)) return false;
    const auto* src = static_cast<const uint8_t*>(in);
    for (size_t i = 0; i < count; ++i) __atomic_store_n(base_ + byte + i, src[i], __ATOMIC_RELAXED);
    return true;
}

bool BlockView::FillZero(uint64_t byte, size_t count) const {
    if (!writable_ || !HasBytes(byte, count)) return false;
    for (size_t i = 0; i < count; ++i)
        __atomic_store_n(base_ + byte + i, uint8_t{0}, __ATOMIC_RELAXED);
    return true;
}

uint32_t* BlockView::WordPtr(uint64_t word) const {
    if (!HasWords(word, 1)) return nullptr;
    return reinterpret_cast<uint32_t*>(base_) + word;
}

bool BlockView::OffsetOf(const void* p, uint64_t& word) const {
    if (!p || !base_) return false;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(base_);
    if (a < b) return false;
    const uint64_t delta = a - b;
    // The pointer must sit on a word boundary counted from base and name a word inside the view;
    // `word` is left untouched on failure.
    if (delta % 4 != 0 || !HasWords(delta / 4, 1)) return false;
    word = delta / 4;
    return true;
}
