#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "playback/PixelBufferCache.h"

namespace {

// A pixel buffer that counts the live ones, so tests see what the cache deletes.
class ProbeBuffer : public PixelBufferObj {
public:
    explicit ProbeBuffer(uint32_t frame) {
        frameNumber = frame;
        ++live;
    }
    ~ProbeBuffer() override { --live; }
    static inline int live = 0;
};

// The cache with its current frame reachable, as the renderer's NearestAtOrBefore sets it.
class TestCache : public PixelBufferCache {
public:
    TestCache(int capacity, uint32_t ring, std::initializer_list<uint32_t> frames,
              uint32_t current = 0)
        : TestCache(capacity, ring, std::vector<uint32_t>(frames), current) {}
    TestCache(int capacity, uint32_t ring, const std::vector<uint32_t>& frames,
              uint32_t current = 0)
        : PixelBufferCache(capacity, ring) {
        for (uint32_t f : frames) Insert(new ProbeBuffer(f));
        currentFrame_ = current;
    }
    std::vector<uint32_t> Frames() {
        std::vector<uint32_t> out;
        for (auto& [frame, entry] : GetFrameMap()) out.push_back(frame);
        return out;
    }
    bool ListOrderHolds() {
        // Free entries first, then items; every listed item indexed under its frame.
        bool seenItem = false;
        size_t items = 0;
        for (CBItem* e : entries_) {
            if (!e) {
                if (seenItem) return false;
                continue;
            }
            seenItem = true;
            ++items;
            auto it = index_.find(e->frameNumber);
            if (it == index_.end() || it->second.item != e) return false;
        }
        return items == index_.size();
    }
    size_t EntryCount() const { return entries_.size(); }
};

class PixelBufferCacheTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ProbeBuffer::live, 0); }
};

struct VictimCase {
    const char* name;
    int capacity;
    uint32_t ring;
    uint32_t current;
    std::initializer_list<uint32_t> cached;
    uint32_t inserted;
    uint32_t evicted;
};

TEST_F(PixelBufferCacheTest, EvictsTheFartherNeighbourOfTheOppositePoint) {
    const VictimCase rows[] = {
        {"EqualDistancesEvictAtOrBeforeRingPoint", 3, 100, 10, {9, 10, 11}, 12, 11},
        {"FartherForwardLoses", 2, 1000, 10, {505, 900}, 11, 505},
        {"CurrentFrameCountsAsZero", 2, 100, 10, {10, 70}, 11, 70},
        {"RingSizeZeroDoesNotDivide", 2, 0, 0, {3, 5}, 4, 5},
        {"RingSizeOne", 2, 1, 1, {1, 2}, 3, 2},
        {"CurrentBeyondRing", 2, 100, 250, {40, 60}, 41, 60},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestCache cache(r.capacity, r.ring, r.cached, r.current);
        uint32_t evicted = 0;
        EXPECT_EQ(cache.SelectVictim()->frameNumber, r.evicted);
        EXPECT_TRUE(cache.Insert(new ProbeBuffer(r.inserted), &evicted));
        EXPECT_EQ(evicted, r.evicted);
        EXPECT_TRUE(cache.IsMissing(r.evicted));
        EXPECT_FALSE(cache.IsMissing(r.inserted));
        EXPECT_EQ(cache.GetItemCount(), r.capacity);
        EXPECT_TRUE(cache.ListOrderHolds());
        EXPECT_EQ(ProbeBuffer::live, r.capacity);
    }
}

// Of two frames as far from the position, the one ahead goes, but for a deck that plays
// forward, where the frame ahead is the one just decoded for it: the one behind goes.
TEST_F(PixelBufferCacheTest, EqualDistancesSpareTheFrameAheadOfAForwardDeck) {
    const struct {
        const char* name;
        std::vector<uint32_t> moves;  // the deck's positions, ending at 10
        uint32_t evicted;
    } rows[] = {
        {"forward", {9, 10}, 9},
        {"backward", {11, 10}, 11},
        {"not known", {10}, 11},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestCache cache(3, 100, {9, 10, 11});
        for (uint32_t f : r.moves) cache.SetCurrentFrame(f);
        uint32_t evicted = 0;
        EXPECT_TRUE(cache.Insert(new ProbeBuffer(12), &evicted));
        EXPECT_EQ(evicted, r.evicted);
    }
}

// A deck moving one way keeps most of the cache ahead of it: a frame it left behind counts four
// times as far as one it moves towards (a cache of 16 kept 8 frames behind a deck playing
// forward and dropped the frames its decoder had just run on to, sending it back for them), and
// a frame it moves towards never makes way for one beyond it while one behind is left (a 10-frame
// 4K cache lost the frame before its decoder's run-on and sought back a whole group for it).
TEST_F(PixelBufferCacheTest, AOneWayDeckKeepsMostFramesWhereItMoves) {
    auto span = [](uint32_t first) {
        std::vector<uint32_t> frames;
        for (uint32_t f = first; f < first + 16; ++f) frames.push_back(f);
        return frames;
    };
    const struct {
        const char* name;
        std::vector<uint32_t> moves;  // the deck's positions, the last its position now
        uint32_t first;               // the cache holds first .. first + 15
        uint32_t inserted, evicted;
    } rows[] = {
        {"forward, 7 behind and 8 ahead", {9, 10}, 3, 19, 3},
        {"forward, 3 behind and 12 ahead", {9, 10}, 7, 23, 7},  // 12 against 3 x 4: the one behind
        {"backward, 8 behind and 7 ahead", {11, 10}, 2, 1, 17},
        {"not known, 8 behind and 7 ahead", {10}, 2, 18, 2},  // the farther goes, as before
        // 13 ahead outweigh 2 behind x 4, but the frame coming lies beyond them: dropping the
        // 13th would leave a hole before it, so a frame behind goes while one is left.
        {"forward, 2 behind and 13 ahead", {9, 10}, 8, 24, 8},
        {"backward, 2 behind and 13 ahead", {31, 30}, 17, 16, 32},
        {"forward, nothing behind", {9, 10}, 10, 26, 25},       // the farthest ahead goes
        {"not known, 2 behind and 13 ahead", {10}, 8, 24, 23},  // the farthest goes
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestCache cache(16, 1000, span(r.first));
        for (uint32_t f : r.moves) cache.SetCurrentFrame(f);
        uint32_t evicted = 0;
        EXPECT_TRUE(cache.Insert(new ProbeBuffer(r.inserted), &evicted));
        EXPECT_EQ(evicted, r.evicted);
    }
}

// A deck that swings over a span the cache holds keeps the span: the frames past it go first,
// though the span's far end lies farther from the position. Played one way, or with a span the
// cache cannot hold with a frame to spare, the farthest frame goes as before.
TEST_F(PixelBufferCacheTest, ASwingingDeckKeepsItsSpan) {
    const std::vector<uint32_t> down{15, 14, 13, 12, 11, 10}, up{11, 12, 13, 14, 15};
    struct Case {
        const char* name;
        int capacity;
        bool swing;
        uint32_t evicted;
    } rows[] = {
        {"swinging", 8, true, 17},
        {"one way", 8, false, 10},
        {"span as large as the cache", 6, true, 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestCache cache(r.capacity, 1000, {10, 11, 12, 13, 14, 15, 16, 17});
        if (r.swing)
            for (uint32_t f : down) cache.SetCurrentFrame(f);
        for (uint32_t f : up) cache.SetCurrentFrame(f);
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(cache.GetKeptSpan(&lo, &hi), r.swing && r.capacity > 6);
        uint32_t evicted = 0;
        EXPECT_TRUE(cache.Insert(new ProbeBuffer(18), &evicted));
        EXPECT_EQ(evicted, r.evicted);
        EXPECT_TRUE(cache.ListOrderHolds());
    }
}

TEST_F(PixelBufferCacheTest, FillsFreeEntriesBeforeEvicting) {
    TestCache cache(3, 100, {});
    uint32_t evicted = 77;
    EXPECT_EQ(cache.SelectVictim(), nullptr);
    cache.Insert(new ProbeBuffer(5), &evicted);
    cache.Insert(new ProbeBuffer(6), &evicted);
    EXPECT_EQ(evicted, 77u);
    EXPECT_TRUE(cache.ListOrderHolds());
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_EQ(cache.GetCounters().evictions, 0u);
}

TEST_F(PixelBufferCacheTest, InsertOfCachedFrameLeavesTheCallersBuffer) {
    TestCache cache(3, 100, {5});
    ProbeBuffer duplicate(5);
    EXPECT_TRUE(cache.Insert(&duplicate));
    EXPECT_NE(cache.GetFrameMap().at(5).item, &duplicate);
    EXPECT_TRUE(cache.Insert(nullptr));
    EXPECT_EQ(cache.GetItemCount(), 1);
}

struct WalkCase {
    const char* name;
    uint32_t ring;
    std::vector<uint32_t> cached;
    uint32_t from;
    uint32_t forward;
    uint32_t backward;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t f = first; f <= last; ++f) v.push_back(f);
    return v;
}

TEST_F(PixelBufferCacheTest, MissingFrameWalks) {
    const WalkCase rows[] = {
        {"RunAroundFrom", 100, {5, 6, 7}, 5, 8, 4},
        {"RunEndingAt", 100, {5, 6, 7}, 7, 8, 4},
        {"NothingCached", 100, {}, 7, 7, 6},
        {"EverythingCached", 100, Range(1, 100), 40, 0, 0},
        {"ForwardAcrossEndOfRing", 100, {98, 99, 100, 1, 2}, 98, 3, 97},
        {"BackwardAcrossStartOfRing", 100, {1, 2, 3}, 3, 4, 100},
        {"UncachedWithCachedBelow", 100, {5, 6, 7}, 8, 8, 4},
        {"UncachedFrameOne", 100, {}, 1, 1, 100},
        {"UncachedWithRunAboveAndBelow", 100, {6, 7, 9, 10}, 8, 8, 5},
        {"AllButOne", 10, {1, 2, 3, 4, 6, 7, 8, 9, 10}, 6, 5, 5},
        {"FrameZeroIsTheLastFrame", 100, {100, 1}, 0, 2, 99},
        {"FrameBeyondRingWraps", 100, {50}, 150, 51, 49},
        {"IndexHoldsFramesBeyondRing", 10, {9, 10, 11, 12}, 9, 1, 8},
        {"RingOfOneUncached", 1, {}, 1, 1, 1},
        {"RingOfOneCached", 1, {1}, 1, 0, 0},
        {"RingOfZero", 0, {1, 2}, 1, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestCache cache(200, r.ring, {});
        for (uint32_t f : r.cached) cache.Insert(new ProbeBuffer(f));
        EXPECT_EQ(cache.FindMissingForward(r.from), r.forward);
        EXPECT_EQ(cache.FindMissingBackward(r.from), r.backward);
    }
}

TEST_F(PixelBufferCacheTest, NeighboursAndTheirDistances) {
    TestCache cache(10, 1000, {97, 103});
    int before = -1, after = -1;
    EXPECT_EQ(cache.NearestAtOrBefore(100, &before, true)->frameNumber, 97u);
    EXPECT_EQ(cache.NextAfter(100, &after, false)->frameNumber, 103u);
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(cache.GetCurrentFrame(), 100u);
    EXPECT_EQ(cache.NearestAtOrBefore(97, &before, false)->frameNumber, 97u);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(cache.NextAfter(103, &after, false), nullptr);
    // Nothing at or before: the current frame still follows the renderer, so eviction keeps
    // the frames about to be decoded there.
    before = -1;
    EXPECT_EQ(cache.NearestAtOrBefore(50, &before, true), nullptr);
    EXPECT_EQ(before, -1);
    EXPECT_EQ(cache.GetCurrentFrame(), 50u);
    EXPECT_EQ(cache.GetScore(97), 0.0f);
    EXPECT_EQ(cache.GetScore(98), -1.0f);
}

TEST_F(PixelBufferCacheTest, JumpBackKeepsTheNewFrames) {
    // Full around frame 500, then the renderer jumps to 10 where nothing is cached.
    TestCache cache(4, 1000, {500, 501, 502, 503}, 500);
    cache.NearestAtOrBefore(10, nullptr, true);
    for (uint32_t f = 10; f < 14; ++f) cache.Insert(new ProbeBuffer(f));
    EXPECT_EQ(cache.Frames(), (std::vector<uint32_t>{10, 11, 12, 13}));
}

TEST_F(PixelBufferCacheTest, RecyclingRefillsTheVictimInPlace) {
    TestCache cache(3, 100, {9, 10, 11}, 10);
    auto before = cache.GetCounters();
    PixelBufferObj* buffer = cache.AcquireRecyclable(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameNumber, 11u);
    EXPECT_TRUE(cache.IsMissing(11));
    EXPECT_EQ(cache.EntryCount(), 2u);  // one short until Reinsert
    // Handed out unlocked: the decoder that refills it takes the cache lock again for Reinsert,
    // and holding the item meanwhile would take the two locks in the reverse order.
    const auto free = [buffer] {
        bool got = false;
        std::thread([&] {
            got = buffer->itemLock.TryLock();
            if (got) buffer->itemLock.Unlock();
        }).join();
        return got;
    };
    EXPECT_TRUE(free());
    // One hand-out at a time.
    EXPECT_EQ(cache.AcquireRecyclable(0), nullptr);

    buffer->frameNumber = 12;
    EXPECT_TRUE(cache.Reinsert());
    EXPECT_EQ(cache.GetFrameMap().at(12).item, buffer);
    EXPECT_EQ(cache.Frames(), (std::vector<uint32_t>{9, 10, 12}));
    EXPECT_TRUE(cache.ListOrderHolds());
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_EQ(ProbeBuffer::live, 3);
    EXPECT_TRUE(free());
    auto after = cache.GetCounters();
    EXPECT_EQ(after.recycles - before.recycles, 1u);
    EXPECT_EQ(after.inserts - before.inserts, 1u);
    EXPECT_FALSE(cache.Reinsert());  // nothing pending
}

TEST_F(PixelBufferCacheTest, RecyclingWithAFreeEntryLeavesItInPlace) {
    TestCache cache(3, 100, {9, 10});
    EXPECT_EQ(cache.AcquireRecyclable(0), nullptr);
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_TRUE(cache.ListOrderHolds());
    cache.Insert(new ProbeBuffer(11));
    EXPECT_EQ(cache.GetItemCount(), 3);
    EXPECT_EQ(cache.GetCounters().evictions, 0u);
}

TEST_F(PixelBufferCacheTest, ReinsertOfAFrameCachedMeanwhileDropsTheCopy) {
    TestCache cache(2, 100, {10, 11}, 10);
    PixelBufferObj* buffer = cache.AcquireRecyclable(0);
    ASSERT_NE(buffer, nullptr);
    cache.Insert(new ProbeBuffer(12));  // another delivery of the same frame (evicts 10)
    buffer->frameNumber = 12;
    EXPECT_TRUE(cache.Reinsert());
    EXPECT_EQ(cache.Frames(), (std::vector<uint32_t>{12}));
    EXPECT_EQ(ProbeBuffer::live, 1);
    EXPECT_EQ(cache.EntryCount(), 2u);
    EXPECT_TRUE(cache.ListOrderHolds());
}

TEST_F(PixelBufferCacheTest, ClearAndSetLengthEmptyTheCache) {
    TestCache cache(3, 100, {1, 2, 3});
    cache.SetLength(3);
    EXPECT_EQ(cache.GetItemCount(), 0);
    EXPECT_EQ(ProbeBuffer::live, 0);
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_TRUE(cache.ListOrderHolds());

    cache.Insert(new ProbeBuffer(4));
    cache.SetLength(5);
    EXPECT_EQ(ProbeBuffer::live, 0);
    EXPECT_EQ(cache.GetCapacity(), 5);
    EXPECT_EQ(cache.EntryCount(), 5u);

    cache.Insert(new ProbeBuffer(4));
    cache.Clear();
    EXPECT_EQ(ProbeBuffer::live, 0);
    EXPECT_EQ(cache.EntryCount(), 5u);

    // A cache always keeps room for one frame.
    cache.SetLength(0);
    EXPECT_EQ(cache.GetCapacity(), 1);
    cache.Insert(new ProbeBuffer(1));
    cache.Insert(new ProbeBuffer(2));
    EXPECT_EQ(cache.GetItemCount(), 1);
    EXPECT_EQ(ProbeBuffer::live, 1);
}

// TakeAll empties the cache as Clear does but leaves the buffers to the caller; the one out
// for recycling stays pending and goes back in.
TEST_F(PixelBufferCacheTest, TakeAllHandsTheBuffersOverAndKeepsTheRecycledOne) {
    TestCache cache(3, 100, {1, 2, 3}, 2);
    PixelBufferObj* recycled = cache.AcquireRecyclable(0);
    ASSERT_NE(recycled, nullptr);
    PixelBufferCache::FrameMap taken = cache.TakeAll();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(ProbeBuffer::live, 3);  // nothing deleted
    EXPECT_EQ(cache.GetItemCount(), 0);
    EXPECT_TRUE(cache.IsMissing(1));
    EXPECT_TRUE(cache.ListOrderHolds());
    for (auto& [frame, entry] : taken) {
        EXPECT_EQ(entry.item->frameNumber, frame);
        PixelBufferCache::Free(entry.item);
    }
    EXPECT_EQ(ProbeBuffer::live, 1);
    recycled->frameNumber = 7;
    EXPECT_TRUE(cache.Reinsert());
    cache.Insert(new ProbeBuffer(8));
    cache.Insert(new ProbeBuffer(9));
    EXPECT_EQ(cache.Frames(), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_TRUE(cache.ListOrderHolds());
}

TEST_F(PixelBufferCacheTest, DestructorDeletesEveryBuffer) {
    { TestCache cache(3, 100, {1, 2, 3}); }
    EXPECT_EQ(ProbeBuffer::live, 0);
}

}  // namespace
