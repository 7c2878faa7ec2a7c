#include "playback/doubles/FakeFrameCache.h"

#include <cstdlib>

#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "platform/ThreadedTask.h"
#include "playback/DecoderPolicyLookAheadKeyframe.h"
#include "playback/FrameCacheMovie.h"
#include "playback/doubles/SyntheticFrame.h"

// The policy is given this cache and is deleted by the destructor.
FakeFrameCache::FakeFrameCache(ThreadedTask* ownerTask) : VideoBufferManager(ownerTask) {
    policy_ = new DecoderPolicyLookAheadKeyframe(this);
}

FakeFrameCache::~FakeFrameCache() { delete policy_; }

void FakeFrameCache::GetFrameTextures(uint32_t frame, GLTextureObj** before, GLTextureObj** after,
                                      int* beforeDistance, int* afterDistance) {
    MutexLock hold(lock_);
    *before = nullptr;
    *after = nullptr;
    // upper_bound finds the first cached frame strictly after the request; its predecessor is at
    // or before it. With {97, 103} and frame 100, both distances are 3; with frame 97, before is
    // 97 at distance 0. A side with no frame leaves its distance untouched.
    auto next = frames_.upper_bound(frame);
    if (next != frames_.end()) {
        *after = next->second.texture.get();
        (*after)->itemLock.Lock();
        *afterDistance = static_cast<int>(next->first - frame);
    }
    if (next != frames_.begin()) {
        auto at = std::prev(next);
        *before = at->second.texture.get();
        (*before)->itemLock.Lock();
        *beforeDistance = static_cast<int>(frame - at->first);
    }
    // Only a frame that is not cached exactly wakes the owner task.
    if (frames_.find(frame) == frames_.end() && ownerTask_ != nullptr) {
        ownerTask_->Wake();
    }
}

void FakeFrameCache::GetFrameTexture(uint32_t frame, GLTextureObj** texture) {
    MutexLock hold(lock_);
    auto it = frames_.find(frame);
    *texture = it != frames_.end() ? it->second.texture.get() : nullptr;
    if (*texture != nullptr) {
        (*texture)->itemLock.Lock();
    }
}

// Returns the first uncached frame, scanning from max(1, current) up to the frame count, or down
// to 1, and 0 when none is missing. With current 0 the scan starts at frame 1.
uint32_t FakeFrameCache::FindMissing(bool forward) {
    MutexLock hold(lock_);
    const int64_t n = movie_ != nullptr ? movie_->GetFrameCount() : 0;
    const int64_t c = std::max<int64_t>(1, currentFrame_.load());
    if (forward) {
        for (int64_t f = c; f <= n; ++f) {
            if (frames_.find(uint32_t(f)) == frames_.end()) return uint32_t(f);
        }
    } else {
        // A position past the end starts the backward scan at the last frame.
        for (int64_t f = std::min(c, n); f >= 1; --f) {
            if (frames_.find(uint32_t(f)) == frames_.end()) return uint32_t(f);
        }
    }
    return 0;
}

void FakeFrameCache::SetCurrentFrame(uint32_t frame) {
    VideoBufferManager::SetCurrentFrame(frame);
    if (ownerTask_ != nullptr && !HasFrame(frame)) {
        ownerTask_->Wake();
    }
}

void FakeFrameCache::SetPixelBufferCount(int count) {
    MutexLock hold(lock_);
    // A count below 1 becomes 1. Every cached frame is dropped and the policy starts over.
    capacity_ = std::max(1, count);
    while (!frames_.empty()) {
        Retire(frames_.begin());
    }
    policy_->Reset();
}

int FakeFrameCache::GetPixelBufferCapacity() {
    MutexLock hold(lock_);
    return capacity_;
}

void FakeFrameCache::SetRingSize(int frames) {
    MutexLock hold(lock_);
    ringSize_ = frames;
}

void FakeFrameCache::Flush() {
    MutexLock hold(lock_);
    while (!frames_.empty()) {
        Retire(frames_.begin());
    }
    // Counts each call, including a flush of an empty cache.
    flushes_.fetch_add(1);
}

bool FakeFrameCache::DecodeStep() {
    steps_.fetch_add(1);
    FrameCacheMovie* movie;
    {
        // Copies the movie pointer under lock_ and calls the movie only after releasing it.
        MutexLock hold(lock_);
        movie = movie_;
    }
    if (movie == nullptr || !movie->IsOpen()) {
        return false;
    }
    movie->LockBuffers();
    LockAll();
    // The movie's buffer lock is taken before LockAll. The batch is decoded after both are
    // released, so frames the movie delivers can take the cache's locks.
    const bool planned = policy_->FillRequest(movie, currentFrame_.load(), &request_);
    UnlockAll();
    movie->UnlockBuffers();
    if (planned) {
        movie->Decode(&request_);
    }
    return false;  // the thread keeps its usual wait
}

bool FakeFrameCache::HasFrame(uint32_t frame) {
    MutexLock hold(lock_);
    return frames_.find(frame) != frames_.end();
}

// The caller holds lock_. On equal distances the lower frame goes first: with current 10 and {4,
// 16}, frame 4 is evicted.
void FakeFrameCache::EvictFarthest() {
    const int64_t c = currentFrame_.load();
    auto farthest = frames_.begin();
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (std::llabs(int64_t(it->first) - c) > std::llabs(int64_t(farthest->first) - c)) {
            farthest = it;
        }
    }
    Retire(farthest);
}

bool FakeFrameCache::AddPixelBuffer(PixelBufferObj* buffer) {
    MutexLock hold(lock_);
    // A buffer for a frame already cached replaces the old one, which is destroyed. Then the
    // farthest frames are evicted until the count is back at capacity.
    Put(std::unique_ptr<PixelBufferObj>(buffer));
    while (static_cast<int>(frames_.size()) > capacity_) {
        EvictFarthest();
    }
    return true;
}

// Gives a buffer only when the cache is full; the frame argument is not used. The farthest entry's
// buffer moves into acquired_ and its entry is retired, leaving one slot free for Reinsert.
PixelBufferObj* FakeFrameCache::AcquireRecyclable(uint32_t) {
    MutexLock hold(lock_);
    if (static_cast<int>(frames_.size()) < capacity_ || frames_.empty()) {
        return nullptr;
    }
    const int64_t c = currentFrame_.load();
    auto farthest = frames_.begin();
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (std::llabs(int64_t(it->first) - c) > std::llabs(int64_t(farthest->first) - c)) {
            farthest = it;
        }
    }
    acquired_ = std::move(farthest->second.buffer);
    Retire(farthest);
    return acquired_.get();
}

// Files the acquired buffer under whatever frameNumber it carries now. Returns false when nothing
// is pending.
bool FakeFrameCache::Reinsert() {
    MutexLock hold(lock_);
    if (!acquired_) {
        return false;
    }
    Put(std::move(acquired_));
    return true;
}

int FakeFrameCache::CachedCount() {
    MutexLock hold(lock_);
    return static_cast<int>(frames_.size());
}

FrameCacheMovie* FakeFrameCache::CurrentMovie() {
    MutexLock hold(lock_);
    return movie_;
}

// Replaces the cache with 2 by 2 synthetic frames, one per number given.
void FakeFrameCache::SetCachedFrames(std::initializer_list<uint32_t> frames) {
    MutexLock hold(lock_);
    while (!frames_.empty()) {
        Retire(frames_.begin());
    }
    for (uint32_t f : frames) {
        auto buffer = std::make_unique<PixelBufferObj>();
        SyntheticFrame::Fill(buffer.get(), f, 2, 2);
        buffer->frameNumber = f;
        Put(std::move(buffer));
    }
}

void FakeFrameCache::Retire(std::map<uint32_t, Entry>::iterator it) {
    // A renderer may still hold the texture locked: it lives as long as the cache.
    if (it->second.texture) {
        retired_.push_back(std::move(it->second.texture));
    }
    frames_.erase(it);
}

// frames_[frame] creates the entry if it is new. An existing entry keeps its texture, so a pointer
// a renderer holds stays valid and is only renumbered.
void FakeFrameCache::Put(std::unique_ptr<PixelBufferObj> buffer) {
    const uint32_t frame = buffer->frameNumber;
    Entry& entry = frames_[frame];
    entry.buffer = std::move(buffer);
    if (!entry.texture) {
        entry.texture = std::make_unique<GLTextureObj>();
    }
    entry.texture->frameNumber = frame;
}

// Reads each texture's number and unlocks it before taking lock_. A null texture reports 0.
void FakeFrameCache::FramesOfAndUnlock(GLTextureObj* before, GLTextureObj* after,
                                       uint32_t* beforeFrame, uint32_t* afterFrame) {
    GLTextureObj* textures[2] = {before, after};
    uint32_t* out[2] = {beforeFrame, afterFrame};
    uint32_t numbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (textures[i] != nullptr) {
            numbers[i] = textures[i]->frameNumber;
            textures[i]->itemLock.Unlock();
        }
    }
    MutexLock hold(lock_);
    for (int i = 0; i < 2; ++i) {
        *out[i] = numbers[i];
        // If the entry still holds the same texture, reports the frame read from the buffer's
        // synthetic content rather than the texture's number.
        auto it = frames_.find(numbers[i]);
        // An entry evicted since leaves only its number.
        if (textures[i] != nullptr && it != frames_.end() &&
            it->second.texture.get() == textures[i]) {
            *out[i] = SyntheticFrame::FrameInBuffer(it->second.buffer.get());
        }
    }
}
