#pragma once
// Shared by the frame-cache tests and benchmark: an uploader without GL, a pixel buffer that
// carries its frame number in its pixels, and a movie stub.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "playback/DecodeRequest.h"
#include "playback/FrameCacheMovie.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager.h"

namespace fctest {

// A 4 x 1 BGRA frame whose every pixel word holds the frame number; counts the live ones.
class StampedBuffer : public PixelBufferObj {
public:
    explicit StampedBuffer(uint32_t frame) {
        EnsureCapacity(kBytes);
        width = 4;
        height = 1;
        rowBytes = kBytes;
        Stamp(frame);
        live.fetch_add(1);
    }
    ~StampedBuffer() override { live.fetch_sub(1); }
    void Stamp(uint32_t frame) {
        frameNumber = frame;
        for (int i = 0; i < 4; ++i) std::memcpy(data + 4 * i, &frame, 4);
    }
    // The frame the pixels hold, or 0 when they are torn.
    static uint32_t Read(PixelBufferObj* buffer) {
        uint32_t words[4];
        buffer->Lock();
        std::memcpy(words, buffer->GetData(), sizeof words);
        buffer->Unlock();
        for (uint32_t w : words)
            if (w != words[0]) return 0;
        return words[0];
    }
    static constexpr int kBytes = 16;
    static inline std::atomic<int> live{0};
};

// Marks entries valid without GL and records what was uploaded, reading the pixels as the GL
// uploader would; keeps the storage each texture would hold (4 bytes a pixel of the buffer's
// width x height, as an RGBA texture) until it is deleted, and which threads deleted.
class FakeUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool) override {
        if (duringUpload) duringUpload(buffer);
        std::lock_guard<std::mutex> hold(mutex);
        uploads.push_back(buffer->frameNumber);
        pixelFrames.push_back(StampedBuffer::Read(buffer));
        storage[texture] = size_t(buffer->width) * size_t(buffer->height) * 4;
        texture->SetValidData(true);
    }
    void Delete(GLTextureObj* texture) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++deletes;
        storage.erase(texture);
        deleteThreads.insert(std::this_thread::get_id());
    }
    // The largest storage a texture still holds (0 when none).
    size_t LargestStorage() {
        std::lock_guard<std::mutex> hold(mutex);
        size_t largest = 0;
        for (const auto& [texture, bytes] : storage) largest = std::max(largest, bytes);
        return largest;
    }
    // Runs at the start of each upload (set before the cache is used).
    std::function<void(PixelBufferObj*)> duringUpload;
    std::mutex mutex;
    std::vector<uint32_t> uploads;
    std::vector<uint32_t> pixelFrames;
    std::map<const GLTextureObj*, size_t> storage;
    std::set<std::thread::id> deleteThreads;
    int deletes = 0;
};

class StubMovie : public FrameCacheMovie {
public:
    explicit StubMovie(int frames) : frames(frames) {}
    bool IsOpen() override { return open.load(); }
    int GetFrameCount() override { return frames; }
    int GetDirection() override { return direction.load(); }
    void LockBuffers() override { bufferLock.lock(); }
    void UnlockBuffers() override { bufferLock.unlock(); }
    void Decode(DecodeRequest* request) override {
        // The renderer changes the request's flags under LockAll, as a decoder reads them.
        if (request->manager) request->manager->LockAll();
        requests.push_back(*request);
        if (request->manager) request->manager->UnlockAll();
        if (onDecode) onDecode(request);
    }

    int frames;
    std::atomic<bool> open{true};
    std::atomic<int> direction{1};
    std::recursive_mutex bufferLock;
    std::vector<DecodeRequest> requests;
    std::function<void(DecodeRequest*)> onDecode;
};

}  // namespace fctest
