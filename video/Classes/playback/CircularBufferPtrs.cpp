#include "playback/CircularBufferPtrs.h"

#include <algorithm>
#include <climits>

#include "platform/CBItem.h"

namespace {

// Frame f on the ring 1 .. n (n >= 1); frame 0 is frame n.
uint32_t WrapFrame(uint32_t f, uint32_t n) { return f == 0 ? n : (f - 1) % n + 1; }

int ClampDistance(int64_t d) { return static_cast<int>(std::min<int64_t>(d, INT_MAX)); }

}  // namespace

CircularBufferPtrs::CircularBufferPtrs(int capacity, uint32_t ringSize)
    : CircularBuffer(std::max(1, capacity), ringSize) {
    RebuildEntries();
}

// OnItemRemoved is the base's here: a derived cache that owns its items clears in its own
// destructor.
CircularBufferPtrs::~CircularBufferPtrs() { Clear(); }

void CircularBufferPtrs::SetLength(int capacity) {
    MutexLock hold(lock_);
    Clear();
    // A cache always has room for the frame on screen.
    capacity = std::max(1, capacity);
    if (capacity != capacity_) {
        capacity_ = capacity;
        Reset();
    }
}

bool CircularBufferPtrs::IsMissing(uint32_t frame) {
    MutexLock hold(lock_);
    return index_.find(frame) == index_.end();
}

CBItem* CircularBufferPtrs::SelectVictim() {
    auto it = FindVictim(0);
    return it == index_.end() ? nullptr : it->second.item;
}

CircularBufferPtrs::FrameMap::iterator CircularBufferPtrs::FindVictim(uint32_t incoming) {
    if (!entries_.empty() && entries_.front() == nullptr) return index_.end();
    if (index_.empty()) return index_.end();
    // A ring of 0 (no movie attached yet) counts as one frame, so nothing divides by zero.
    const int64_t n = std::max<uint32_t>(1, ringSize_.load());
    const int64_t current = currentFrame_.load();
    const uint32_t p = static_cast<uint32_t>((n / 2 + current) % n);  // opposite the current frame

    auto a = index_.upper_bound(p);
    if (a == index_.end()) a = index_.begin();
    auto b = index_.upper_bound(p);
    b = (b == index_.begin()) ? std::prev(index_.end()) : std::prev(b);

    auto counted = [n](int64_t d) { return (d < 0 || d > n / 2) ? 0 : d; };
    const int64_t fa = a->first, fb = b->first;
    const int64_t behind =
        counted(current > fa ? current - fa : current - fa + n);  // going backward
    const int64_t ahead = counted(current < fb ? fb - current : fb - current + n);  // going forward
    int64_t da = behind, db = ahead;
    uint32_t lo = 0, hi = 0;
    const bool swinging = GetKeptSpan(&lo, &hi);
    // A deck moving one way needs the frames it moves towards: a frame it left behind counts as
    // kTrailWeight times as far (a few stay for a jitter or a turn). Else a cache of 16 frames
    // kept 8 behind a deck playing forward and dropped what its decoder had just run on to.
    const int direction = swing_.LastDirection();
    if (!swinging && direction > 0) da *= kTrailWeight;
    if (!swinging && direction < 0) db *= kTrailWeight;
    // Equally far: the frame ahead goes, unless the deck plays forward, where it is the frame
    // just decoded for it (a full cache then lost each new frame and sent the decoder back).
    const bool forward = direction > 0;
    auto victim = da < db || (da == db && !(forward && da > 0)) ? b : a;
    // A frame the deck moves towards does not make way for one beyond it while a frame it left
    // behind remains: the hole would cost a seek, on a long group of pictures a decode from its
    // keyframe (a decoder runs on past its batch's end, into a full cache).
    if (!swinging && incoming != 0 && a != b) {
        const int64_t in = int64_t(incoming) - current;
        const int64_t inAhead = in >= 0 ? in : in + n, inBehind = in <= 0 ? -in : n - in;
        if (direction > 0 && victim == b && ahead > 0 && behind > 0 && inAhead > ahead &&
            inAhead <= n / 2)
            return a;
        if (direction < 0 && victim == a && behind > 0 && ahead > 0 && inBehind > behind &&
            inBehind <= n / 2)
            return b;
    }

    // A swinging deck keeps its span: the lowest frame below it or the highest above it goes,
    // whichever lies farther from the position.
    if (!swinging || victim->first < lo || victim->first > hi) return victim;
    auto lowest = index_.begin();
    auto highest = std::prev(index_.end());
    const bool below = lowest->first<lo, above = highest->first> hi;
    if (below && above)
        return current - int64_t(lowest->first) >= int64_t(highest->first) - current ? lowest
                                                                                     : highest;
    if (below) return lowest;
    if (above) return highest;
    return victim;
}

bool CircularBufferPtrs::GetKeptSpan(uint32_t* lo, uint32_t* hi, int* turns) {
    MutexLock hold(lock_);
    uint32_t l = 0, h = 0;
    int t = 0;
    if (!swing_.Get(&l, &h, &t) || int64_t(h) - int64_t(l) + 1 >= capacity_) return false;
    *lo = l;
    *hi = h;
    if (turns) *turns = t;
    return true;
}

bool CircularBufferPtrs::Insert(CBItem* item, uint32_t* evictedFrame) {
    MutexLock hold(lock_);
    if (!item || index_.count(item->frameNumber)) return true;
    auto victimAt = FindVictim(item->frameNumber);
    if (victimAt != index_.end()) {
        CBItem* victim = victimAt->second.item;
        // The victim's list and index nodes carry the new item: a full cache allocates nothing.
        auto node = index_.extract(victimAt);
        if (evictedFrame) *evictedFrame = node.key();
        EntryList::iterator entry = node.mapped().entry;
        entries_.splice(entries_.end(), entries_, entry);
        *entry = item;
        node.key() = item->frameNumber;
        node.mapped() = IndexEntry{item, entry};
        index_.insert(std::move(node));
        ++counters_.evictions;
        OnItemRemoved(victim);
    } else {
        if (!entries_.empty() && entries_.front() == nullptr)
            entries_.splice(entries_.end(), entries_, entries_.begin());
        else
            entries_.push_back(nullptr);
        EntryList::iterator entry = std::prev(entries_.end());
        *entry = item;
        index_.emplace(item->frameNumber, IndexEntry{item, entry});
    }
    ++counters_.inserts;
    return true;
}

float CircularBufferPtrs::GetScore(uint32_t frame) { return index_.count(frame) ? 0.0f : -1.0f; }

CBItem* CircularBufferPtrs::NearestAtOrBefore(uint32_t frame, int* distance, bool setCurrent) {
    MutexLock hold(lock_);
    // The renderer's frame becomes current even when nothing lies at or before it: eviction
    // must keep the frames about to be decoded there, not those around a stale position.
    if (setCurrent) SetCurrentFrame(frame);
    auto it = index_.upper_bound(frame);
    if (it == index_.begin()) return nullptr;
    --it;
    if (distance) *distance = ClampDistance(int64_t(frame) - it->first);
    return it->second.item;
}

CBItem* CircularBufferPtrs::NextAfter(uint32_t frame, int* distance, bool setCurrent) {
    MutexLock hold(lock_);
    auto it = index_.upper_bound(frame);
    if (it == index_.end()) return nullptr;
    if (setCurrent) SetCurrentFrame(frame);
    if (distance) *distance = ClampDistance(int64_t(it->first) - frame);
    return it->second.item;
}

uint32_t CircularBufferPtrs::FindMissingForward(uint32_t frame) {
    MutexLock hold(lock_);
    const uint32_t n = ringSize_.load();
    if (n == 0) return 0;  // no movie: no frames to miss
    const uint32_t start = WrapFrame(frame, n);
    auto it = index_.find(start);
    if (it == index_.end()) return start;
    // Follow the run of consecutive cached frames; past frame n it goes on at frame 1.
    for (uint32_t x = start;;) {
        uint32_t next = (x == n) ? 1 : x + 1;
        if (next == start) return 0;
        it = (next == 1) ? index_.begin() : std::next(it);
        if (it == index_.end() || it->first != next) return next;
        x = next;
    }
}

uint32_t CircularBufferPtrs::FindMissingBackward(uint32_t frame) {
    MutexLock hold(lock_);
    const uint32_t n = ringSize_.load();
    if (n == 0) return 0;
    const uint32_t start = WrapFrame(frame, n);

    // The first uncached frame below the run of cached frames that ends at from; below frame
    // 1 it goes on at frame n. 0 when the walk comes back to from.
    auto walkDown = [&](uint32_t from, FrameMap::iterator it) -> uint32_t {
        for (uint32_t x = from;;) {
            uint32_t prev = (x == 1) ? n : x - 1;
            if (prev == from) return 0;
            if (x == 1) it = index_.upper_bound(n);
            if (it == index_.begin()) return prev;
            --it;
            if (it->first != prev) return prev;
            x = prev;
        }
    };

    auto it = index_.find(start);
    if (it != index_.end()) return walkDown(start, it);
    const uint32_t below = (start == 1) ? n : start - 1;
    auto itBelow = index_.find(below);
    if (below == start || itBelow == index_.end()) return below;
    // The frame below is cached: the batch goes below its run (the walk ends at start at the
    // latest, which is missing).
    return walkDown(below, itBelow);
}

void CircularBufferPtrs::Clear() {
    MutexLock hold(lock_);
    for (auto& [frame, entry] : TakeAll()) OnItemRemoved(entry.item);
}

CircularBufferPtrs::FrameMap CircularBufferPtrs::TakeAll() {
    MutexLock hold(lock_);
    FrameMap taken;
    taken.swap(index_);
    // Every listed entry is free again (a free list is all free entries, so its order holds).
    for (auto& [frame, entry] : taken) *entry.entry = nullptr;
    return taken;
}

void CircularBufferPtrs::OnItemRemoved(CBItem*) {}

void CircularBufferPtrs::Reset() {
    MutexLock hold(lock_);
    RebuildEntries();
}

void CircularBufferPtrs::RebuildEntries() {
    entries_.assign(static_cast<size_t>(capacity_), nullptr);
    index_.clear();
    pending_ = nullptr;
    pendingEntry_.clear();
    pendingNode_ = FrameMap::node_type();
}

CBItem* CircularBufferPtrs::AcquireRecyclable(uint32_t incoming) {
    // One item at a time: a second hand-out before Reinsert would lose the first.
    if (pending_) return nullptr;
    auto it = FindVictim(incoming);
    if (it == index_.end()) return nullptr;  // a free entry is left, and stays where it is
    CBItem* victim = it->second.item;
    pendingEntry_.splice(pendingEntry_.end(), entries_, it->second.entry);
    pendingNode_ = index_.extract(it);
    // A renderer that found it before it left the index may still be reading it: that ends
    // first. Out of the index, nobody else finds it until Reinsert, so it is handed out
    // unlocked (its holder takes the cache lock again for Reinsert; holding the item then would
    // take the two locks in the reverse of every other user's order).
    victim->itemLock.Lock();
    victim->itemLock.Unlock();
    pending_ = victim;
    ++counters_.evictions;
    ++counters_.recycles;
    return victim;
}

bool CircularBufferPtrs::Reinsert() {
    // Nothing handed out (or the cache was reset meanwhile): the caller keeps its item.
    if (!pending_) return false;
    CBItem* item = pending_;
    pending_ = nullptr;
    EntryList::iterator entry = pendingEntry_.begin();
    if (index_.count(item->frameNumber)) {
        // The refilled frame is cached already: keep that copy and let this one go, so no
        // frame is indexed twice.
        *entry = nullptr;
        entries_.splice(entries_.begin(), pendingEntry_, entry);
        pendingNode_ = FrameMap::node_type();
        OnItemRemoved(item);
        return true;
    }
    *entry = item;
    entries_.splice(entries_.end(), pendingEntry_, entry);
    pendingNode_.key() = item->frameNumber;
    pendingNode_.mapped() = IndexEntry{item, entry};
    index_.insert(std::move(pendingNode_));
    pendingNode_ = FrameMap::node_type();
    ++counters_.inserts;
    return true;
}

uint32_t CircularBufferPtrs::GetCurrentFrame() { return currentFrame_.load(); }

int CircularBufferPtrs::GetItemCount() {
    MutexLock hold(lock_);
    return static_cast<int>(index_.size());
}

int CircularBufferPtrs::GetHeldCount() {
    MutexLock hold(lock_);
    return static_cast<int>(index_.size()) + (pending_ ? 1 : 0);
}

CircularBufferPtrs::Counters CircularBufferPtrs::GetCounters() {
    MutexLock hold(lock_);
    return counters_;
}
