#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Spare frame-sized blocks of memory for one deck's frame cache, so that the decoder's copy of
// a frame never has to bring fresh memory in: a large picture (a 4K frame is 16-33 MB) is
// mapped afresh by the allocator each time, and its first write costs tens to hundreds of
// milliseconds where a reused block fills in a few. Blocks the cache lets go of (flush, resize)
// are kept, and a worker thread of its own prepares (allocates and touches) the rest ahead of
// need, off the thread that delivers frames. The cache's frames and the spares together never
// exceed the cache's frame count, so memory stays within the deck's budget.
// Blocks are plain new[] byte arrays, as PixelBufferObj owns its data.
// Threads: every operation from any thread (the cache calls under its own locks; the pool's
// lock is the last taken); the worker takes no lock but the pool's, and none while it touches
// memory.
class FrameMemoryPool {
public:
    static constexpr int kWorkers = 3;
    // prepareAhead false: only blocks given back are kept (no worker), for tests that count.
    explicit FrameMemoryPool(bool prepareAhead = true);
    // Stops the worker and frees every spare.
    ~FrameMemoryPool();

    FrameMemoryPool(const FrameMemoryPool&) = delete;
    FrameMemoryPool& operator=(const FrameMemoryPool&) = delete;

    // The cache may hold `limit` frames and holds `held` now (cached and out for refilling):
    // the spares are kept at most limit - held, the surplus freed.
    void SetHeld(int limit, int held);
    // A spare block of exactly `bytes`, or null. A request of another size than the spares'
    // frees them and makes that the size prepared from now on (a clip of another size).
    uint8_t* Take(size_t bytes);
    // Makes `bytes` the size prepared from now on, freeing spares of another size.
    void SetBlockBytes(size_t bytes);
    // A block of a frame the cache let go of (counted in held until now): kept when it has the
    // spares' size and there is room, freed otherwise.
    void Give(uint8_t* block, size_t bytes);
    // Frees every spare and forgets the size (nothing is prepared until the next Take).
    void Clear();

    int SpareCount();
    size_t BlockBytes();
    // Blocks the worker has prepared since the pool was made.
    uint64_t PreparedCount();
    // Waits until the worker has nothing left to prepare (tests); false after timeoutMs.
    bool WaitUntilPrepared(int timeoutMs);

private:
    // Under mutex_: how many more spares the worker should make.
    int WantedLocked() const;
    void TrimLocked(std::vector<uint8_t*>* freed);
    void SetBlockBytesLocked(size_t bytes, std::vector<uint8_t*>* freed);
    void Work();

    const bool prepareAhead_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<uint8_t*> spares_;
    size_t blockBytes_ = 0;
    int limit_ = 0;
    int held_ = 0;
    int preparing_ = 0;  // blocks the workers are making outside the lock
    bool stopping_ = false;
    uint64_t prepared_ = 0;
    // Started on the first size that asks for blocks. Several: bringing memory in is slow where
    // each page costs the host a fault (a VM), and faults on several threads overlap.
    std::vector<std::thread> workers_;
};
