#include "playback/GLTextureCB.h"

#include <algorithm>
#include <climits>

#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "playback/TextureUploader.h"

GLTextureCB::GLTextureCB(int capacity, uint32_t ringSize)
    : CircularBuffer(std::max(1, capacity), ringSize),
      glUploader_(std::make_unique<GLTextureUploader>()),
      uploader_(glUploader_.get()) {
    Allocate();
}

GLTextureCB::~GLTextureCB() {
    MutexLock hold(lock_);
    Clear();
}

void GLTextureCB::SetLength(int capacity) {
    MutexLock hold(lock_);
    // The old entries go before the new capacity is stored: clearing walks capacity_ entries.
    FreeAll();
    capacity_ = std::max(1, capacity);  // Upload always needs an entry to refill
    Allocate();
}

void GLTextureCB::Clear() {
    MutexLock hold(lock_);
    if (entries_) {
        for (int i = 0; i < capacity_; ++i) OnItemRemoved(&entries_[i]);
    }
    // No texture left to fill: the staging storage goes with them.
    uploader_->Release();
    ResetOrderAndIndex();
    flushed_ = false;
}

void GLTextureCB::ResetOrderAndIndex() {
    useOrder_.clear();
    usePlace_.clear();
    for (int i = 0; i < capacity_; ++i) usePlace_.push_back(useOrder_.insert(useOrder_.end(), i));
    index_.clear();
}

void GLTextureCB::OnItemRemoved(CBItem* item) {
    uploader_->Delete(static_cast<GLTextureObj*>(item));
    item->Invalidate();
}

void GLTextureCB::Allocate() {
    MutexLock hold(lock_);
    entries_ = std::make_unique<GLTextureObj[]>(static_cast<size_t>(capacity_));
    ResetOrderAndIndex();
}

void GLTextureCB::FreeAll() {
    MutexLock hold(lock_);
    Clear();
    entries_.reset();
}

GLTextureObj* GLTextureCB::Find(uint32_t frame, bool touch) {
    MutexLock hold(lock_);
    auto it = index_.find(frame);
    if (it == index_.end() || !entries_) return nullptr;
    int i = it->second;
    if (touch) useOrder_.splice(useOrder_.end(), useOrder_, usePlace_[i]);
    entries_[i].itemLock.Lock();
    return &entries_[i];
}

GLTextureObj* GLTextureCB::Upload(PixelBufferObj* buffer, bool forcePowerOfTwo,
                                  uint32_t* evictedFrame) {
    MutexLock hold(lock_);
    ReleaseFlushed();
    if (!buffer || !entries_) return nullptr;
    const uint32_t frame = buffer->frameNumber;
    if (GLTextureObj* t = Find(frame, true)) {
        // Frame numbers identify content: a valid texture of the frame is not uploaded again.
        if (t->HasValidData()) {
            ++counters_.hits;
            return t;
        }
        // Invalidated by a flush: the frame goes into the least recently used entry instead.
        t->itemLock.Unlock();
    }
    const int i = useOrder_.front();
    useOrder_.splice(useOrder_.end(), useOrder_, usePlace_[i]);
    GLTextureObj& entry = entries_[i];
    // An entry that was filled holds its frame number until it is cleared.
    if (entry.frameNumber != 0) {
        if (evictedFrame) *evictedFrame = entry.frameNumber;
        ++counters_.evictions;
    }
    auto old = index_.find(entry.frameNumber);
    if (old != index_.end() && old->second == i) index_.erase(old);
    {
        MutexLock item(entry.itemLock);
        entry.frameNumber = frame;
    }
    uploader_->Upload(&entry, buffer, forcePowerOfTwo);
    index_[frame] = i;
    ++counters_.uploads;
    entry.itemLock.Lock();
    return &entry;
}

void GLTextureCB::FindValidNeighbours(uint32_t frame, GLTextureObj** before, int* beforeDistance,
                                      GLTextureObj** after, int* afterDistance) {
    MutexLock hold(lock_);
    if (before) *before = nullptr;
    if (after) *after = nullptr;
    if (!entries_) return;
    // The index is ordered by frame; an invalidated entry keeps its index place until refilled.
    for (auto it = index_.upper_bound(frame); it != index_.begin();) {
        --it;
        GLTextureObj& t = entries_[it->second];
        if (!t.HasValidData()) continue;
        if (before) *before = &t;
        if (beforeDistance)
            *beforeDistance = static_cast<int>(std::min<uint64_t>(frame - it->first, INT_MAX));
        break;
    }
    for (auto it = index_.upper_bound(frame); it != index_.end(); ++it) {
        GLTextureObj& t = entries_[it->second];
        if (!t.HasValidData()) continue;
        if (after) *after = &t;
        if (afterDistance)
            *afterDistance = static_cast<int>(std::min<uint64_t>(it->first - frame, INT_MAX));
        break;
    }
}

void GLTextureCB::InvalidateAll() {
    MutexLock hold(lock_);
    if (!entries_) return;
    for (int i = 0; i < capacity_; ++i) entries_[i].SetValidData(false);
    flushed_ = true;
}

bool GLTextureCB::ReleaseFlushed() {
    // The render thread never waits for a flush: a cache busy elsewhere is let go next time.
    if (!lock_.TryLock()) return false;
    const bool flushed = flushed_;
    // Every entry was invalidated, and an invalid texture is made anew at its next upload:
    // deleting them all now costs nothing but gives back what the entries the next picture
    // does not refill would keep (a few huge textures after a huge clip), and the staging
    // storage sized for its frames.
    if (flushed) Clear();
    lock_.Unlock();
    return flushed;
}

GLTextureObj* GLTextureCB::GetByIndex(int index) {
    MutexLock hold(lock_);
    if (!entries_ || index < 0 || index >= capacity_) return nullptr;
    return &entries_[index];
}

void GLTextureCB::SetUploader(TextureUploader* uploader) {
    MutexLock hold(lock_);
    uploader_ = uploader ? uploader : glUploader_.get();
}

TextureUploader* GLTextureCB::GetUploader() {
    MutexLock hold(lock_);
    return uploader_;
}

GLTextureCB::Counters GLTextureCB::GetCounters() {
    MutexLock hold(lock_);
    return counters_;
}

std::vector<int> GLTextureCB::GetUseOrder() {
    MutexLock hold(lock_);
    return std::vector<int>(useOrder_.begin(), useOrder_.end());
}
