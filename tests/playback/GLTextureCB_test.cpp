#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "FrameCacheTestKit.h"
#include "playback/GLTextureCB.h"

namespace {

using fctest::FakeUploader;
using fctest::StampedBuffer;

bool LockedElsewhere(GLTextureObj* texture) {
    bool got = false;
    std::thread([&] {
        got = texture->itemLock.TryLock();
        if (got) texture->itemLock.Unlock();
    }).join();
    return !got;
}

class TextureCacheTest : public ::testing::Test {
protected:
    TextureCacheTest() : cache(5, 1000) { cache.SetUploader(&uploader); }

    // Uploads the frame, unlocks the answer as a renderer does after drawing, and answers
    // the entry it went into and the frame it evicted (0 for none).
    std::pair<int, uint32_t> Draw(uint32_t frame) {
        buffers.push_back(std::make_unique<StampedBuffer>(frame));
        uint32_t evicted = 0;
        GLTextureObj* t = cache.Upload(buffers.back().get(), false, &evicted);
        EXPECT_NE(t, nullptr);
        EXPECT_TRUE(t->HasValidData());
        EXPECT_EQ(t->frameNumber, frame);
        t->itemLock.Unlock();
        for (int i = 0; i < cache.GetCapacity(); ++i)
            if (cache.GetByIndex(i) == t) return {i, evicted};
        return {-1, evicted};
    }

    FakeUploader uploader;  // outlives the cache
    GLTextureCB cache;
    std::vector<std::unique_ptr<StampedBuffer>> buffers;
};

TEST_F(TextureCacheTest, LeastRecentlyUsedEntryTakesTheNewFrame) {
    struct Step {
        uint32_t frame;
        int entry;
        uint32_t evicted;
    };
    const Step steps[] = {
        {1, 0, 0}, {2, 1, 0}, {3, 2, 0},
        {4, 3, 0}, {5, 4, 0}, {6, 0, 1},  // full: the oldest entry goes
        {2, 1, 0},                        // a hit: entry 1 becomes the most recently used
        {7, 2, 3},                        // so entry 2, not 1, is refilled
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        auto [entry, evicted] = Draw(s.frame);
        EXPECT_EQ(entry, s.entry);
        EXPECT_EQ(evicted, s.evicted);
    }
    EXPECT_EQ(uploader.uploads, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(cache.GetUseOrder(), (std::vector<int>{3, 4, 0, 1, 2}));
    auto counters = cache.GetCounters();
    EXPECT_EQ(counters.hits, 1u);
    EXPECT_EQ(counters.uploads, 7u);
    EXPECT_EQ(counters.evictions, 2u);
}

TEST_F(TextureCacheTest, AnsweredTextureStaysLockedUntilTheRendererUnlocks) {
    StampedBuffer buffer(9);
    GLTextureObj* t = cache.Upload(&buffer, false);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(LockedElsewhere(t));
    // Let go before the cache is called again, as a renderer does (texture locks come last).
    t->itemLock.Unlock();
    EXPECT_FALSE(LockedElsewhere(t));
    GLTextureObj* again = cache.Upload(&buffer, false);  // a hit, answered locked too
    EXPECT_EQ(again, t);
    EXPECT_TRUE(LockedElsewhere(t));
    t->itemLock.Unlock();
    EXPECT_FALSE(LockedElsewhere(t));
    EXPECT_EQ(cache.Upload(nullptr, false), nullptr);
}

TEST_F(TextureCacheTest, FlushedTexturesStayUntilTheRenderThreadLetsThemGo) {
    for (uint32_t f = 1; f <= 3; ++f) Draw(f);
    const int deletesBefore = uploader.deletes;
    EXPECT_FALSE(cache.ReleaseFlushed());  // nothing flushed: nothing deleted
    // The decode thread's flush only flags.
    cache.InvalidateAll();
    EXPECT_EQ(uploader.deletes, deletesBefore);
    EXPECT_EQ(uploader.storage.size(), 3u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(cache.GetByIndex(i)->HasValidData());
    // The render thread's next call deletes every texture, once.
    EXPECT_TRUE(cache.ReleaseFlushed());
    EXPECT_FALSE(cache.ReleaseFlushed());
    EXPECT_EQ(uploader.deletes - deletesBefore, 5);
    EXPECT_TRUE(uploader.storage.empty());
    EXPECT_EQ(cache.Find(2, false), nullptr);
    EXPECT_EQ(cache.GetUseOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(TextureCacheTest, UploadAfterAFlushLetsTheOldTexturesGoFirst) {
    for (uint32_t f = 1; f <= 3; ++f) Draw(f);
    cache.InvalidateAll();
    // Frame 2 was cached in entry 1 but is uploaded again, into the first entry of an
    // emptied cache; nothing counts as evicted.
    auto [entry, evicted] = Draw(2);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(evicted, 0u);
    EXPECT_EQ(uploader.storage.size(), 1u);
    EXPECT_FALSE(LockedElsewhere(cache.GetByIndex(1)));
    GLTextureObj* found = cache.Find(2, false);
    ASSERT_NE(found, nullptr);
    found->itemLock.Unlock();
    EXPECT_EQ(found, cache.GetByIndex(0));
    EXPECT_EQ(uploader.uploads.size(), 4u);
    EXPECT_EQ(cache.GetCounters().evictions, 0u);
}

TEST_F(TextureCacheTest, GetByIndexOutsideTheEntriesIsNull) {
    EXPECT_NE(cache.GetByIndex(0), nullptr);
    EXPECT_NE(cache.GetByIndex(4), nullptr);
    EXPECT_EQ(cache.GetByIndex(5), nullptr);
    EXPECT_EQ(cache.GetByIndex(-1), nullptr);
}

TEST_F(TextureCacheTest, SetLengthRebuildsEvenForTheSameCapacity) {
    for (uint32_t f = 1; f <= 3; ++f) Draw(f);
    int deletesBefore = uploader.deletes;
    cache.SetLength(5);
    EXPECT_EQ(uploader.deletes - deletesBefore, 5);  // every entry let go
    EXPECT_EQ(cache.Find(1, false), nullptr);
    EXPECT_EQ(cache.GetByIndex(0)->frameNumber, 0u);
    EXPECT_EQ(cache.GetUseOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    auto [entry, evicted] = Draw(1);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(evicted, 0u);
}

TEST_F(TextureCacheTest, SetLengthToOtherCapacities) {
    for (uint32_t f = 1; f <= 5; ++f) Draw(f);
    cache.SetLength(8);
    EXPECT_EQ(uploader.deletes, 5);
    EXPECT_EQ(cache.GetCapacity(), 8);
    EXPECT_NE(cache.GetByIndex(7), nullptr);
    for (uint32_t f = 1; f <= 8; ++f) EXPECT_EQ(Draw(f).first, int(f - 1));
    cache.SetLength(2);
    EXPECT_EQ(uploader.deletes, 13);
    EXPECT_EQ(cache.GetByIndex(2), nullptr);
    cache.SetLength(0);  // still one entry to upload into
    EXPECT_EQ(Draw(9).first, 0);
    EXPECT_EQ(Draw(10).first, 0);
}

TEST_F(TextureCacheTest, ClearEmptiesEveryEntry) {
    for (uint32_t f = 1; f <= 5; ++f) Draw(f);
    cache.Clear();
    EXPECT_EQ(cache.Find(3, false), nullptr);
    auto [entry, evicted] = Draw(6);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(evicted, 0u);
}

}  // namespace
