/*
 * Holds a private byte copy of the tree starting at an address Take records. Mirror and Read find
 * their place in the copy as the address minus that base, and WriteBack copies the whole copy into
 * the block. Every call holds the mutex.
 */
#include "hostlink/ShadowCopy.h"

#include <cstring>

void ShadowCopy::Take(const BlockView& view, const void* address, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t word = 0;
    // An address outside the view, or a range running past it, leaves the earlier copy untouched.
    if (!view.OffsetOf(address, word) || !view.HasBytes(word * 4, bytes)) return;
    // The buffer only grows, and size_ marks the part in use.
    if (copy_.size() < bytes) copy_.resize(bytes);
    address_ = reinterpret_cast<uintptr_t>(address);
    size_ = bytes;
    view.ReadBytes(word * 4, copy_.data(), bytes);
}

void ShadowCopy::Mirror(const void* address, const void* source, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!size_ || !source || !address) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (a < address_) return;
    const uint64_t at = a - address_;
    // Example: base 0x1000, size 64, address 0x1038. That gives at = 56, so 8 bytes fit but 16 are
    // refused. Testing at > size_ first keeps size_ - at from wrapping.
    if (at > size_ || bytes > size_ - at) return;
    std::memcpy(copy_.data() + at, source, bytes);
}

void ShadowCopy::WriteBack(const BlockView& view, void* destination) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t word = 0;
    // Before any Take nothing is written. The destination may differ from the address Take
    // recorded.
    if (!size_ || !view.OffsetOf(destination, word)) return;
    view.WriteBytes(word * 4, copy_.data(), size_);
}

size_t ShadowCopy::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

bool ShadowCopy::Read(const void* address, void* out, size_t bytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (!size_ || a < address_) return false;
    const uint64_t at = a - address_;
    if (at > size_ || bytes > size_ - at) return false;
    std::memcpy(out, copy_.data() + at, bytes);
    return true;
}
