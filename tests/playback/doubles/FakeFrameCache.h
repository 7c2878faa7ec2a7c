#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "playback/VideoBufferManager.h"

class PixelBufferObj;

// A frame cache without GL: decoded frames stay in memory, each paired with a texture object
// that is never uploaded (it carries the frame number), so the movie, the decoders and the
// player are tested without a context. Textures are handed out locked, as the real cache does. It
// plans batches with the engine's own decode policy and keeps at most its pixel-buffer count of
// frames, evicting the one farthest from the play position. Threads: as VideoBufferManager; lock_
// (LockAll) guards frames_, capacity_ and ringSize_.
class FakeFrameCache : public VideoBufferManager {
public:
    explicit FakeFrameCache(ThreadedTask* ownerTask);
    ~FakeFrameCache() override;

    static VideoBufferManager* Make(ThreadedTask* ownerTask) {
        return new FakeFrameCache(ownerTask);
    }

    // The frames the two handed-out textures stand for (0 for none), read from their decoded
    // pixels, with both texture locks released first (the item locks come after the cache's).
    void FramesOfAndUnlock(GLTextureObj* before, GLTextureObj* after, uint32_t* beforeFrame,
                           uint32_t* afterFrame);

    void GetFrameTextures(uint32_t frame, GLTextureObj** before, GLTextureObj** after,
                          int* beforeDistance, int* afterDistance) override;
    void GetFrameTexture(uint32_t frame, GLTextureObj** texture) override;
    void GetTextureByIndex(int, GLTextureObj** texture) override { *texture = nullptr; }
    uint32_t FindMissing(bool forward) override;
    void SetCurrentFrame(uint32_t frame) override;
    void SetPixelBufferCount(int count) override;
    int GetPixelBufferCapacity() override;
    void SetRingSize(int frames) override;
    void Flush() override;
    bool DecodeStep() override;
    bool HasFrame(uint32_t frame) override;
    bool AddPixelBuffer(PixelBufferObj* buffer) override;
    PixelBufferObj* AcquireRecyclable(uint32_t incoming) override;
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

    struct Entry {
        std::unique_ptr<PixelBufferObj> buffer;
        std::unique_ptr<GLTextureObj> texture;
    };
    void Put(std::unique_ptr<PixelBufferObj> buffer);
    void Retire(std::map<uint32_t, Entry>::iterator it);

    std::map<uint32_t, Entry> frames_;
    std::vector<std::unique_ptr<GLTextureObj>> retired_;
    std::unique_ptr<PixelBufferObj> acquired_;  // handed out by AcquireRecyclable until Reinsert
    int capacity_ = 10;
    int ringSize_ = 1;
    std::atomic<int> flushes_{0};
    std::atomic<int> steps_{0};
};
