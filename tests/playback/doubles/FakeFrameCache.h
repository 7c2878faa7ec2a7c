#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "playback/VideoBufferManager.h"

class PixelBufferObj;

// A frame cache without GL: decoded frames stay in memory and are handed out as opaque
// texture handles (HandleOf/BufferOf), so the movie, the decoders and the player are tested
// without a context. It plans batches with the engine's own decode policy and keeps at most
// its pixel-buffer count of frames, evicting the one farthest from the play position.
// Threads: as VideoBufferManager; lock_ (LockAll) guards frames_, capacity_ and ringSize_.
class FakeFrameCache : public VideoBufferManager {
public:
    explicit FakeFrameCache(ThreadedTask* ownerTask);
    ~FakeFrameCache() override;

    static VideoBufferManager* Make(ThreadedTask* ownerTask) { return new FakeFrameCache(ownerTask); }

    // The handle of a cached frame is its buffer's address; never dereferenced as a texture.
    static GLTextureObj* HandleOf(PixelBufferObj* buffer) { return reinterpret_cast<GLTextureObj*>(buffer); }
    static PixelBufferObj* BufferOf(GLTextureObj* handle) { return reinterpret_cast<PixelBufferObj*>(handle); }

    void GetFrameTextures(uint32_t frame, GLTextureObj** before, GLTextureObj** after, int* beforeDistance,
                          int* afterDistance) override;
    void GetFrameTexture(uint32_t frame, GLTextureObj** texture) override;
    void GetTextureByIndex(int, GLTextureObj** texture) override { *texture = nullptr; }
    uint32_t FindMissing(bool forward) override;
    void SetCurrentFrame(uint32_t frame) override;
    void SetPixelBufferCount(int count) override;
    int GetPixelBufferCapacity() override;
    void SetRingSize(int frames) override;
    void Flush() override;
    void DecodeStep() override;
    bool HasFrame(uint32_t frame) override;
    bool AddPixelBuffer(PixelBufferObj* buffer) override;
    PixelBufferObj* AcquireRecyclable() override;
    bool Reinsert() override;

    // Test view.
    int CachedCount();
    int FlushCount() const { return flushes_.load(); }
    int DecodeStepCount() const { return steps_.load(); }
    FrameCacheMovie* CurrentMovie();
    // Pretend cached frames at these numbers (no pixels), replacing the content.
    void SetCachedFrames(std::initializer_list<uint32_t> frames);

private:
    void EvictFarthest();

    std::map<uint32_t, std::unique_ptr<PixelBufferObj>> frames_;
    std::unique_ptr<PixelBufferObj> acquired_;  // handed out by AcquireRecyclable until Reinsert
    int capacity_ = 10;
    int ringSize_ = 1;
    std::atomic<int> flushes_{0};
    std::atomic<int> steps_{0};
};
