#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>

#include "playback/CircularBuffer.h"
#include "playback/SwingSpan.h"

// A cache of item pointers keyed by frame number with a fixed number of entries. When full,
// it evicts the cached frame farthest from the play position next to the point opposite it on
// the ring (a frame a deck moving one way has left behind counting kTrailWeight times as far;
// of two as far, the one behind a deck that plays forward; never a frame a one-way deck moves
// towards for one beyond it while frames it left behind remain), and it lets a decoder take that
// item to refill in place (AcquireRecyclable, then Reinsert). While the deck swings over a span
// the cache can hold (a scratch), frames outside the span go first: the frames the deck comes
// back to stay.
// Threads: as CircularBuffer; every caller holds the cache lock (directly or through the
// manager's LockAll), except SetCurrentFrame (any thread, no lock). Locks: lock_ guards every
// field below but currentFrame_ (atomic); item locks come after the cache lock. An item handed
// out by AcquireRecyclable is out of the index and unlocked (any reader of it is done) until
// Reinsert: its holder refills it without locks.
class CircularBufferPtrs : public CircularBuffer {
public:
    // Free entries (null) form the front; items follow oldest first.
    using EntryList = std::list<CBItem*>;
    struct IndexEntry {
        CBItem* item;
        EntryList::iterator entry;  // the item's place in the entry list
    };
    using FrameMap = std::map<uint32_t, IndexEntry>;

    // What the cache has done since it was made; a person or a benchmark reads them.
    struct Counters {
        uint64_t inserts = 0;  // items indexed by Insert or Reinsert
        uint64_t evictions =
            0;  // items removed to make room (Insert) or handed out (AcquireRecyclable)
        uint64_t recycles = 0;  // items handed out by AcquireRecyclable
    };

    // How much farther a frame a one-way deck left behind counts than one it moves towards.
    static constexpr int64_t kTrailWeight = 4;

    // Lock order: callers hold no lock that comes after this cache's.
    CircularBufferPtrs(int capacity, uint32_t ringSize);
    ~CircularBufferPtrs() override;

    void SetLength(int capacity) override;
    virtual bool IsMissing(uint32_t frame);
    // Indexes the item under its frame, evicting one item when full. An item whose frame is
    // already cached is not inserted (the caller keeps it). Always true.
    virtual bool Insert(CBItem* item, uint32_t* evictedFrame = nullptr);
    // No lock: 0.0 when cached, -1.0 otherwise.
    virtual float GetScore(uint32_t frame);
    // The item of the greatest cached frame not above frame, or null; distance = frame - its frame.
    virtual CBItem* NearestAtOrBefore(uint32_t frame, int* distance, bool setCurrent);
    // The item of the smallest cached frame above frame, or null; distance = its frame - frame.
    virtual CBItem* NextAfter(uint32_t frame, int* distance, bool setCurrent);
    // The first uncached frame at or after frame around the ring; 0 when every frame is cached.
    virtual uint32_t FindMissingForward(uint32_t frame);
    // The first uncached frame below frame around the ring; 0 when every frame is cached.
    virtual uint32_t FindMissingBackward(uint32_t frame);
    void Clear() override;
    // Empties the index as Clear does, but hands its items (with the index's nodes) to the
    // caller instead of letting them go: a caller under a lock others wait for frees them after
    // letting it go. The item out for recycling stays pending.
    FrameMap TakeAll();
    void OnItemRemoved(CBItem* item) override;
    // Capacity free entries, an empty index, no pending item; listed items are not deleted.
    virtual void Reset();
    // No lock. The victim of the insertion of frame `incoming` (0: not known), taken out of the
    // cache once any reader of it is done; null when a free entry is left (the caller makes a
    // new item and inserts it).
    virtual CBItem* AcquireRecyclable(uint32_t incoming);
    // No lock. Files the item from AcquireRecyclable under its new frame.
    virtual bool Reinsert();
    // For reading under the cache lock.
    const FrameMap& GetFrameMap() const { return index_; }
    // No lock. The item the next insertion evicts, or null when a free entry is left.
    virtual CBItem* SelectVictim();

    uint32_t GetCurrentFrame();
    // The play position eviction keeps frames around. No lock: the deck's position moves on the
    // render thread, which must not wait for the decode side.
    void SetCurrentFrame(uint32_t frame) {
        currentFrame_.store(frame);
        swing_.Note(frame);
    }
    // The span the deck swings over when it fits in the cache with a frame to spare (eviction
    // keeps it) and the deck's turns within it (SwingSpan::Get); false otherwise.
    bool GetKeptSpan(uint32_t* lo, uint32_t* hi, int* turns = nullptr);
    int GetItemCount();
    // Items cached and the one out for refilling.
    int GetHeldCount();
    Counters GetCounters();

protected:
    // The list's capacity entries, all free; the index empty.
    void RebuildEntries();
    // The entry an insertion of frame `incoming` (0: not known) evicts; end() when a free entry
    // is left or nothing is cached.
    FrameMap::iterator FindVictim(uint32_t incoming);

    EntryList entries_;
    FrameMap index_;
    CBItem* pending_ = nullptr;
    // The pending item's list and index nodes, kept for its Reinsert.
    EntryList pendingEntry_;
    FrameMap::node_type pendingNode_;
    std::atomic<uint32_t> currentFrame_{0};
    SwingSpan swing_;
    Counters counters_;
};
