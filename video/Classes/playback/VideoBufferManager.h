#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Mutex.h"
#include "playback/DecodeRequest.h"

class DecoderPolicy;
class FrameCacheMovie;
class GLTextureCB;
class GLTextureObj;
class PixelBufferCache;
class PixelBufferObj;
class ThreadedTask;

// A deck's frame cache as the movie, the decoders, the renderer and the cache bars see it.
// The bodies here are the defaults; VideoBufferManager2Tier is the implementation.
// Threads: render thread (GetFrameTextures, GetFrameTexture, ReleaseFlushedTextures,
// GetTextureByIndex, SetCurrentFrame, SetPixelBufferCount, SetForcePOT, the snapshots),
// decode thread (DecodeStep, Flush, SetMovie, SetRingSize), decoders on the decode or
// streaming thread (HasFrame, AcquireRecyclable, Reinsert, AddPixelBuffer under LockAll).
// Locks: lock_ (first of LockAll) guards movie_, request_, the miss counters and exact_;
// currentFrame_, forcePOT_ and the snapshots are atomic because the render thread sets them
// without LockAll.
class VideoBufferManager {
public:
    static constexpr int kManagerLockTag = 1500;

    explicit VideoBufferManager(ThreadedTask* ownerTask);
    virtual ~VideoBufferManager();

    VideoBufferManager(const VideoBufferManager&) = delete;
    VideoBufferManager& operator=(const VideoBufferManager&) = delete;

    virtual void LockAll();
    // LockAll only when that needs no wait (the render thread's way in); true when held.
    virtual bool TryLockAll();
    virtual void UnlockAll();
    // The cached frames nearest frame (at or before, and after), locked; see the two-tier body.
    virtual void GetFrameTextures(uint32_t frame, GLTextureObj** before, GLTextureObj** after,
                                  int* beforeDistance, int* afterDistance) = 0;
    virtual void GetFrameTexture(uint32_t frame, GLTextureObj** texture) = 0;
    // Render thread, holding none of this cache's textures: textures of a flushed cache are
    // deleted (the two lookups above do it first; a movie that is not open calls it itself).
    virtual void ReleaseFlushedTextures();
    virtual void GetTextureByIndex(int index, GLTextureObj** texture) = 0;
    // The first missing frame from the current frame on (forward) or below it; 0 when none.
    virtual uint32_t FindMissing(bool forward) = 0;
    // Under LockAll: the span the deck swings over that the cache keeps (a scratch) and how
    // often the deck turned within it (CircularBufferPtrs::GetKeptSpan); false when none.
    virtual bool GetKeptSpan(uint32_t*, uint32_t*, int*) { return false; }
    virtual void SetCurrentFrame(uint32_t frame);
    virtual void SetMovie(FrameCacheMovie* movie);
    virtual void SetPixelBufferCount(int count);
    virtual int GetPixelBufferCapacity();
    virtual int GetTextureCapacity();
    virtual void SetRingSize(int frames);
    virtual void Flush();
    // One step of the decode thread; true when it stored frames (more work may follow at once).
    virtual bool DecodeStep();
    virtual void SetForcePOT(bool force);
    virtual bool HasFrame(uint32_t frame);
    virtual int GetMissCount();
    virtual int GetMissDistance();
    virtual int GetFrameCount();
    virtual uint32_t GetCurrentFrame();
    virtual GLTextureCB* GetTextureCache();
    virtual PixelBufferCache* GetPixelBufferCache();
    virtual int GetMissCountSnapshot();
    virtual int GetMissDistanceSnapshot();
    virtual bool IsSpare();
    virtual int GetPixelBufferCount();
    virtual int GetPadding(int size);
    virtual bool AddPixelBuffer(PixelBufferObj* buffer);
    // A cached buffer to refill with frame `incoming` (0: not known); null: add a new one.
    virtual PixelBufferObj* AcquireRecyclable(uint32_t incoming);
    virtual bool Reinsert();
    // Memory of exactly `bytes` for a new frame, already brought in, or null (the decoder then
    // allocates). Any thread, without LockAll.
    virtual uint8_t* TakeSpareMemory(size_t) { return nullptr; }
    // New frames will take `bytes` each: memory for them may be brought in ahead (any thread).
    virtual void PrepareFrameMemory(size_t) {}
    virtual DecodeRequest* GetDecodeRequest();

    DecoderPolicy* GetDecodePolicy() const { return policy_; }

protected:
    DecoderPolicy* policy_ = nullptr;  // set and owned by the implementation
    Mutex lock_{kManagerLockTag};
    FrameCacheMovie* movie_ = nullptr;  // not owned
    ThreadedTask* ownerTask_;           // not owned: the decode thread to wake
    DecodeRequest request_;
    int missCount_ = 0;
    int missDistance_ = 0;
    bool exact_ = true;
    std::atomic<uint32_t> currentFrame_{0};
    std::atomic<bool> forcePOT_{false};
};
