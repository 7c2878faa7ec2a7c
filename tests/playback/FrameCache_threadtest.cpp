#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "FrameCacheTestKit.h"
#include "platform/ThreadedTask.h"
#include "playback/VideoBufferManager2Tier.h"

namespace {

using fctest::FakeUploader;
using fctest::StampedBuffer;
using fctest::StubMovie;

constexpr int kCapacity = 30;

// Delivers a batch as the decoders do, each frame under LockAll: skip cached frames, refill
// a recycled buffer (out of the cache meanwhile, without the cache's locks), stop at the next
// frame once the renderer abandoned the batch. The request is read under LockAll too: a
// renderer that plays on moves its end. A decoder that goes on from where it stands delivers
// from an earlier frame `from` (0: the batch's start).
void DeliverBatch(VideoBufferManager* manager, DecodeRequest* request, int64_t from = 0) {
    manager->LockAll();
    const int64_t start = from > 0 ? from : request->startFrame;
    manager->UnlockAll();
    for (int64_t f = start;; ++f) {
        const uint32_t frame = static_cast<uint32_t>(f);
        manager->LockAll();
        if (f > request->endFrame) {
            manager->UnlockAll();
            break;
        }
        if (!manager->HasFrame(frame)) {
            if (PixelBufferObj* buffer = manager->AcquireRecyclable(frame)) {
                manager->UnlockAll();
                static_cast<StampedBuffer*>(buffer)->Stamp(frame);
                manager->LockAll();
                // A cache emptied and resized meanwhile leaves it to its holder.
                if (!manager->Reinsert()) delete buffer;
            } else {
                manager->AddPixelBuffer(new StampedBuffer(frame));
            }
        }
        request->currentFrame = frame;
        const bool abandoned = (request->flags & DecodeRequest::kFlagRunToEnd) == 0;
        manager->UnlockAll();
        if (abandoned) break;
    }
}

unsigned DecodeLoop(ThreadedTask::StartBlock* start) {
    // The argument points at the manager's address, filled in before the task starts.
    auto* manager = *static_cast<VideoBufferManager**>(start->argument);
    while (!start->task->IsStopping()) {
        start->task->ClearWake();
        manager->DecodeStep();
        if (!start->task->IsWoken()) start->task->WaitFor(2);
    }
    return 0;
}

// Holds the decode side's locks (LockAll) on a thread of its own until it goes, as a delivery,
// a plan or a flush does; a hang guard ends the hold, so a lookup that waits still ends (and
// fails its checks).
class DecodeSideHold {
public:
    explicit DecodeSideHold(VideoBufferManager* manager)
        : thread_([this, manager] {
              manager->LockAll();
              std::unique_lock<std::mutex> hold(mutex_);
              held_ = true;
              changed_.notify_all();
              changed_.wait_for(hold, std::chrono::seconds(20), [this] { return released_; });
              manager->UnlockAll();
          }) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return held_; });
    }
    ~DecodeSideHold() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread thread_;
};

struct Render {
    uint32_t before = 0, after = 0;
    int beforeDistance = -1, afterDistance = -1;
};

class FrameCacheThreads : public ::testing::Test {
protected:
    FrameCacheThreads()
        : movie(2000), decoder(DecodeLoop, &managerAddress), manager(kCapacity, 5, &decoder) {
        managerAddress = &manager;
    }

    void SetUp() override {
        manager.SetTextureUploader(&uploader);
        manager.SetMovie(&movie);
        movie.onDecode = [this](DecodeRequest* r) { DeliverBatch(&manager, r); };
    }

    void TearDown() override {
        decoder.Stop();
        manager.Flush();
        EXPECT_EQ(StampedBuffer::live.load(), 0);
    }

    // One rendered frame at the position, checked as the movie source effect would use it.
    Render RenderAt(uint32_t position) {
        manager.SetCurrentFrame(position);
        GLTextureObj *before = nullptr, *after = nullptr;
        Render r;
        manager.GetFrameTextures(position, &before, &after, &r.beforeDistance, &r.afterDistance);
        if (before) {
            r.before = before->frameNumber;
            EXPECT_LE(r.before, position);
            EXPECT_EQ(uint32_t(r.beforeDistance), position - r.before);
            EXPECT_TRUE(before->HasValidData());
            before->itemLock.Unlock();
        }
        if (after) {
            r.after = after->frameNumber;
            EXPECT_GT(r.after, position);
            EXPECT_EQ(uint32_t(r.afterDistance), r.after - position);
            after->itemLock.Unlock();
        }
        return r;
    }

    StubMovie movie;
    VideoBufferManager* managerAddress = nullptr;
    ThreadedTask decoder;  // the decode thread, woken by the renderer's misses
    FakeUploader uploader;
    VideoBufferManager2Tier manager;
};

TEST_F(FrameCacheThreads, RendererMovesWhileTheDecoderFills) {
    decoder.Start();
    std::vector<uint32_t> path;
    for (uint32_t f = 1; f <= 200; ++f) path.push_back(f);      // forward
    for (uint32_t f = 200; f >= 120; --f) path.push_back(f);    // backward
    for (uint32_t f = 1500; f <= 1560; ++f) path.push_back(f);  // jump ahead
    for (uint32_t f = 40; f >= 10; --f) path.push_back(f);      // jump back, backward
    for (uint32_t f = 1990; f <= 2000; ++f) path.push_back(f);  // end of the movie
    for (uint32_t f = 1; f <= 20; ++f) path.push_back(f);       // round to the start

    uint32_t previous = 0;
    for (uint32_t position : path) {
        movie.direction = (position >= previous) ? 1 : -1;
        previous = position;
        RenderAt(position);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    decoder.Stop();

    {
        std::lock_guard<std::mutex> hold(uploader.mutex);
        ASSERT_EQ(uploader.uploads.size(), uploader.pixelFrames.size());
        for (size_t i = 0; i < uploader.uploads.size(); ++i)
            EXPECT_EQ(uploader.pixelFrames[i], uploader.uploads[i])
                << "upload " << i << " read a buffer being refilled";
    }
    auto counters = manager.GetCounters();
    EXPECT_LE(counters.allocations, uint64_t(kCapacity));
    EXPECT_LE(StampedBuffer::live.load(), kCapacity);
    EXPECT_GT(counters.recycles, 0u);
    EXPECT_GT(counters.hits, 0u);
}

TEST_F(FrameCacheThreads, HeldPositionStopsUploading) {
    decoder.Start();
    const uint32_t held = 700;
    Render r;
    for (int i = 0; i < 5000 && !(r.before == held && r.after == held + 1); ++i) {
        r = RenderAt(held);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(r.before, held);
    ASSERT_EQ(r.after, held + 1);
    size_t uploads;
    {
        std::lock_guard<std::mutex> hold(uploader.mutex);
        uploads = uploader.uploads.size();
    }
    for (int i = 0; i < 50; ++i) {
        Render again = RenderAt(held);
        EXPECT_EQ(again.before, held);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> hold(uploader.mutex);
    EXPECT_EQ(uploader.uploads.size(), uploads);
}

// While the decode side holds the cache, the renderer does not wait: it is answered from the
// frames already uploaded, nearest the wanted one, and nothing new is uploaded. A flushed
// texture is not shown.
TEST_F(FrameCacheThreads, LookupWhileTheDecodeSideHoldsTheCacheAnswersFromTheTextures) {
    for (uint32_t f : {100u, 101u, 102u, 110u}) manager.AddPixelBuffer(new StampedBuffer(f));
    RenderAt(100);  // uploads 100 and 101
    RenderAt(102);  // uploads 102; 110 lies too far to be its neighbour
    GLTextureObj* single = nullptr;
    manager.GetFrameTexture(101, &single);
    ASSERT_NE(single, nullptr);
    single->itemLock.Unlock();
    const size_t uploads = uploader.uploads.size();
    ASSERT_EQ(uploads, 4u);
    // Nothing held the cache: no wait at all.
    EXPECT_EQ(manager.GetCounters().longestLockWaitUs, 0u);

    struct Case {
        uint32_t wanted;
        Render answer;  // frames 0: none
    };
    const Case cases[] = {
        {101, {101, 102, 0, 1}},
        {105, {102, 0, 3, -1}},
        {99, {0, 100, -1, 1}},
        {130, {102, 0, 28, -1}},
    };
    {
        DecodeSideHold hold(&manager);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.wanted);
            const Render r = RenderAt(c.wanted);
            EXPECT_EQ(r.before, c.answer.before);
            EXPECT_EQ(r.after, c.answer.after);
            EXPECT_EQ(r.beforeDistance, c.answer.beforeDistance);
            EXPECT_EQ(r.afterDistance, c.answer.afterDistance);
            EXPECT_EQ(manager.GetCurrentFrame(), c.wanted);
        }
        single = nullptr;
        manager.GetFrameTexture(105, &single);
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(single->frameNumber, 101u);
        single->itemLock.Unlock();
    }
    EXPECT_EQ(uploader.uploads.size(), uploads);
    const uint64_t lockedOut = manager.GetCounters().lockedOut;
    EXPECT_EQ(lockedOut, std::size(cases) + 1);
    EXPECT_GT(manager.GetCounters().longestLockWaitUs, 0u);  // the tries it made before answering

    // The cache is free again: the frame itself is uploaded.
    EXPECT_EQ(RenderAt(110).before, 110u);
    EXPECT_EQ(manager.GetCounters().lockedOut, lockedOut);

    manager.Flush();
    DecodeSideHold hold(&manager);
    const Render r = RenderAt(110);
    EXPECT_EQ(r.before, 0u);
    EXPECT_EQ(r.after, 0u);
}

// The renderer uploads without holding tier 1: a decoder delivers and looks up frames while an
// upload is still running, and a frame the upload reads is let go only after it.
TEST_F(FrameCacheThreads, DeliveriesGoOnWhileTheRendererUploads) {
    for (uint32_t f : {100u, 101u}) manager.AddPixelBuffer(new StampedBuffer(f));
    std::mutex mutex;
    std::condition_variable changed;
    bool uploading = false, go = false, uploadEnded = false;
    uploader.duringUpload = [&](PixelBufferObj* buffer) {
        if (buffer->frameNumber != 100) return;
        std::unique_lock<std::mutex> hold(mutex);
        uploading = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return go; });  // hang guard
        uploadEnded = true;
    };
    Render r;
    std::thread renderer([&] { r = RenderAt(100); });
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return uploading; });
    }
    // The decode side, while frame 100 is being uploaded.
    manager.LockAll();
    EXPECT_FALSE(manager.HasFrame(102));
    manager.AddPixelBuffer(new StampedBuffer(102));
    EXPECT_TRUE(manager.HasFrame(102));
    manager.UnlockAll();
    {
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_FALSE(uploadEnded) << "the delivery waited for the upload";
        go = true;
    }
    changed.notify_all();
    renderer.join();
    EXPECT_EQ(r.before, 100u);
    EXPECT_EQ(r.after, 101u);
    std::lock_guard<std::mutex> hold(uploader.mutex);
    EXPECT_EQ(uploader.pixelFrames, (std::vector<uint32_t>{100, 101}));
}

// Loads flush the cache on the decode thread between its deliveries while the renderer draws:
// every texture handed out holds its frame, and only the render thread deletes textures (it
// lets a flushed cache's go at its next lookup).
TEST_F(FrameCacheThreads, FlushesOnTheDecodeThreadLeaveTheTexturesToTheRenderThread) {
    std::atomic<bool> stop{false};
    // The decode thread: a few frames around the renderer's position, then a load's flush.
    std::thread decode([&] {
        while (!stop.load()) {
            const uint32_t at = std::max<uint32_t>(1, manager.GetCurrentFrame());
            for (uint32_t f = at; f < at + 3; ++f) {
                manager.LockAll();
                if (!manager.HasFrame(f)) manager.AddPixelBuffer(new StampedBuffer(f));
                manager.UnlockAll();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            manager.Flush();
        }
    });
    // As RenderAt, but a flush may invalidate a texture once it is handed out: only the frame
    // it holds is checked (the upload's pixels are checked below).
    for (uint32_t position = 1; position <= 400; ++position) {
        manager.SetCurrentFrame(position);
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(position, &before, &after, nullptr, nullptr);
        if (before) {
            EXPECT_LE(before->frameNumber, position);
            before->itemLock.Unlock();
        }
        if (after) {
            EXPECT_GT(after->frameNumber, position);
            after->itemLock.Unlock();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop = true;
    decode.join();

    // The last flush is let go of at the next lookup, before anything is uploaded.
    manager.Flush();
    GLTextureObj* single = nullptr;
    manager.GetFrameTexture(1, &single);
    EXPECT_EQ(single, nullptr);
    std::lock_guard<std::mutex> hold(uploader.mutex);
    EXPECT_TRUE(uploader.storage.empty());
    EXPECT_EQ(uploader.deleteThreads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    for (size_t i = 0; i < uploader.uploads.size(); ++i)
        EXPECT_EQ(uploader.pixelFrames[i], uploader.uploads[i])
            << "upload " << i << " read a buffer being refilled";
}

// A frame that runs a check when its memory is given back.
class FreedProbe : public StampedBuffer {
public:
    FreedProbe(uint32_t frame, std::function<void()> onFree)
        : StampedBuffer(frame), onFree_(std::move(onFree)) {}
    ~FreedProbe() override { onFree_(); }

private:
    std::function<void()> onFree_;
};

// Giving back a decoded frame's memory takes milliseconds: an emptied cache lets tier 1 go
// first, so deliveries and plans are not held up by it. Each freed frame asks from another
// thread whether tier 1 is free; the flush runs on a thread of its own, as the decode
// thread's does.
TEST_F(FrameCacheThreads, FramesAreFreedAfterTierOneIsLetGo) {
    const auto freeWhenEmptied = [this](const std::function<void()>& empty) {
        std::vector<bool> tierOneFree;
        const auto probe = [&] {
            bool got = false;
            std::thread([&] {
                got = manager.TryLockAll();
                if (got) manager.UnlockAll();
            }).join();
            tierOneFree.push_back(got);
        };
        for (uint32_t f : {1u, 2u, 3u}) manager.AddPixelBuffer(new FreedProbe(f, probe));
        std::thread(empty).join();
        EXPECT_EQ(StampedBuffer::live.load(), 0);
        EXPECT_FALSE(manager.HasFrame(2));
        return tierOneFree;
    };
    EXPECT_EQ(freeWhenEmptied([this] { manager.Flush(); }), std::vector<bool>(3, true)) << "Flush";
    EXPECT_EQ(freeWhenEmptied([this] { manager.SetPixelBufferCount(20); }),
              std::vector<bool>(3, true))
        << "SetPixelBufferCount";
}

// A frame the renderer is reading (its item lock held, as during an upload) leaves the cache
// at the flush but is freed only once the renderer lets it go; the rest of the cache is free
// to use meanwhile.
TEST_F(FrameCacheThreads, AFlushFreesAFrameBeingReadOnceTheReaderLetsItGo) {
    for (uint32_t f : {1u, 2u, 3u}) manager.AddPixelBuffer(new StampedBuffer(f));
    manager.LockAll();
    PixelBufferObj* read = manager.GetPixelBufferCache()->NearestAtOrBefore(2, nullptr, false);
    ASSERT_NE(read, nullptr);
    read->itemLock.Lock();
    manager.UnlockAll();

    std::thread flush([this] { manager.Flush(); });
    // Wait (bounded) until the flush has emptied the cache and let tier 1 go.
    bool emptied = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !emptied && std::chrono::steady_clock::now() < end; std::this_thread::yield()) {
        if (!manager.TryLockAll()) continue;
        emptied = manager.GetPixelBufferCache()->GetItemCount() == 0;
        manager.UnlockAll();
    }
    EXPECT_TRUE(emptied);
    EXPECT_EQ(StampedBuffer::Read(read), 2u);  // still the frame's memory
    read->itemLock.Unlock();
    flush.join();
    EXPECT_EQ(StampedBuffer::live.load(), 0);
}

// Holds a renderer once inside SetCurrentFrame, where eviction knows the deck's frame and the
// decode side does not yet.
struct FrameNoteHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

FrameNoteHold& TheFrameNoteHold() {
    static FrameNoteHold hold;
    return hold;
}

void HoldTheFrameNote() {
    VideoBufferManager2Tier::SetCurrentFrameHookForTest(nullptr);
    FrameNoteHold& h = TheFrameNoteHold();
    std::unique_lock<std::mutex> lock(h.mutex);
    h.held = true;
    h.changed.notify_all();
    h.changed.wait_for(lock, std::chrono::seconds(20), [&] { return h.released; });  // hang guard
}

// A still deck's cache of 10 frames, just flushed by a load, and a decoder that goes on from the
// clip's first frame (a pipeline prerolled there) up to the batch for the deck's frame. The
// renderer moves the deck to frame 16 and is held between eviction and the decode side learning
// it, as a busy core holds it once it has woken the decode thread, while the decode thread plans
// and decodes. The batch's frames stay: evicted around the old position, they were lost for good
// (the same batch is not planned again at the same frame once it stored frames), and the deck
// showed nothing.
TEST(FrameCachePosition, ABatchForTheFrameTheDeckMovedToKeepsItsFrames) {
    StubMovie movie(40);
    FakeUploader uploader;
    VideoBufferManager2Tier manager(10, 5, nullptr);
    manager.SetTextureUploader(&uploader);
    manager.SetMovie(&movie);
    manager.Flush();
    movie.onDecode = [&](DecodeRequest* r) { DeliverBatch(&manager, r, 1); };
    FrameNoteHold& h = TheFrameNoteHold();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.held = h.released = false;
    }
    VideoBufferManager2Tier::SetCurrentFrameHookForTest(&HoldTheFrameNote);
    std::thread renderer([&] { manager.SetCurrentFrame(16); });
    {
        std::unique_lock<std::mutex> lock(h.mutex);
        h.changed.wait_for(lock, std::chrono::seconds(20), [&] { return h.held; });  // hang guard
        EXPECT_TRUE(h.held);
    }
    manager.DecodeStep();  // the decode thread's step while the renderer is held
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.released = true;
    }
    h.changed.notify_all();
    renderer.join();
    VideoBufferManager2Tier::SetCurrentFrameHookForTest(nullptr);
    manager.DecodeStep();  // and its next one

    GLTextureObj *before = nullptr, *after = nullptr;
    int beforeDistance = -1, afterDistance = -1;
    manager.GetFrameTextures(16, &before, &after, &beforeDistance, &afterDistance);
    EXPECT_EQ(before ? before->frameNumber : 0u, 16u);
    EXPECT_EQ(beforeDistance, 0);
    for (GLTextureObj* t : {before, after})
        if (t) t->itemLock.Unlock();
    manager.Flush();
    EXPECT_EQ(StampedBuffer::live.load(), 0);
}

}  // namespace
