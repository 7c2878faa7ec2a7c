#pragma once

#include "platform/PixelBufferObj.h"
#include "playback/CircularBufferPtrs.h"

// Tier 1 of a deck's frame cache: decoded frames in memory by frame number. It owns its
// pixel buffers and deletes each one it lets go of (eviction, Clear) once a renderer reading it
// (holding its item lock) is done; a buffer out for recycling belongs to the decoder until
// Reinsert.
// Threads and locks: as CircularBufferPtrs; the owning manager serialises access with LockAll.
class PixelBufferCache : public CircularBufferPtrs {
public:
    PixelBufferCache(int capacity, uint32_t ringSize);
    ~PixelBufferCache() override;

    void OnItemRemoved(CBItem* item) override;
    // Deletes a buffer the cache let go of, once a renderer reading it is done; no cache lock
    // needed (nobody else can find it any more).
    static void Free(CBItem* item);
    PixelBufferObj* NearestAtOrBefore(uint32_t frame, int* distance, bool setCurrent) override;
    PixelBufferObj* NextAfter(uint32_t frame, int* distance, bool setCurrent) override;
    PixelBufferObj* AcquireRecyclable(uint32_t incoming) override;
    PixelBufferObj* SelectVictim() override;
};
