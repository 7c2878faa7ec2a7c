#include "playback/PixelBufferCache.h"

// Only pixel buffers are ever inserted (the manager's AddPixelBuffer), so the casts hold.

PixelBufferCache::PixelBufferCache(int capacity, uint32_t ringSize)
    : CircularBufferPtrs(capacity, ringSize) {}

// The base destructor cannot reach this class's OnItemRemoved: clear here so every buffer is
// deleted.
PixelBufferCache::~PixelBufferCache() { Clear(); }

void PixelBufferCache::OnItemRemoved(CBItem* item) { Free(item); }

void PixelBufferCache::Free(CBItem* item) {
    // The renderer may still be uploading it (it holds the item's lock while it reads, having
    // found it before it left the index): it goes once that is done.
    item->itemLock.Lock();
    item->itemLock.Unlock();
    delete item;
}

PixelBufferObj* PixelBufferCache::NearestAtOrBefore(uint32_t frame, int* distance,
                                                    bool setCurrent) {
    return static_cast<PixelBufferObj*>(
        CircularBufferPtrs::NearestAtOrBefore(frame, distance, setCurrent));
}

PixelBufferObj* PixelBufferCache::NextAfter(uint32_t frame, int* distance, bool setCurrent) {
    return static_cast<PixelBufferObj*>(CircularBufferPtrs::NextAfter(frame, distance, setCurrent));
}

PixelBufferObj* PixelBufferCache::AcquireRecyclable(uint32_t incoming) {
    return static_cast<PixelBufferObj*>(CircularBufferPtrs::AcquireRecyclable(incoming));
}

PixelBufferObj* PixelBufferCache::SelectVictim() {
    return static_cast<PixelBufferObj*>(CircularBufferPtrs::SelectVictim());
}
