#pragma once
// The creating side's private copy of its record tree. Every typed write and every ring write
// goes into it first, so values set while the side is not authorised appear in the block as
// soon as authorisation is gained (WriteBack).
// Threads: any; `mutex_` guards every field.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hostlink/BlockView.h"

class ShadowCopy {
public:
    // Copies `bytes` from the block at `address` (the start of the tree); remembers the address.
    void Take(const BlockView& view, const void* address, size_t bytes);
    // Writes source into the copy at the place that stands for `address`; does nothing unless
    // the whole range lies inside the copy.
    void Mirror(const void* address, const void* source, size_t bytes);
    // Copies the whole copy over the tree at `destination` (inside the view).
    void WriteBack(const BlockView& view, void* destination);

    size_t Size() const;
    // Reads back bytes of the copy; false outside it (tests look at the copy through this).
    bool Read(const void* address, void* out, size_t bytes) const;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> copy_;
    size_t size_ = 0;
    uintptr_t address_ = 0;
};
