#include "playback/VideoBufferManager2Tier.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadedTask.h"
#include "playback/FrameCacheMovie.h"

namespace {

// The miss counters are published ints; they stop at the top instead of overflowing.
int SaturatingAdd(int a, int b) {
    return static_cast<int>(std::min<int64_t>(int64_t(a) + b, INT_MAX));
}

std::atomic<VideoBufferManager2Tier::FrameHook> gFrameHook{nullptr};

}  // namespace

VideoBufferManager2Tier::VideoBufferManager2Tier(int pixelBufferCount, int textureCount,
                                                 ThreadedTask* ownerTask)
    : VideoBufferManager(ownerTask),
      pixelBufferCount_(pixelBufferCount),
      textureCount_(textureCount),
      textureCache1_(textureCount, 0),
      textureCache2_(textureCount, 0),
      pixelBuffers_(pixelBufferCount, 0) {
    request_.manager = this;
    ownedPolicy_ = std::make_unique<DecoderPolicyLookAheadKeyframe>(this);
    policy_ = ownedPolicy_.get();
    request_.policy = policy_;
    currentFrame_.store(1);
}

VideoBufferManager2Tier::~VideoBufferManager2Tier() {
    Flush();
    policy_ = nullptr;
    request_.policy = nullptr;
}

void VideoBufferManager2Tier::LockAll() {
    lock_.Lock();
    pixelBuffers_.Lock();
}

void VideoBufferManager2Tier::UnlockAll() {
    pixelBuffers_.Unlock();
    lock_.Unlock();
}

bool VideoBufferManager2Tier::TryLockWithin(uint64_t* waitStartUs, uint64_t patienceUs,
                                            const std::function<bool()>& tryLock) {
    for (;;) {
        if (tryLock()) return true;
        const uint64_t now = MonotonicClock::NowUs();
        if (*waitStartUs == 0)
            *waitStartUs = now;
        else if (now - *waitStartUs >= patienceUs)
            return false;
            // A spin, not a yield: on a busy machine a yield can give the core away for a whole
            // time slice, longer than the holder needs.
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void VideoBufferManager2Tier::NoteLockWaitSince(uint64_t waitStartUs) {
    if (waitStartUs != 0) NoteLockWait(MonotonicClock::NowUs() - waitStartUs);
}

bool VideoBufferManager2Tier::TryLockAll() {
    if (!lock_.TryLock()) return false;
    if (pixelBuffers_.TryLock()) return true;
    lock_.Unlock();
    return false;
}

void VideoBufferManager2Tier::HandOut(GLTextureObj* beforeTexture, GLTextureObj* afterTexture,
                                      GLTextureObj** before, GLTextureObj** after) {
    // A one-entry texture cache refilled the before frame's entry with the after frame.
    if (beforeTexture == afterTexture) beforeTexture = nullptr;
    // Hand both out locked, always in address order (still under the texture cache's lock, so
    // nothing changes them meanwhile), so that no two texture locks are ever taken in both
    // orders.
    GLTextureObj* first = std::min(beforeTexture, afterTexture, std::less<GLTextureObj*>());
    GLTextureObj* second = std::max(beforeTexture, afterTexture, std::less<GLTextureObj*>());
    for (GLTextureObj* t : {first, second}) {
        if (!t) continue;
        GLTextureObj** out = (t == beforeTexture) ? before : after;
        if (!out) continue;  // nobody to hand it to
        t->itemLock.Lock();
        *out = t;
    }
}

void VideoBufferManager2Tier::DropFartherNeighbour(bool* keepBefore, int beforeDist,
                                                   bool* keepAfter, int afterDist) {
    if (!*keepBefore || !*keepAfter) return;
    // The farther neighbour goes once it lies too far away; on a tie the later one.
    if (beforeDist <= afterDist && afterDist > kNeighbourReach)
        *keepAfter = false;
    else if (beforeDist > kNeighbourReach)
        *keepBefore = false;
}

void VideoBufferManager2Tier::GetFrameTextures(uint32_t frame, GLTextureObj** before,
                                               GLTextureObj** after, int* beforeDistance,
                                               int* afterDistance) {
    // A flush on another thread: no textures rather than a stalled render thread.
    if (!ready_.load()) {
        if (before) *before = nullptr;
        if (after) *after = nullptr;
        return;
    }
    // Before tier 1: deleting textures holds up no delivery, and no texture lock is taken
    // under tier 1 for it.
    ReleaseFlushedTextures();
    uint64_t waitStart = 0;  // no wait until a try fails
    const auto tier1 = [this] { return TryLockAll(); };
    // While the decode side holds tier 1 (a delivery, a plan, a flush), a texture of the frame
    // itself will do after a short try; anything else only once the whole patience is spent.
    if (!TryLockWithin(&waitStart, kShortPatienceUs, tier1) &&
        (HasValidTexture(frame) || !TryLockWithin(&waitStart, kLockPatienceUs, tier1))) {
        // Answered from the textures already uploaded; the next render looks again.
        AnswerFromTextures(waitStart, frame, before, after, beforeDistance, afterDistance);
        return;
    }
    NoteLockWaitSince(waitStart);
    NoteFrame(frame);
    int beforeDist = -1, afterDist = -1;
    PixelBufferObj* beforeBuffer = pixelBuffers_.NearestAtOrBefore(frame, &beforeDist, true);
    PixelBufferObj* afterBuffer = pixelBuffers_.NextAfter(frame, &afterDist, false);

    if (beforeDist > 1) {
        ++missCount_;
        missDistance_ = SaturatingAdd(missDistance_, beforeDist);
        missCountSnapshot_.store(missCount_);
        missDistanceSnapshot_.store(missDistance_);
        ++misses_;
    }
    bool keepBefore = beforeBuffer != nullptr, keepAfter = afterBuffer != nullptr;
    DropFartherNeighbour(&keepBefore, beforeDist, &keepAfter, afterDist);
    PixelBufferObj* buffers[2] = {keepBefore ? beforeBuffer : nullptr,
                                  keepAfter ? afterBuffer : nullptr};
    // Each kept frame is held by its own lock while it is read: a decoder that picks it to
    // refill, or a cache that lets it go, waits for the upload rather than the other way round.
    // Taken in address order, as the textures are handed out.
    for (PixelBufferObj* b : {std::min(buffers[0], buffers[1], std::less<PixelBufferObj*>()),
                              std::max(buffers[0], buffers[1], std::less<PixelBufferObj*>())}) {
        if (!b) continue;
        b->itemLock.Lock();
        b->inUse = true;
    }
    if (beforeDistance) *beforeDistance = beforeDist;
    if (afterDistance) *afterDistance = afterDist;

    exact_ = (beforeDist == 0);
    if (exact_) ++hits_;
    // A running forward batch follows the play rather than pausing at its end.
    if (decoding_ && movie_) ownedPolicy_->FollowPlay(frame, movie_->GetFrameCount(), &request_);
    if (!exact_ && policy_->IsOutsideRequest(frame, &request_)) {
        // Abandon the running batch and let the next one be urgent.
        request_.flags =
            (request_.flags & ~DecodeRequest::kFlagRunToEnd) | DecodeRequest::kFlagMissedOutside;
        if (ownerTask_) ownerTask_->Wake();
    }
    const bool pot = forcePOT_.load();
    // Texture cache 1 is taken before tier 1 goes, and nobody else holds it (its other users
    // take it only under tier 1), so this never waits; a flush that comes now invalidates the
    // textures only after these uploads, so no frame of the old movie stays valid.
    textureCache1_.Lock();
    // The uploads run without tier 1: the decode side delivers meanwhile.
    UnlockAll();
    GLTextureObj* textures[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (!buffers[i]) continue;
        // Taken again below: one texture lock is never held while the other is taken.
        textures[i] = textureCache1_.Upload(buffers[i], pot);
        if (textures[i]) textures[i]->itemLock.Unlock();
    }
    HandOut(textures[0], textures[1], before, after);
    textureCache1_.Unlock();
    for (PixelBufferObj* b : buffers)
        if (b) b->itemLock.Unlock();
}

bool VideoBufferManager2Tier::HasValidTexture(uint32_t frame) {
    if (!textureCache1_.TryLock()) return false;
    GLTextureObj* t = nullptr;
    int distance = -1;
    textureCache1_.FindValidNeighbours(frame, &t, &distance, nullptr, nullptr);
    textureCache1_.Unlock();
    return t && distance == 0;
}

void VideoBufferManager2Tier::AnswerFromTextures(uint64_t waitStartUs, uint32_t frame,
                                                 GLTextureObj** before, GLTextureObj** after,
                                                 int* beforeDistance, int* afterDistance) {
    if (before) *before = nullptr;
    if (after) *after = nullptr;
    // The decode side takes texture cache 1's lock only under tier 1, and briefly (a flush's
    // InvalidateAll, the counters): once the patience is spent, no textures this time.
    const bool locked =
        TryLockWithin(&waitStartUs, kLockPatienceUs, [this] { return textureCache1_.TryLock(); });
    NoteLockWaitSince(waitStartUs);
    lockedOut_.fetch_add(1);
    // Atomics only: the deck's position is known (and an idle decode thread woken) all the same.
    SetCurrentFrame(frame);
    if (!locked) return;
    // A flush that began meanwhile: its frames are not shown any more.
    if (ready_.load()) {
        GLTextureObj *beforeTexture = nullptr, *afterTexture = nullptr;
        int beforeDist = -1, afterDist = -1;
        textureCache1_.FindValidNeighbours(frame, &beforeTexture, &beforeDist, &afterTexture,
                                           &afterDist);
        bool keepBefore = beforeTexture != nullptr, keepAfter = afterTexture != nullptr;
        DropFartherNeighbour(&keepBefore, beforeDist, &keepAfter, afterDist);
        HandOut(keepBefore ? beforeTexture : nullptr, keepAfter ? afterTexture : nullptr, before,
                after);
        if (beforeDistance) *beforeDistance = beforeDist;
        if (afterDistance) *afterDistance = afterDist;
    }
    textureCache1_.Unlock();
}

void VideoBufferManager2Tier::GetFrameTexture(uint32_t frame, GLTextureObj** texture) {
    ReleaseFlushedTextures();  // before tier 1, as GetFrameTextures
    uint64_t waitStart = 0;
    if (!TryLockWithin(&waitStart, kLockPatienceUs, [this] { return TryLockAll(); })) {
        // As GetFrameTextures: the frame already uploaded into texture cache 2, if any.
        const bool locked =
            TryLockWithin(&waitStart, kLockPatienceUs, [this] { return textureCache2_.TryLock(); });
        NoteLockWaitSince(waitStart);
        lockedOut_.fetch_add(1);
        if (!locked) return;
        GLTextureObj* t = nullptr;
        if (ready_.load()) textureCache2_.FindValidNeighbours(frame, &t, nullptr, nullptr, nullptr);
        if (t && texture) {
            t->itemLock.Lock();
            *texture = t;
        }
        textureCache2_.Unlock();
        return;
    }
    NoteLockWaitSince(waitStart);
    if (PixelBufferObj* buffer = pixelBuffers_.NearestAtOrBefore(frame, nullptr, false)) {
        GLTextureObj* t = textureCache2_.Upload(buffer, forcePOT_.load());
        if (texture)
            *texture = t;
        else if (t)
            t->itemLock.Unlock();
    }
    UnlockAll();
}

void VideoBufferManager2Tier::ReleaseFlushedTextures() {
    // After a flush no entry keeps a texture sized for the previous picture: the next one
    // refills only the entries it needs. Each cache's own lock is enough, and only tried.
    textureCache1_.ReleaseFlushed();
    textureCache2_.ReleaseFlushed();
}

void VideoBufferManager2Tier::GetTextureByIndex(int index, GLTextureObj** texture) {
    // Texture cache 1 guards its own entries; tier 1 is not needed.
    if (texture) *texture = textureCache1_.GetByIndex(index);
}

void VideoBufferManager2Tier::SetCurrentFrame(uint32_t frame) {
    // Eviction first: NoteFrame wakes an idle decode thread, which on a busy core can plan and
    // store a whole batch for the new frame before this thread goes on. Evicting around the old
    // position meanwhile dropped the batch's own frames, and a still deck never got them (the
    // same batch is not planned again at the same frame once it stored frames).
    pixelBuffers_.SetCurrentFrame(frame);
    if (FrameHook hook = gFrameHook.load()) hook();
    NoteFrame(frame);
}

void VideoBufferManager2Tier::SetCurrentFrameHookForTest(FrameHook hook) { gFrameHook.store(hook); }

uint32_t VideoBufferManager2Tier::FindMissing(bool forward) {
    uint32_t current = currentFrame_.load();
    return forward ? pixelBuffers_.FindMissingForward(current)
                   : pixelBuffers_.FindMissingBackward(current);
}

void VideoBufferManager2Tier::SetMovie(FrameCacheMovie* movie) {
    LockAll();
    movie_ = movie;
    if (movie) SetRingSize(movie->GetFrameCount());
    UnlockAll();
}

void VideoBufferManager2Tier::SetPixelBufferCount(int count) {
    LockAll();
    request_.flags &= ~DecodeRequest::kFlagRunToEnd;
    PixelBufferCache::FrameMap dropped = pixelBuffers_.TakeAll();
    pixelBuffers_.SetLength(count);
    lastPlan_ = Plan();
    ++emptied_;
    policy_->Reset();
    SyncPool(dropped.size());
    UnlockAll();
    FreeFrames(&dropped);
}

int VideoBufferManager2Tier::GetPixelBufferCapacity() { return pixelBuffers_.GetCapacity(); }
int VideoBufferManager2Tier::GetTextureCapacity() { return textureCache1_.GetCapacity(); }

void VideoBufferManager2Tier::SetRingSize(int frames) {
    // A movie always has at least one frame.
    const uint32_t ring = static_cast<uint32_t>(std::max(1, frames));
    pixelBuffers_.SetRingSize(ring);
    textureCache1_.SetRingSize(ring);
    textureCache2_.SetRingSize(ring);
}

void VideoBufferManager2Tier::Flush() {
    LockAll();
    ready_.store(false);
    textureCache2_.InvalidateAll();
    textureCache1_.InvalidateAll();
    // Out of the index under tier 1, so no lookup finds them any more; freed once it is let go.
    PixelBufferCache::FrameMap dropped = pixelBuffers_.TakeAll();
    lastPlan_ = Plan();
    ++emptied_;
    exact_ = true;
    ready_.store(true);
    SetCurrentFrame(0);
    lastRequestedEnd_ = 0;
    missCount_ = 0;
    missDistance_ = 0;
    SyncPool(dropped.size());
    UnlockAll();
    FreeFrames(&dropped);
}

void VideoBufferManager2Tier::FreeFrames(PixelBufferCache::FrameMap* frames) {
    for (auto& [frame, entry] : *frames) {
        CBItem* item = entry.item;
        // A renderer still reading it (found before it left the index) is done first.
        item->itemLock.Lock();
        item->itemLock.Unlock();
        size_t bytes = 0;
        if (uint8_t* block = static_cast<PixelBufferObj*>(item)->ReleaseData(&bytes))
            pool_.Give(block, bytes);
        delete item;
    }
    frames->clear();
    LockAll();
    SyncPool();
    UnlockAll();
}

void VideoBufferManager2Tier::SyncPool(size_t leaving) {
    pool_.SetHeld(pixelBuffers_.GetCapacity(),
                  pixelBuffers_.GetHeldCount() + static_cast<int>(leaving));
}

void VideoBufferManager2Tier::PrepareFrameMemory(size_t bytes) {
    LockAll();
    SyncPool();
    UnlockAll();
    pool_.SetBlockBytes(bytes);
}

uint8_t* VideoBufferManager2Tier::TakeSpareMemory(size_t bytes) {
    // The pool counts the block as the cache's until the frame is added (AddPixelBuffer says
    // how many it holds then).
    return pool_.Take(bytes);
}

bool VideoBufferManager2Tier::DecodeStep() {
    FrameCacheMovie* movie;
    {
        MutexLock hold(lock_);
        movie = movie_;
    }
    if (!movie || !movie->IsOpen()) return false;
    movie->LockBuffers();
    LockAll();
    const uint32_t planFrame = currentFrame_.load();
    // Idle from here unless a batch is planned: a render that moves the deck wakes the thread.
    idleFrame_.store(planFrame);
    idle_.store(true);
    ownedPolicy_->SetDecodeRate(decodeFps_, startSeconds_);
    // Frame 0 is no frame: after a flush, until the deck says where it stands. Planned around,
    // it would name the movie's last frame (the ring's frame before frame 1) and the decoder
    // would seek to the end of the file for nothing.
    bool ok = planFrame != 0 && policy_->FillRequest(movie, planFrame, &request_);
    const Plan plan{request_.startFrame, request_.endFrame, request_.backward, planFrame, false};
    if (ok && lastPlan_.stored && lastPlan_.start == plan.start && lastPlan_.end == plan.end &&
        lastPlan_.backward == plan.backward && lastPlan_.frame == plan.frame) {
        ok = false;
    }
    if (ok) {
        lastRequestedEnd_ = static_cast<int>(static_cast<uint32_t>(request_.endFrame));
        idle_.store(false);
    } else {
        ++idleSteps_;
    }
    const uint64_t storedBefore = pixelBuffers_.GetCounters().inserts;
    const uint64_t emptiedBefore = emptied_;
    decoding_ = ok;
    batchBegan_ = std::chrono::steady_clock::now();
    firstStored_ = lastStored_ = std::chrono::steady_clock::time_point();
    UnlockAll();
    movie->UnlockBuffers();
    if (!ok) return false;
    // No cache lock while decoding: the decoder takes LockAll for each frame it delivers.
    movie->Decode(&request_);
    LockAll();
    decoding_ = false;
    const uint64_t frames = pixelBuffers_.GetCounters().inserts - storedBefore;
    // A batch that stored nothing (a decoder that refused or failed) is not tried again at
    // once: the thread waits as when idle, so a broken file does not keep a core busy. Under
    // LockAll: a flush on another thread resets the plan, and a cache emptied meanwhile holds
    // none of what the batch stored: nothing to learn from it.
    const bool stored = frames != 0;
    lastPlan_ = emptied_ == emptiedBefore ? plan : Plan();
    lastPlan_.stored = stored && emptied_ == emptiedBefore;
    const auto began = batchBegan_, first = firstStored_, last = lastStored_;
    UnlockAll();
    // How long a batch takes to its first frame (waking, seeking) and how fast it stores frames
    // after it, smoothed over batches.
    if (frames >= kRateMinFrames && last > first) {
        const double start = std::chrono::duration<double>(first - began).count();
        const double rate =
            double(frames - 1) / std::chrono::duration<double>(last - first).count();
        decodeFps_ = decodeFps_ > 0 ? decodeFps_ * (1 - kRateWeight) + rate * kRateWeight : rate;
        startSeconds_ =
            startSeconds_ > 0 ? startSeconds_ * (1 - kRateWeight) + start * kRateWeight : start;
    }
    if (!stored) {
        idleFrame_.store(planFrame);
        idle_.store(true);
    }
    return stored;
}

void VideoBufferManager2Tier::NoteStored() {
    if (!decoding_) return;
    lastStored_ = std::chrono::steady_clock::now();
    if (firstStored_ == std::chrono::steady_clock::time_point()) firstStored_ = lastStored_;
}

void VideoBufferManager2Tier::NoteFrame(uint32_t frame) {
    currentFrame_.store(frame);
    // The decode thread rests until woken or its poll: a deck that moved may have work for it.
    if (idle_.load() && frame != idleFrame_.load() && idle_.exchange(false) && ownerTask_)
        ownerTask_->Wake();
}

bool VideoBufferManager2Tier::HasFrame(uint32_t frame) {
    LockAll();
    bool has = !pixelBuffers_.IsMissing(frame);
    UnlockAll();
    return has;
}

GLTextureCB* VideoBufferManager2Tier::GetTextureCache() { return &textureCache1_; }
PixelBufferCache* VideoBufferManager2Tier::GetPixelBufferCache() { return &pixelBuffers_; }
int VideoBufferManager2Tier::GetMissCountSnapshot() { return missCountSnapshot_.load(); }
int VideoBufferManager2Tier::GetMissDistanceSnapshot() { return missDistanceSnapshot_.load(); }
int VideoBufferManager2Tier::GetPixelBufferCount() { return pixelBufferCount_; }

int VideoBufferManager2Tier::GetPadding(int size) {
    if (RectangleTexturesSupported.load()) return 0;
    return NextPowerOfTwo(size) - size;
}

bool VideoBufferManager2Tier::AddPixelBuffer(PixelBufferObj* buffer) {
    if (!buffer) return false;
    LockAll();
    bool duplicate = !pixelBuffers_.IsMissing(buffer->frameNumber);
    if (!duplicate) {
        pixelBuffers_.Insert(buffer);
        ++allocations_;
        NoteStored();
    }
    SyncPool();
    UnlockAll();
    // The cache owns what it is given: a second copy of a cached frame is not kept.
    if (duplicate) delete buffer;
    return true;
}

PixelBufferObj* VideoBufferManager2Tier::AcquireRecyclable(uint32_t incoming) {
    LockAll();
    PixelBufferObj* buffer = pixelBuffers_.AcquireRecyclable(incoming);
    UnlockAll();
    return buffer;
}

bool VideoBufferManager2Tier::Reinsert() {
    LockAll();
    bool ok = pixelBuffers_.Reinsert();
    if (ok) NoteStored();
    UnlockAll();
    return ok;
}

void VideoBufferManager2Tier::SetTextureUploader(TextureUploader* uploader) {
    LockAll();
    textureCache1_.SetUploader(uploader);
    textureCache2_.SetUploader(uploader);
    UnlockAll();
}

int VideoBufferManager2Tier::GetLastRequestedEnd() {
    MutexLock hold(lock_);
    return lastRequestedEnd_;
}

bool VideoBufferManager2Tier::IsExact() {
    MutexLock hold(lock_);
    return exact_;
}

VideoBufferManager2Tier::Counters VideoBufferManager2Tier::GetCounters() {
    LockAll();
    Counters c;
    auto pixels = pixelBuffers_.GetCounters();
    auto t1 = textureCache1_.GetCounters();
    auto t2 = textureCache2_.GetCounters();
    c.hits = hits_;
    c.misses = misses_;
    c.uploads = t1.uploads + t2.uploads;
    c.textureHits = t1.hits + t2.hits;
    c.evictions = pixels.evictions + t1.evictions + t2.evictions;
    c.allocations = allocations_;
    c.recycles = pixels.recycles;
    c.idleSteps = idleSteps_;
    c.longestLockWaitUs = longestLockWaitUs_.load();
    c.lockedOut = lockedOut_.load();
    UnlockAll();
    return c;
}

void VideoBufferManager2Tier::ResetLongestLockWait() { longestLockWaitUs_.store(0); }

void VideoBufferManager2Tier::NoteLockWait(uint64_t us) {
    // Only the render thread writes it: a plain compare is enough.
    if (us > longestLockWaitUs_.load()) longestLockWaitUs_.store(us);
}

std::string VideoBufferManager2Tier::FormatCounters(const Counters& c) {
    return "hits " + std::to_string(c.hits) + ", misses " + std::to_string(c.misses) +
           ", uploads " + std::to_string(c.uploads) + ", texture hits " +
           std::to_string(c.textureHits) + ", evictions " + std::to_string(c.evictions) +
           ", allocations " + std::to_string(c.allocations) + ", recycles " +
           std::to_string(c.recycles) + ", answered from the textures " +
           std::to_string(c.lockedOut);
}
