// Speed of the frame-cache paths, for comparing later changes:
//   playback_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "FrameCacheTestKit.h"
#include "playback/GLTextureCB.h"
#include "playback/PixelBufferCache.h"
#include "playback/VideoBufferManager2Tier.h"

namespace {

using fctest::FakeUploader;
using fctest::StampedBuffer;

// Fill inserts exactly kDeckCapacity frames, so every benchmark below starts with a full cache;
// kRing is passed as each cache's second argument.
constexpr int kDeckCapacity = 200;
constexpr uint32_t kRing = 100000;

// A full deck cache holding frames first .. first + 199.
void Fill(PixelBufferCache& cache, uint32_t first) {
    // Each frame goes to the cache as a raw pointer, so Fill(cache, 1000) leaves frames 1000 to
    // 1199 cached.
    for (uint32_t f = first; f < first + kDeckCapacity; ++f) cache.Insert(new StampedBuffer(f));
}

void BM_PixelLookupNeighbours(benchmark::State& state) {
    PixelBufferCache cache(kDeckCapacity, kRing);
    Fill(cache, 1000);
    uint32_t frame = 1000;
    for (auto _ : state) {
        int before = 0, after = 0;
        benchmark::DoNotOptimize(cache.NearestAtOrBefore(frame, &before, true));
        benchmark::DoNotOptimize(cache.NextAfter(frame, &after, false));
        // The position wraps from 1199 back to 1000, so every lookup asks about a frame inside the
        // filled run.
        frame = frame == 1199 ? 1000 : frame + 1;
    }
}
BENCHMARK(BM_PixelLookupNeighbours);

void BM_PixelInsertEvictAtCapacity(benchmark::State& state) {
    PixelBufferCache cache(kDeckCapacity, kRing);
    Fill(cache, 1);
    // The first new frame is 201, one past the filled run 1 to 200, so each insert lands on a full
    // cache; the evictions counter shows how many displaced a frame.
    uint32_t next = kDeckCapacity + 1;
    for (auto _ : state) {
        // Touches the frame halfway back, e.g. 101 before inserting 201, so each step looks up
        // inside the cached window before it changes.
        cache.NearestAtOrBefore(next - kDeckCapacity / 2, nullptr, true);
        cache.Insert(new StampedBuffer(next++));
    }
    state.counters["evictions"] = double(cache.GetCounters().evictions);
}
BENCHMARK(BM_PixelInsertEvictAtCapacity);

void BM_PixelRecycleAtCapacity(benchmark::State& state) {
    PixelBufferCache cache(kDeckCapacity, kRing);
    Fill(cache, 1);
    uint32_t next = kDeckCapacity + 1;
    for (auto _ : state) {
        cache.NearestAtOrBefore(next - kDeckCapacity / 2, nullptr, true);
        // The cast holds because every buffer here is a StampedBuffer; the buffer is out of the
        // cache between AcquireRecyclable and Reinsert, and is restamped in between, as a decoder
        // refills one.
        auto* buffer = static_cast<StampedBuffer*>(cache.AcquireRecyclable(next));
        buffer->Stamp(next++);
        cache.Reinsert();
    }
    state.counters["recycles"] = double(cache.GetCounters().recycles);
}
BENCHMARK(BM_PixelRecycleAtCapacity);

void BM_FindMissingForwardPastFullRun(benchmark::State& state) {
    PixelBufferCache cache(kDeckCapacity, kRing);
    Fill(cache, 1000);
    // Frames 1000 to 1199 have no gap, so the search from 1000 has to pass the whole run of 200.
    for (auto _ : state) benchmark::DoNotOptimize(cache.FindMissingForward(1000));
}
BENCHMARK(BM_FindMissingForwardPastFullRun);

// Texture LRU of 5 entries: arg 0 replays a pair of frames (all hits), arg 1 walks forward
// (a hit and an upload per step), arg 2 cycles 6 frames (every call an upload).
void BM_TextureLru(benchmark::State& state) {
    FakeUploader uploader;
    GLTextureCB cache(VideoBufferManager2Tier::kDeckTextureCount, kRing);
    cache.SetUploader(&uploader);
    std::vector<std::unique_ptr<StampedBuffer>> buffers;
    // The vector owns the 64 buffers for the whole run; the cache is only handed their addresses.
    for (uint32_t f = 1; f <= 64; ++f) buffers.push_back(std::make_unique<StampedBuffer>(f));
    const int pattern = int(state.range(0));
    uint32_t step = 0;
    for (auto _ : state) {
        // Pattern 1 traced: steps 0 to 4 give frames 1, 2, 2, 3, 3, so each new frame is uploaded
        // once and then hit; pattern 2 cycles 6 frames through 5 entries.
        uint32_t frame = pattern == 0   ? 1 + step % 2
                         : pattern == 1 ? (step / 2 + step % 2) % 64 + 1
                                        : step % 6 + 1;
        GLTextureObj* t = cache.Upload(buffers[frame - 1].get(), false);
        // Each texture comes back with its item lock taken, and is let go here as the renderer
        // does.
        t->itemLock.Unlock();
        ++step;
        // Keeps the uploader's records from growing without bound; both vectors are cleared
        // together.
        if (uploader.uploads.size() > 4096) uploader.uploads.clear(), uploader.pixelFrames.clear();
    }
    auto c = cache.GetCounters();
    state.counters["hit_ratio"] = double(c.hits) / double(c.hits + c.uploads);
}
BENCHMARK(BM_TextureLru)->Arg(0)->Arg(1)->Arg(2);

// The render thread's per-frame call at a steadily advancing position over a full cache.
void BM_GetFrameTexturesAdvancing(benchmark::State& state) {
    FakeUploader uploader;
    VideoBufferManager2Tier manager(kDeckCapacity, VideoBufferManager2Tier::kDeckTextureCount,
                                    nullptr);
    manager.SetTextureUploader(&uploader);
    manager.SetRingSize(kRing);
    for (uint32_t f = 1000; f < 1000 + kDeckCapacity; ++f)
        manager.AddPixelBuffer(new StampedBuffer(f));
    uint32_t tick = 0;
    for (auto _ : state) {
        // tick / 2 asks each frame twice: ticks 0 and 1 give 1000, ticks 2 and 3 give 1001; the
        // modulo wraps 1199 back to 1000.
        uint32_t frame = 1000 + (tick / 2) % kDeckCapacity;  // each frame shown twice
        GLTextureObj *before = nullptr, *after = nullptr;
        manager.GetFrameTextures(frame, &before, &after, nullptr, nullptr);
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
        ++tick;
        if (uploader.uploads.size() > 4096) uploader.uploads.clear(), uploader.pixelFrames.clear();
    }
    auto c = manager.GetCounters();
    // Falls back to 1 so a run with no iterations does not divide by zero.
    state.counters["uploads_per_call"] = double(c.uploads) / double(tick ? tick : 1);
    state.counters["allocations"] = double(c.allocations);
    state.SetLabel(VideoBufferManager2Tier::FormatCounters(c));
}
BENCHMARK(BM_GetFrameTexturesAdvancing);

}  // namespace
