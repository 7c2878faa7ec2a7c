/*
 * Gives the cache interface default bodies that hold no frames: lookups, flushes and decode steps
 * do nothing or answer empty, and buffers are refused. The movie, miss counters and current frame
 * are still kept. The movie and counters are read under lock_, the lock LockAll takes; the current
 * frame and power-of-two flag are atomics used without it.
 */
#include "playback/VideoBufferManager.h"

#include "playback/FrameCacheMovie.h"

VideoBufferManager::VideoBufferManager(ThreadedTask* ownerTask) : ownerTask_(ownerTask) {}

VideoBufferManager::~VideoBufferManager() = default;

// Only lock_ is taken here, so TryLockAll and UnlockAll pair with it alone.
void VideoBufferManager::LockAll() { lock_.Lock(); }
bool VideoBufferManager::TryLockAll() { return lock_.TryLock(); }
void VideoBufferManager::UnlockAll() { lock_.Unlock(); }
void VideoBufferManager::SetCurrentFrame(uint32_t frame) { currentFrame_.store(frame); }

void VideoBufferManager::SetMovie(FrameCacheMovie* movie) {
    MutexLock hold(lock_);
    movie_ = movie;
}

void VideoBufferManager::SetPixelBufferCount(int) {}
// One buffer and no texture room, matching GetPixelBufferCount and the null texture cache.
int VideoBufferManager::GetPixelBufferCapacity() { return 1; }
int VideoBufferManager::GetTextureCapacity() { return 0; }
void VideoBufferManager::SetRingSize(int) {}
void VideoBufferManager::Flush() {}
void VideoBufferManager::ReleaseFlushedTextures() {}
bool VideoBufferManager::DecodeStep() { return false; }
void VideoBufferManager::SetForcePOT(bool force) { forcePOT_.store(force); }
bool VideoBufferManager::HasFrame(uint32_t) { return false; }

int VideoBufferManager::GetMissCount() {
    MutexLock hold(lock_);
    return missCount_;
}

int VideoBufferManager::GetMissDistance() {
    MutexLock hold(lock_);
    return missDistance_;
}

int VideoBufferManager::GetFrameCount() {
    MutexLock hold(lock_);
    // Under lock_, so a SetMovie on the decode thread cannot swap movie_ between the test and the
    // call; no movie counts as zero frames.
    return movie_ ? movie_->GetFrameCount() : 0;
}

uint32_t VideoBufferManager::GetCurrentFrame() { return currentFrame_.load(); }
GLTextureCB* VideoBufferManager::GetTextureCache() { return nullptr; }
PixelBufferCache* VideoBufferManager::GetPixelBufferCache() { return nullptr; }
int VideoBufferManager::GetMissCountSnapshot() { return 0; }
int VideoBufferManager::GetMissDistanceSnapshot() { return 0; }
bool VideoBufferManager::IsSpare() { return false; }
int VideoBufferManager::GetPixelBufferCount() { return 1; }
int VideoBufferManager::GetPadding(int) { return 0; }
bool VideoBufferManager::AddPixelBuffer(PixelBufferObj*) { return false; }
PixelBufferObj* VideoBufferManager::AcquireRecyclable(uint32_t) { return nullptr; }
bool VideoBufferManager::Reinsert() { return false; }
// The request is a member, so this pointer lives as long as the manager.
DecodeRequest* VideoBufferManager::GetDecodeRequest() { return &request_; }
