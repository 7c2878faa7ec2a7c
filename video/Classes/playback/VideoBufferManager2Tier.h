#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "playback/DecoderPolicyLookAheadKeyframe.h"
#include "playback/FrameMemoryPool.h"
#include "playback/GLTextureCB.h"
#include "playback/PixelBufferCache.h"
#include "playback/VideoBufferManager.h"

class TextureUploader;

// A deck's two-tier frame cache: decoded frames in memory (tier 1), uploaded on demand into
// two small texture caches (tier 2: pairs for the renderer, single frames); its policy plans
// what the decoder fetches next.
// Threads: as VideoBufferManager.
// Locks, always in this order: the movie's buffer lock (DecodeStep only), lock_,
// pixelBuffers_, the renderer's frames (pixel-buffer item locks, in address order),
// textureCache1_, textureCache2_, one texture item. LockAll takes lock_ and pixelBuffers_
// (tier 1, what the decode side shares); each texture cache guards itself and is the render
// thread's: any other thread takes a texture cache's lock only while it holds tier 1. Texture
// item locks come last and only the render thread takes them: it lets a handed-out texture go
// before it calls the cache again, and deletes flushed textures before it tries for tier 1.
// The render thread never waits long for tier 1: it tries for a moment (kShortPatienceUs,
// kLockPatienceUs), then answers from the textures it has; it uploads after letting tier 1 go,
// holding texture cache 1 and the frames' own item locks (taken under tier 1), so deliveries
// go on meanwhile. lock_ guards lastRequestedEnd_ and the counters; ready_, idle_, idleFrame_,
// the snapshots, the longest lock wait and the locked-out count are atomic. Textures handed
// out stay locked until the renderer has drawn; a recycled pixel buffer is out of the cache,
// unlocked, until Reinsert.
class VideoBufferManager2Tier : public VideoBufferManager {
public:
    static constexpr int kDeckPixelBufferCount = 200;
    static constexpr int kDeckTextureCount = 5;
    // The farther of two neighbours is left out beyond this many frames from the wanted one.
    static constexpr int kNeighbourReach = 5;
    // How long the render thread tries for a lock the decode side holds before it answers from
    // the textures it has: after the short try when they hold the wanted frame itself, after
    // the whole patience otherwise.
    static constexpr uint64_t kShortPatienceUs = 250;
    static constexpr uint64_t kLockPatienceUs = 1500;
    // A batch of fewer frames says little about the decode rate; each batch's rate counts
    // this much in the smoothed one.
    static constexpr uint64_t kRateMinFrames = 3;
    static constexpr double kRateWeight = 0.3;

    // What the cache has done since it was made, for a person or a benchmark.
    struct Counters {
        uint64_t hits = 0;         // renders that found the wanted frame itself
        uint64_t misses = 0;       // renders whose nearest earlier frame was more than one away
        uint64_t uploads = 0;      // frames uploaded into either texture cache
        uint64_t textureHits = 0;  // frames already in a texture cache
        uint64_t evictions = 0;    // pixel buffers and textures that made room for others
        uint64_t allocations = 0;  // new pixel buffers taken in (AddPixelBuffer)
        uint64_t recycles = 0;     // pixel buffers refilled in place
        uint64_t idleSteps = 0;    // decode steps that found nothing to decode for the position
        uint64_t longestLockWaitUs = 0;  // the render thread's longest wait for the cache's locks
        uint64_t lockedOut =
            0;  // renders answered from the textures at hand (the decode side held tier 1)
    };

    VideoBufferManager2Tier(int pixelBufferCount, int textureCount, ThreadedTask* ownerTask);
    ~VideoBufferManager2Tier() override;

    void LockAll() override;
    bool TryLockAll() override;
    void UnlockAll() override;
    void GetFrameTextures(uint32_t frame, GLTextureObj** before, GLTextureObj** after,
                          int* beforeDistance, int* afterDistance) override;
    void GetFrameTexture(uint32_t frame, GLTextureObj** texture) override;
    void ReleaseFlushedTextures() override;
    void GetTextureByIndex(int index, GLTextureObj** texture) override;
    uint32_t FindMissing(bool forward) override;
    bool GetKeptSpan(uint32_t* lo, uint32_t* hi, int* turns) override {
        return pixelBuffers_.GetKeptSpan(lo, hi, turns);
    }
    // The deck's frame, for the policy and for eviction alike: a cache that evicted around the
    // last rendered frame while the policy planned around the deck's would drop each new frame
    // for the next and decode the same batch for ever. Eviction learns it first, then the
    // policy (and an idle decode thread is woken). Any thread, no lock.
    void SetCurrentFrame(uint32_t frame) override;
    // Tests: called in SetCurrentFrame once eviction knows the frame, before the decode side
    // does (null: none). A hook that waits holds the caller there.
    using FrameHook = void (*)();
    static void SetCurrentFrameHookForTest(FrameHook hook);
    void SetMovie(FrameCacheMovie* movie) override;
    void SetPixelBufferCount(int count) override;
    int GetPixelBufferCapacity() override;
    int GetTextureCapacity() override;
    void SetRingSize(int frames) override;
    // The frames leave the cache under tier 1 (the textures are only flagged: the render
    // thread deletes them) and are freed after it is let go; SetPixelBufferCount likewise.
    void Flush() override;
    bool DecodeStep() override;
    bool HasFrame(uint32_t frame) override;
    GLTextureCB* GetTextureCache() override;
    PixelBufferCache* GetPixelBufferCache() override;
    int GetMissCountSnapshot() override;
    int GetMissDistanceSnapshot() override;
    int GetPixelBufferCount() override;
    int GetPadding(int size) override;
    bool AddPixelBuffer(PixelBufferObj* buffer) override;
    PixelBufferObj* AcquireRecyclable(uint32_t incoming) override;
    bool Reinsert() override;
    // A spare block from the deck's pool; frames the cache lets go of on Flush and
    // SetPixelBufferCount go back to it, and it prepares the rest of the cache's frames ahead.
    uint8_t* TakeSpareMemory(size_t bytes) override;
    void PrepareFrameMemory(size_t bytes) override;
    FrameMemoryPool& GetMemoryPool() { return pool_; }

    // The seam for tests: how both texture caches fill entries (null: GL).
    void SetTextureUploader(TextureUploader* uploader);
    GLTextureCB* GetSingleFrameTextureCache() { return &textureCache2_; }
    int GetLastRequestedEnd();
    bool IsExact();
    Counters GetCounters();
    // Starts the longest lock wait afresh (a benchmark's phase).
    void ResetLongestLockWait();
    // One line for people: "hits 10, misses 0, uploads 2, ...".
    static std::string FormatCounters(const Counters& counters);

private:
    // The render thread waited this long for the cache's locks (a try that succeeds at once
    // is no wait).
    void NoteLockWait(uint64_t us);
    // tryLock until it answers true or the patience is spent. *waitStartUs is when a try first
    // failed (0 while none has), shared by the tries of one lookup.
    static bool TryLockWithin(uint64_t* waitStartUs, uint64_t patienceUs,
                              const std::function<bool()>& tryLock);
    // Texture cache 1 holds a valid texture of the frame (false when its lock is not free).
    bool HasValidTexture(uint32_t frame);
    // The wait since a failed try (nothing when none failed).
    void NoteLockWaitSince(uint64_t waitStartUs);
    // The render side's answer when tier 1 is held elsewhere: texture cache 1's valid textures
    // nearest the frame, without touching tier 1, the request or the miss counters.
    void AnswerFromTextures(uint64_t waitStartUs, uint32_t frame, GLTextureObj** before,
                            GLTextureObj** after, int* beforeDistance, int* afterDistance);
    // Clears the keep flag of the farther neighbour once it lies beyond kNeighbourReach.
    static void DropFartherNeighbour(bool* keepBefore, int beforeDist, bool* keepAfter,
                                     int afterDist);
    // Locks the textures (address order) and writes them to the outputs that want them.
    static void HandOut(GLTextureObj* beforeTexture, GLTextureObj* afterTexture,
                        GLTextureObj** before, GLTextureObj** after);
    // The deck's frame moved to frame: stored, and an idle decode thread woken.
    void NoteFrame(uint32_t frame);
    // Under LockAll: a frame was stored; times the running batch.
    void NoteStored();
    // Without tier 1: lets go of the frames an emptied cache handed over (each once a renderer
    // reading it is done); their memory goes back to the pool where it has room, the rest is
    // freed. A 1080p frame takes milliseconds to give back; nobody waits for it.
    void FreeFrames(PixelBufferCache::FrameMap* frames);
    // Under LockAll: the pool learns the capacity and how many frames the cache holds, with
    // `leaving` frames taken out whose memory is about to come back (the workers make none in
    // their place meanwhile).
    void SyncPool(size_t leaving = 0);

    const int pixelBufferCount_;
    const int textureCount_;
    // Before the caches: a frame freed as they go may still be given back to it.
    FrameMemoryPool pool_;
    GLTextureCB textureCache1_;
    GLTextureCB textureCache2_;
    PixelBufferCache pixelBuffers_;
    std::unique_ptr<DecoderPolicyLookAheadKeyframe> ownedPolicy_;
    int lastRequestedEnd_ = 0;
    std::atomic<bool> ready_{true};
    std::atomic<int> missCountSnapshot_{0};
    std::atomic<int> missDistanceSnapshot_{0};
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    uint64_t allocations_ = 0;
    uint64_t idleSteps_ = 0;
    std::atomic<uint64_t> longestLockWaitUs_{0};  // written by the render thread, read anywhere
    std::atomic<uint64_t> lockedOut_{0};
    // The last decode step planned nothing (or stored nothing) for idleFrame_; set by the decode
    // thread, cleared by the thread that wakes it.
    std::atomic<bool> idle_{false};
    std::atomic<uint32_t> idleFrame_{0};
    // The last batch handed to the decoder, the frame it was planned for and whether it stored
    // frames (LockAll). The same batch planned again at the same frame after it
    // stored frames means the cache could not keep them: it is not decoded again until the
    // deck moves, so a still deck does not keep a core busy.
    struct Plan {
        int64_t start = 0, end = 0;
        uint8_t backward = 0;
        uint32_t frame = 0;
        bool stored = false;
    };
    Plan lastPlan_;
    // Times the cache was emptied (Flush, SetPixelBufferCount; LockAll).
    uint64_t emptied_ = 0;
    // The request is being decoded (LockAll).
    bool decoding_ = false;
    // Frames per second the last batches stored after their first and how long they took to
    // their first (decode thread only); 0 until measured.
    double decodeFps_ = 0.0;
    double startSeconds_ = 0.0;
    // When the running batch began and stored its first and last frame (LockAll).
    std::chrono::steady_clock::time_point batchBegan_, firstStored_, lastStored_;
};
