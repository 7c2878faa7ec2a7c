/*
 * Drives VideoBufferManager2Tier, which keeps a cache of pixel buffers (20 here) in front of a
 * smaller set of uploaded textures (5 here), through fake buffers, a fake uploader and a stub
 * movie. Frames enter as Deliver does a decoder's work: a cached frame is skipped, a buffer is
 * recycled when the cache is full, and otherwise a new one is added. Renders call
 * GetFrameTextures, which hands back locked textures that must be unlocked before the next call;
 * it also counts misses and can wake the decode task or change the running batch's flags.
 * DecodeStep plans a batch at the current frame and hands it to the movie, whose onDecode delivers
 * frames synchronously.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "FrameCacheTestKit.h"
#include "platform/GLTextureCaps.h"
#include "platform/ThreadedTask.h"
#include "playback/VideoBufferManager2Tier.h"

namespace {

using fctest::FakeUploader;
using fctest::StampedBuffer;
using fctest::StubMovie;

class ManagerTest : public ::testing::Test {
protected:
    // The movie has 1000 frames. The manager gets 20 pixel buffers and 5 textures, which the
    // capacity tests read back.
    ManagerTest() : movie(1000), task(nullptr, nullptr), manager(20, 5, &task) {
        manager.SetTextureUploader(&uploader);
        manager.SetMovie(&movie);
    }
    // Flushing must release every StampedBuffer the manager holds; the live count catches any
    // buffer leaked or kept.
    ~ManagerTest() override {
        manager.Flush();
        EXPECT_EQ(StampedBuffer::live.load(), 0);
    }

    // Delivers frames as a decoder does: skip cached ones, recycle when full.
    void Deliver(std::initializer_list<uint32_t> frames) {
        // LockAll is held across HasFrame and the insert, so the check and the insert see the same
        // cache.
        for (uint32_t f : frames) {
            manager.LockAll();
            if (!manager.HasFrame(f)) {
                // A recycled buffer still carries the frame it was filed under. It is restamped
                // with f before Reinsert files it again.
                if (PixelBufferObj* b = manager.AcquireRecyclable(f)) {
                    static_cast<StampedBuffer*>(b)->Stamp(f);
                    manager.Reinsert();
                } else {
                    manager.AddPixelBuffer(new StampedBuffer(f));
                }
            }
            manager.UnlockAll();
        }
    }

    // Writes the manager's own decode request directly, as if a batch were already running.
    void SetBatch(int64_t start, int64_t end, uint32_t flags, uint8_t backward = 0) {
        DecodeRequest* r = manager.GetDecodeRequest();
        r->startFrame = start;
        r->endFrame = end;
        r->flags = flags;
        r->backward = backward;
    }

    StubMovie movie;
    ThreadedTask task;  // never started: only its woken flag is read
    FakeUploader uploader;
    VideoBufferManager2Tier manager;
};

// Distances of -1 mean no cached frame on that side. A distance is still reported when the texture
// on that side is dropped.
struct PairCase {
    const char* name;
    std::initializer_list<uint32_t> cached;
    uint32_t wanted;
    uint32_t beforeFrame;  // 0: no texture
    uint32_t afterFrame;
    int beforeDistance;
    int afterDistance;
    bool missCounted;
};

TEST_F(ManagerTest, FrameTexturesAroundThePosition) {
    // The table shows the rules. A frame before the position is kept within 5 frames: 97 at
    // distance 3 is kept, 94 at distance 6 is not, unless no frame follows (50 alone). On an equal
    // distance, 94 and 106 at 6 each, the frame after is dropped. A miss is counted only in the
    // rows marked true.
    const PairCase rows[] = {
        {"BothAtThree", {97, 103}, 100, 97, 103, 3, 3, true},
        {"FarBeforeDropped", {94, 101}, 100, 0, 101, 6, 1, true},
        {"FarAfterDropped", {97, 107}, 100, 97, 0, 3, 7, true},
        {"TieDropsTheAfter", {94, 106}, 100, 94, 0, 6, 6, true},
        {"ExactHit", {100, 101}, 100, 100, 101, 0, 1, false},
        {"OneBehindIsNoMiss", {100}, 101, 100, 0, 1, -1, false},
        {"OnlyAfterIsKeptAtAnyDistance", {130}, 100, 0, 130, -1, 30, false},
        {"NothingCached", {}, 100, 0, 0, -1, -1, false},
        {"FarBeforeAlone", {50}, 100, 50, 0, 50, -1, true},
    };
    for (const PairCase& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty cache, so no frames from the previous row remain.
        manager.Flush();
        Deliver(r.cached);
        int missesBefore = manager.GetMissCount();
        GLTextureObj* before = nullptr;
        GLTextureObj* after = nullptr;
        // The distances start at 99, so a side the manager does not write shows up as a mismatch.
        int bd = 99, ad = 99;
        manager.GetFrameTextures(r.wanted, &before, &after, &bd, &ad);
        EXPECT_EQ(before ? before->frameNumber : 0u, r.beforeFrame);
        EXPECT_EQ(after ? after->frameNumber : 0u, r.afterFrame);
        EXPECT_EQ(bd, r.beforeDistance);
        EXPECT_EQ(ad, r.afterDistance);
        // As a renderer does: the textures go back before the manager is asked anything else.
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
        // Only the change from this one call is compared.
        EXPECT_EQ(manager.GetMissCount() - missesBefore, r.missCounted ? 1 : 0);
        // Exact means the frame before the position is the wanted frame itself, at distance 0.
        EXPECT_EQ(manager.IsExact(), r.beforeDistance == 0);
        // Asking for textures also moves the manager's current frame to the wanted frame.
        EXPECT_EQ(manager.GetCurrentFrame(), r.wanted);
    }
}

struct WakeCase {
    const char* name;
    std::initializer_list<uint32_t> cached;
    uint32_t wanted;
    int64_t start, end;
    uint32_t flags;
    bool woken;
    uint32_t flagsAfter;
};

// Only a miss wakes the task. An exact hit never does, and neither does a miss inside the batch or
// a batch whose flags already read 10. A miss outside the batch wakes it once and changes the
// flags from 6 to 10. Up to 5 frames before the batch start still counts as inside: with a batch
// of 100 to 115, frame 95 leaves it alone and frame 94 wakes it.
TEST(ManagerWake, MissOutsideTheBatchAbandonsItOnce) {
    const WakeCase rows[] = {
        {"ExactNeverWakes", {100}, 100, 200, 215, 6, false, 6},
        {"OutsideAfterTheBatch", {100}, 101, 80, 100, 6, true, 10},
        {"InsideTheBatch", {100}, 101, 90, 110, 6, false, 6},
        {"AlreadyAbandoned", {100}, 101, 80, 100, 10, false, 10},
        {"NothingCachedOutside", {}, 50, 100, 115, 6, true, 10},
        {"BehindTheMargin", {}, 94, 100, 115, 6, true, 10},
        {"WithinTheMargin", {}, 95, 100, 115, 6, false, 6},
    };
    // Each row has its own movie, task, uploader and manager, so the woken flag and the flags
    // start fresh.
    for (const WakeCase& r : rows) {
        SCOPED_TRACE(r.name);
        StubMovie movie(1000);
        ThreadedTask task(nullptr, nullptr);
        FakeUploader uploader;
        {
            // The inner scope destroys the manager before the live-buffer check below.
            VideoBufferManager2Tier manager(20, 5, &task);
            manager.SetTextureUploader(&uploader);
            manager.SetMovie(&movie);
            for (uint32_t f : r.cached) manager.AddPixelBuffer(new StampedBuffer(f));
            DecodeRequest* q = manager.GetDecodeRequest();
            q->startFrame = r.start;
            q->endFrame = r.end;
            q->flags = r.flags;
            GLTextureObj *before = nullptr, *after = nullptr;
            // The distance outputs may be null when the caller does not need them.
            manager.GetFrameTextures(r.wanted, &before, &after, nullptr, nullptr);
            if (before) before->itemLock.Unlock();
            if (after) after->itemLock.Unlock();
            EXPECT_EQ(task.IsWoken(), r.woken);
            EXPECT_EQ(q->flags, r.flagsAfter);
        }
        EXPECT_EQ(StampedBuffer::live.load(), 0);
    }
}

// With 10, 11 and 12 cached and the position held at 10, only frames 10 and 11 are uploaded, and
// only once. Each call counts one hit, and texture hits are 10 calls times 2 textures minus the 2
// first uploads: 18.
TEST_F(ManagerTest, HeldPositionUploadsOnce) {
    Deliver({10, 11, 12});
    for (int i = 0; i < 10; ++i) {
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(10, &before, &after, nullptr, nullptr);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        before->itemLock.Unlock();
        after->itemLock.Unlock();
    }
    EXPECT_EQ(uploader.uploads, (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(uploader.pixelFrames, (std::vector<uint32_t>{10, 11}));
    auto c = manager.GetCounters();
    EXPECT_EQ(c.hits, 10u);
    EXPECT_EQ(c.uploads, 2u);
    EXPECT_EQ(c.textureHits, 18u);
    EXPECT_EQ(VideoBufferManager2Tier::FormatCounters(c),
              "hits 10, misses 0, uploads 2, texture hits 18, evictions 0, allocations 3, recycles "
              "0, answered from "
              "the textures 0");
}

// A miss at 100 between 97 and 103 counts 1 at distance 3. Flush zeroes the live counters, but the
// snapshots keep 1 and 3.
TEST_F(ManagerTest, FlushResetsTheCountersButNotTheirSnapshots) {
    Deliver({97, 103});
    GLTextureObj *before = nullptr, *after = nullptr;
    manager.GetFrameTextures(100, &before, &after, nullptr, nullptr);
    before->itemLock.Unlock();
    after->itemLock.Unlock();
    EXPECT_EQ(manager.GetMissCount(), 1);
    EXPECT_EQ(manager.GetMissDistance(), 3);

    manager.Flush();
    EXPECT_EQ(manager.GetMissCount(), 0);
    EXPECT_EQ(manager.GetMissDistance(), 0);
    EXPECT_EQ(manager.GetMissCountSnapshot(), 1);
    EXPECT_EQ(manager.GetMissDistanceSnapshot(), 3);
    // After a flush the current frame is 0, which the frame-zero test below treats as no position.
    EXPECT_EQ(manager.GetCurrentFrame(), 0u);
    EXPECT_TRUE(manager.IsExact());
    EXPECT_EQ(StampedBuffer::live.load(), 0);
    // The textures lose their data too, so frame 97 delivered again is uploaded a second time.
    EXPECT_FALSE(manager.GetTextureCache()->GetByIndex(0)->HasValidData());
    // The textures of flushed frames are uploaded again, not taken as hits.
    Deliver({97});
    manager.GetFrameTextures(97, &before, &after, nullptr, nullptr);
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(before->HasValidData());
    before->itemLock.Unlock();
    EXPECT_EQ(uploader.uploads, (std::vector<uint32_t>{97, 103, 97}));
}

// Setting the count drops every cached buffer. It also changes the flags of the batch set here
// from 6 to 2.
TEST_F(ManagerTest, SetPixelBufferCountEmptiesTierOneAndFollowsThePolicy) {
    Deliver({1, 2, 3});
    SetBatch(1, 16, 6);
    manager.SetPixelBufferCount(20);
    EXPECT_EQ(StampedBuffer::live.load(), 0);
    EXPECT_FALSE(manager.HasFrame(1));
    EXPECT_EQ(manager.GetDecodeRequest()->flags, 2u);  // the running batch ends
    EXPECT_EQ(manager.GetPixelBufferCapacity(), 20);

    manager.SetPixelBufferCount(10);
    EXPECT_EQ(manager.GetPixelBufferCapacity(), 10);
    // The test casts the policy to DecoderPolicyLookAheadKeyframe. At 10 buffers its look-ahead is
    // 4; at 200 it is 80 (see the decode tests).
    auto* policy = static_cast<DecoderPolicyLookAheadKeyframe*>(manager.GetDecodePolicy());
    EXPECT_EQ(policy->GetLookAhead(), 4);
    EXPECT_EQ(manager.GetPixelBufferCount(), 20);  // the constructor's count stays
}

// Across 100 positions, each delivering two frames, the manager allocates only 20 buffers (its
// capacity) and recycles the rest.
TEST_F(ManagerTest, AllocationsStopAtCapacity) {
    for (uint32_t f = 1; f <= 100; ++f) {
        manager.SetCurrentFrame(f);
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(f, &before, &after, nullptr, nullptr);
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
        Deliver({f, f + 1});
    }
    auto c = manager.GetCounters();
    EXPECT_EQ(c.allocations, 20u);
    EXPECT_EQ(StampedBuffer::live.load(), 20);
    EXPECT_GT(c.recycles, 0u);
    // Every cached buffer holds the frame it is filed under.
    manager.LockAll();
    for (auto& [frame, entry] : manager.GetPixelBufferCache()->GetFrameMap())
        EXPECT_EQ(StampedBuffer::Read(static_cast<PixelBufferObj*>(entry.item)), frame);
    manager.UnlockAll();
}

TEST_F(ManagerTest, AddPixelBufferKeepsOneCopyPerFrame) {
    // A null buffer is refused. A second buffer for frame 5 is accepted, but only one copy stays
    // alive.
    EXPECT_FALSE(manager.AddPixelBuffer(nullptr));
    EXPECT_TRUE(manager.AddPixelBuffer(new StampedBuffer(5)));
    EXPECT_TRUE(manager.AddPixelBuffer(new StampedBuffer(5)));
    EXPECT_EQ(StampedBuffer::live.load(), 1);
}

// With 100 to 110 cached and the position at 100, the batch starts at the first missing frame,
// 111, and ends at 126: 16 frames, flags 6.
TEST_F(ManagerTest, DecodeStepHandsTheBatchToTheMovie) {
    manager.SetPixelBufferCount(200);  // look-ahead 80
    Deliver({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110});
    manager.SetCurrentFrame(100);
    manager.DecodeStep();
    ASSERT_EQ(movie.requests.size(), 1u);
    EXPECT_EQ(movie.requests[0].startFrame, 111);
    EXPECT_EQ(movie.requests[0].endFrame, 126);
    EXPECT_EQ(movie.requests[0].flags, 6u);
    EXPECT_EQ(movie.requests[0].manager, &manager);
    EXPECT_EQ(manager.GetLastRequestedEnd(), 126);

    // A closed movie is given no batch.
    movie.open = false;
    manager.DecodeStep();
    EXPECT_EQ(movie.requests.size(), 1u);
}

TEST_F(ManagerTest, SmallCacheStillFeedsTheDeck) {
    // The 1080p budget: 10 buffers, look-ahead 4.
    manager.SetPixelBufferCount(10);
    // The stub decodes each batch in full and synchronously, so each frame 1 to 60 must then be
    // found exactly.
    movie.onDecode = [this](DecodeRequest* r) {
        for (int64_t f = r->startFrame; f <= r->endFrame; ++f) Deliver({uint32_t(f)});
    };
    for (uint32_t f = 1; f <= 60; ++f) {
        manager.SetCurrentFrame(f);
        manager.DecodeStep();
        GLTextureObj *before = nullptr, *after = nullptr;
        int bd = -1;
        manager.GetFrameTextures(f, &before, &after, &bd, nullptr);
        ASSERT_NE(before, nullptr) << "frame " << f;
        EXPECT_EQ(bd, 0) << "frame " << f;
        before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
    }
}

// A deck that jumps while the renderer still shows the old frame: the batch at the new position
// must stay cached (eviction keeps the deck's frames, not the last rendered ones), and the
// decode thread then finds nothing more to do instead of decoding that batch for ever.
TEST_F(ManagerTest, AJumpIsDecodedOnceAndThenTheDeckRests) {
    // The stub moves the request's currentFrame as it decodes, as a decoder reports its progress.
    manager.SetPixelBufferCount(10);  // look-ahead 4
    movie.onDecode = [this](DecodeRequest* r) {
        for (int64_t f = r->startFrame; f <= r->endFrame; ++f) {
            Deliver({uint32_t(f)});
            r->currentFrame = uint64_t(f);
        }
    };
    for (uint32_t f = 1; f <= 10; ++f) {
        manager.SetCurrentFrame(f);
        manager.DecodeStep();
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(f, &before, &after, nullptr, nullptr);
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
    }
    movie.requests.clear();
    // The position jumps to 600 with no render there. Ten steps must make a single request
    // starting at 600, and its frames must still be cached afterwards.
    manager.SetCurrentFrame(600);  // the renderer has not drawn there yet
    for (int step = 0; step < 10; ++step) manager.DecodeStep();
    ASSERT_EQ(movie.requests.size(), 1u);
    EXPECT_EQ(movie.requests[0].startFrame, 600);
    for (uint32_t f = 600; f <= 605; ++f) EXPECT_TRUE(manager.HasFrame(f)) << f;
}

// After a flush the deck stands nowhere (frame 0) until it is told: nothing is decoded, least
// of all the movie's last frame, which frame 0 would name on the ring.
TEST_F(ManagerTest, NothingIsPlannedAtFrameZero) {
    // After a flush the current frame is 0, and DecodeStep returns false without asking the movie
    // for anything.
    manager.Flush();
    EXPECT_FALSE(manager.DecodeStep());
    EXPECT_TRUE(movie.requests.empty());
    manager.SetCurrentFrame(1);
    manager.DecodeStep();
    ASSERT_EQ(movie.requests.size(), 1u);
    EXPECT_EQ(movie.requests[0].startFrame, 1);
}

// A cache that cannot keep a batch (one frame of room) is not asked for that batch again and
// again while the deck stands still.
TEST_F(ManagerTest, ABatchTheCacheCannotKeepIsNotDecodedForEver) {
    // With room for one frame, ten steps at frame 5 make one request. A new position at 8 plans
    // again.
    manager.SetPixelBufferCount(1);
    movie.onDecode = [this](DecodeRequest* r) {
        for (int64_t f = r->startFrame; f <= r->endFrame; ++f) {
            Deliver({uint32_t(f)});
            r->currentFrame = uint64_t(f);
        }
    };
    manager.SetCurrentFrame(5);
    for (int step = 0; step < 10; ++step) manager.DecodeStep();
    EXPECT_EQ(movie.requests.size(), 1u);
    // The deck moves on: the next frame is planned again.
    manager.SetCurrentFrame(8);
    manager.DecodeStep();
    EXPECT_EQ(movie.requests.size(), 2u);
}

// The renderer nearing the end of the batch being decoded moves its end on, so the decoder runs
// on instead of pausing; between batches nothing is moved.
TEST_F(ManagerTest, ARunningBatchFollowsTheRenderer) {
    // The stub decodes only the first five frames of the batch and renders frame start + 3, which
    // is 4, while the batch is running.
    manager.SetPixelBufferCount(200);  // look-ahead 80
    int64_t endSeen = 0;
    movie.onDecode = [&](DecodeRequest* r) {
        for (int64_t f = r->startFrame; f <= r->startFrame + 4; ++f) {
            Deliver({uint32_t(f)});
            // currentFrame and RunningEnd are written and read between LockAll and UnlockAll.
            manager.LockAll();
            r->currentFrame = uint64_t(f);
            manager.UnlockAll();
        }
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(uint32_t(r->startFrame + 3), &before, &after, nullptr, nullptr);
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
        manager.LockAll();
        endSeen = r->RunningEnd();
        manager.UnlockAll();
    };
    manager.SetCurrentFrame(1);
    ASSERT_TRUE(manager.DecodeStep());
    ASSERT_EQ(movie.requests.size(), 1u);
    // The planned batch is 1 to 16. The render at frame 4 during the batch moves its running end
    // to 4 + 80 = 84.
    EXPECT_EQ(movie.requests[0].endFrame, 16);
    EXPECT_EQ(endSeen, 4 + 80);
    // No batch running: a render changes nothing.
    GLTextureObj *before = nullptr, *after = nullptr;
    manager.GetFrameTextures(5, &before, &after, nullptr, nullptr);
    if (before) before->itemLock.Unlock();
    if (after) after->itemLock.Unlock();
    // The batch is over, so rendering frame 5 leaves the running end at 84.
    EXPECT_EQ(manager.GetDecodeRequest()->RunningEnd(), 84);
}

TEST_F(ManagerTest, ShortClipsLoopWithoutGaps) {
    // Clips of 1, 5 and 12 frames are looped three times. Frame f is step % frames + 1, so a
    // 5-frame clip at step 7 shows frame 3.
    for (int frames : {1, 5, 12}) {
        SCOPED_TRACE(frames);
        StubMovie clip(frames);
        clip.onDecode = [this](DecodeRequest* r) {
            for (int64_t f = r->startFrame; f <= r->endFrame; ++f) Deliver({uint32_t(f)});
        };
        manager.Flush();
        manager.SetMovie(&clip);
        for (int step = 0; step < 3 * frames; ++step) {
            uint32_t f = uint32_t(step % frames) + 1;
            manager.SetCurrentFrame(f);
            manager.DecodeStep();
            GLTextureObj *before = nullptr, *after = nullptr;
            int bd = -1;
            manager.GetFrameTextures(f, &before, &after, &bd, nullptr);
            ASSERT_NE(before, nullptr) << "frame " << f;
            EXPECT_EQ(bd, 0);
            before->itemLock.Unlock();
            if (after) after->itemLock.Unlock();
        }
        // clip is destroyed at the end of this iteration, so the manager is pointed back at the
        // fixture's movie.
        manager.SetMovie(&movie);
    }
}

TEST_F(ManagerTest, RingFollowsTheMovieAndNeverFallsToZero) {
    // The ring size follows the movie's frame count. A movie of 0 frames gives a ring of 1 in both
    // caches, and frames can still be delivered.
    EXPECT_EQ(manager.GetPixelBufferCache()->GetRingSize(), 1000u);
    EXPECT_EQ(manager.GetFrameCount(), 1000);
    StubMovie empty(0);
    manager.SetMovie(&empty);
    EXPECT_EQ(manager.GetPixelBufferCache()->GetRingSize(), 1u);
    EXPECT_EQ(manager.GetTextureCache()->GetRingSize(), 1u);
    Deliver({1, 2, 3});
    // empty goes out of scope, so the 1000-frame movie is restored before the fixture's flush.
    manager.SetMovie(&movie);
}

// GetFrameTexture for 45 gives the texture of cached frame 40, and for 39 gives nothing. It
// changes neither the current frame nor the texture cache's use order.
TEST_F(ManagerTest, SingleFrameAndIndexedTextures) {
    Deliver({40, 50});
    GLTextureObj* single = nullptr;
    manager.GetFrameTexture(45, &single);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->frameNumber, 40u);
    single->itemLock.Unlock();
    EXPECT_EQ(manager.GetCurrentFrame(), 1u);  // untouched
    GLTextureObj* none = nullptr;
    manager.GetFrameTexture(39, &none);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(manager.GetTextureCache()->GetUseOrder() == (std::vector<int>{0, 1, 2, 3, 4}));

    GLTextureObj* indexed = nullptr;
    // Index 4 is the last of the 5 textures; index 5 is past the capacity and gives null.
    manager.GetTextureByIndex(4, &indexed);
    EXPECT_EQ(indexed, manager.GetTextureCache()->GetByIndex(4));
    manager.GetTextureByIndex(5, &indexed);
    EXPECT_EQ(indexed, nullptr);
    EXPECT_EQ(manager.GetTextureCapacity(), 5);
}

// After a huge clip, a flush and a small picture (or none: a refused load), no texture of
// either cache keeps the huge picture's storage, and the small frames are the ones drawn. The
// flush runs on another thread, as the decode thread's does; only this (render) thread deletes.
struct ReleaseCase {
    const char* name;
    std::vector<uint32_t> next;  // frames of the next clip delivered before the render
    uint32_t position;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class FlushRelease : public ManagerTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Two 8192 by 8192 pictures take 8192 * 8192 * 4 = 268435456 bytes each. They fill three textures:
// before, after and the single one.
TEST_P(FlushRelease, NoTextureKeepsTheOldPicturesStorage) {
    const ReleaseCase& c = GetParam();
    constexpr int kHuge = 8192;
    // Only the uploader stand-in reads the size of these buffers.
    for (uint32_t f : {1u, 2u}) {
        auto* huge = new StampedBuffer(f);
        huge->width = huge->height = kHuge;
        manager.AddPixelBuffer(huge);
    }
    GLTextureObj *before = nullptr, *after = nullptr, *single = nullptr;
    manager.GetFrameTextures(1, &before, &after, nullptr, nullptr);
    manager.GetFrameTexture(2, &single);
    for (GLTextureObj* t : {before, after, single}) {
        ASSERT_NE(t, nullptr);
        t->itemLock.Unlock();
    }
    const size_t hugeBytes = size_t(kHuge) * kHuge * 4;
    ASSERT_EQ(uploader.LargestStorage(), hugeBytes);
    ASSERT_EQ(uploader.storage.size(), 3u);

    const int deletesBefore = uploader.deletes;
    // The flush runs on another thread and deletes nothing there; the storage stays until the
    // render thread next asks.
    std::thread([&] { manager.Flush(); }).join();
    EXPECT_EQ(uploader.deletes, deletesBefore);  // the flush only flags
    EXPECT_EQ(uploader.LargestStorage(), hugeBytes);

    for (uint32_t f : c.next) manager.AddPixelBuffer(new StampedBuffer(f));
    before = after = single = nullptr;
    // The first renders after the flush must release the huge storage on this thread. Two textures
    // remain when new frames exist, none otherwise.
    manager.GetFrameTextures(c.position, &before, &after, nullptr, nullptr);
    manager.GetFrameTexture(c.position, &single);
    EXPECT_LT(uploader.LargestStorage(), hugeBytes);
    EXPECT_EQ(uploader.storage.size(), size_t(c.next.empty() ? 0 : 2));
    EXPECT_EQ(uploader.deleteThreads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    if (c.next.empty()) {
        EXPECT_EQ(before, nullptr);
        EXPECT_EQ(single, nullptr);
        return;
    }
    ASSERT_NE(before, nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(before->frameNumber, c.position);
    EXPECT_TRUE(before->HasValidData());
    EXPECT_EQ(single->frameNumber, c.position);
    before->itemLock.Unlock();
    if (after) after->itemLock.Unlock();
    single->itemLock.Unlock();
    EXPECT_EQ(uploader.pixelFrames.back(), c.position);
}

INSTANTIATE_TEST_SUITE_P(AfterAHugeClip, FlushRelease,
                         ::testing::Values(ReleaseCase{"small_frame_at_the_old_number", {1}, 1},
                                           ReleaseCase{"small_frames_elsewhere", {20}, 20},
                                           ReleaseCase{"nothing_yet", {}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The global flag is saved and restored so the other tests see it unchanged. Without rectangle
// textures, 720 pads to 1024, a padding of 304.
TEST_F(ManagerTest, PaddingOnlyWithoutRectangleTextures) {
    bool saved = RectangleTexturesSupported.load();
    RectangleTexturesSupported = true;
    EXPECT_EQ(manager.GetPadding(720), 0);
    RectangleTexturesSupported = false;
    EXPECT_EQ(manager.GetPadding(720), 1024 - 720);
    RectangleTexturesSupported = saved;
}

}  // namespace

namespace {

// Frames a flush or a resize lets go of keep their memory in the deck's pool, and the decoder's
// next new frames get it back instead of fresh memory; frames and spares together stay within
// the cache's frame count.
TEST_F(ManagerTest, FlushedFramesMemoryIsHandedOutAgain) {
    // Preparing memory for the frame size fills the pool with 20 spares, one per frame of
    // capacity.
    FrameMemoryPool& pool = manager.GetMemoryPool();
    manager.PrepareFrameMemory(StampedBuffer::kBytes);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 20);

    std::set<uint8_t*> cached;
    for (uint32_t f = 1; f <= 5; ++f) {
        // A spare taken out is adopted by a StampedBuffer and cached. Five such frames leave 15
        // spares, so frames and spares together stay at 20.
        uint8_t* spare = manager.TakeSpareMemory(StampedBuffer::kBytes);
        ASSERT_NE(spare, nullptr);
        auto* buffer = new StampedBuffer(f);
        ASSERT_TRUE(buffer->AdoptData(spare, StampedBuffer::kBytes));
        buffer->Stamp(f);
        manager.AddPixelBuffer(buffer);
        cached.insert(spare);
    }
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 15);

    // Flush returns the five frames' blocks to the pool, and the next 20 blocks handed out include
    // all five.
    manager.Flush();
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 20);
    std::set<uint8_t*> handedOut;
    for (int i = 0; i < 20; ++i) handedOut.insert(manager.TakeSpareMemory(StampedBuffer::kBytes));
    for (uint8_t* block : cached) EXPECT_EQ(handedOut.count(block), 1u);
    // Blocks taken from the pool belong to the taker, so the test deletes them.
    for (uint8_t* block : handedOut) delete[] block;
}

// Eight cached frames leave 12 spares. Shrinking the cache to 6 empties it and keeps 6 spares.
TEST_F(ManagerTest, ASmallerCacheKeepsFewerSpares) {
    FrameMemoryPool& pool = manager.GetMemoryPool();
    manager.PrepareFrameMemory(StampedBuffer::kBytes);
    Deliver({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 12);
    manager.SetPixelBufferCount(6);
    ASSERT_TRUE(pool.WaitUntilPrepared(10000));
    EXPECT_EQ(pool.SpareCount(), 6);
    // A deck left without a picture keeps no memory for it.
    manager.PrepareFrameMemory(0);
    EXPECT_EQ(pool.SpareCount(), 0);
}

}  // namespace
