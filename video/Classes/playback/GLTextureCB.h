#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "playback/CircularBuffer.h"

class GLTextureObj;
class PixelBufferObj;
class TextureUploader;

// Tier 2 of a deck's frame cache: a few frames as GL textures, indexed by frame number; each
// new frame refills the least recently used entry, so a frame drawn on consecutive output
// frames is uploaded once.
// Threads: render thread for everything that uploads, finds or deletes textures; the decode
// thread only through the manager's Flush (InvalidateAll, which touches flags only: the
// render thread deletes the flushed textures in ReleaseFlushed).
// Locks: lock_ guards the entries, the use order, the index, the counters, the uploader and
// flushed_; an answered entry carries its own item lock, which the renderer releases after
// drawing.
class GLTextureCB : public CircularBuffer {
public:
    struct Counters {
        uint64_t hits = 0;       // Upload answered a valid cached texture
        uint64_t uploads = 0;    // Upload filled an entry
        uint64_t evictions = 0;  // an upload replaced another frame's texture
    };

    GLTextureCB(int capacity, uint32_t ringSize);
    ~GLTextureCB() override;

    // Always rebuilds the entries (every texture deleted), also for the same capacity.
    void SetLength(int capacity) override;
    // Deletes every texture; use order back to 0 .. capacity - 1; index empty.
    void Clear() override;
    // The entry's texture is deleted and the entry emptied (frame 0).
    void OnItemRemoved(CBItem* item) override;
    // A fresh array of capacity entries without textures.
    virtual void Allocate();
    // Clear, then the entry array goes.
    virtual void FreeAll();
    // The buffer's frame as a texture, locked: a hit, or the least recently used entry
    // refilled. Null without a buffer.
    virtual GLTextureObj* Upload(PixelBufferObj* buffer, bool forcePowerOfTwo,
                                 uint32_t* evictedFrame = nullptr);

    // The entry indexed for the frame, locked, or null; touch makes it the most recently used.
    GLTextureObj* Find(uint32_t frame, bool touch);
    // The entries holding valid textures of the greatest frame at or before frame and of the
    // smallest frame after it, not locked, with their distances; null (distance untouched)
    // where there is none. For a renderer that cannot reach the frames themselves.
    void FindValidNeighbours(uint32_t frame, GLTextureObj** before, int* beforeDistance,
                             GLTextureObj** after, int* afterDistance);
    // Every texture's data counts as invalid; textures, index and use order stay until
    // ReleaseFlushed.
    void InvalidateAll();
    // Render thread, holding none of this cache's entries: after an InvalidateAll, every
    // texture is deleted (as Clear), so storage sized for the old picture does not outlive it
    // in entries the next picture never refills. True when it deleted; false at once when
    // another thread holds the cache (a later call does it). Upload calls it first; the
    // manager calls it before it tries for tier 1, so no delivery waits for the deletions.
    bool ReleaseFlushed();
    // Entry number index, not locked; null outside 0 .. capacity - 1.
    GLTextureObj* GetByIndex(int index);

    // The seam for tests: null restores the cache's own GL uploader. The uploader must outlive
    // the cache.
    void SetUploader(TextureUploader* uploader);
    TextureUploader* GetUploader();
    Counters GetCounters();
    // Entry indexes, least recently used first.
    std::vector<int> GetUseOrder();

private:
    // Use order 0 .. capacity - 1, empty index.
    void ResetOrderAndIndex();

    std::unique_ptr<GLTextureObj[]> entries_;
    std::list<int> useOrder_;
    std::vector<std::list<int>::iterator> usePlace_;  // each entry's place in useOrder_
    std::map<uint32_t, int> index_;
    std::unique_ptr<TextureUploader> glUploader_;
    TextureUploader* uploader_;
    Counters counters_;
    bool flushed_ = false;  // InvalidateAll ran since the last ReleaseFlushed or Clear
};
