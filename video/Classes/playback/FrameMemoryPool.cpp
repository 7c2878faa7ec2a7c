/*
 * Keeps spare frame-sized byte blocks under one mutex: Take hands one out and counts it in held_,
 * Give counts one back and keeps it while spares stay under limit_ - held_, and SetHeld trims the
 * surplus. When prepareAhead_ is set, worker threads start on the first nonzero size, sleep on
 * wake_ until WantedLocked reports room, then allocate and zero a block outside the lock and add
 * it if the size and room still hold. Blocks are deleted only after the lock is dropped, and idle_
 * tells WaitUntilPrepared when workers go back to waiting.
 */
#include "playback/FrameMemoryPool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

FrameMemoryPool::FrameMemoryPool(bool prepareAhead) : prepareAhead_(prepareAhead) {}

FrameMemoryPool::~FrameMemoryPool() {
    {
        // stopping_ is set under the lock so each worker's wait predicate sees it; the joins
        // finish before the spares are freed, so no worker adds a block afterwards.
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (uint8_t* block : spares_) delete[] block;
}

int FrameMemoryPool::WantedLocked() const {
    if (blockBytes_ == 0 || stopping_) return 0;
    // Blocks being made count as spares already, so workers never overshoot: limit 8, held 5, 2
    // spares, 1 preparing gives 0; with limit 10 it gives 2.
    const int room = limit_ - held_ - static_cast<int>(spares_.size()) - preparing_;
    return std::max(0, room);
}

void FrameMemoryPool::TrimLocked(std::vector<uint8_t*>* freed) {
    // Clamped at 0: limit 4 with 6 held keeps no spare and frees them all.
    const size_t keep = static_cast<size_t>(std::max(0, limit_ - held_));
    while (spares_.size() > keep) {
        freed->push_back(spares_.back());
        spares_.pop_back();
    }
}

void FrameMemoryPool::SetHeld(int limit, int held) {
    std::vector<uint8_t*> freed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        limit_ = std::max(0, limit);
        held_ = std::max(0, held);
        TrimLocked(&freed);
    }
    for (uint8_t* block : freed) delete[] block;
    wake_.notify_all();
}

void FrameMemoryPool::SetBlockBytesLocked(size_t bytes, std::vector<uint8_t*>* freed) {
    if (bytes == blockBytes_) return;
    freed->insert(freed->end(), spares_.begin(), spares_.end());
    spares_.clear();
    blockBytes_ = bytes;
    // Workers are started once; later size changes reuse them.
    if (bytes != 0 && prepareAhead_ && workers_.empty() && !stopping_) {
        for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
    }
}

void FrameMemoryPool::SetBlockBytes(size_t bytes) {
    std::vector<uint8_t*> freed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        SetBlockBytesLocked(bytes, &freed);
    }
    for (uint8_t* b : freed) delete[] b;
    wake_.notify_all();
}

uint8_t* FrameMemoryPool::Take(size_t bytes) {
    if (bytes == 0) return nullptr;
    std::vector<uint8_t*> freed;
    uint8_t* block = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A new size (also the first Take after Clear, when blockBytes_ is 0) answers null, so the
        // caller allocates this frame itself while workers prepare the new size.
        if (bytes != blockBytes_) {
            SetBlockBytesLocked(bytes, &freed);
        } else if (!spares_.empty()) {
            block = spares_.back();
            spares_.pop_back();
            // Counted as the cache's until it says otherwise, so the worker makes no extra one.
            ++held_;
        }
    }
    for (uint8_t* b : freed) delete[] b;
    wake_.notify_all();
    return block;
}

void FrameMemoryPool::Give(uint8_t* block, size_t bytes) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Clamped so an uncounted Give cannot drive held_ below 0; the room test then uses the
        // lowered count.
        held_ = std::max(0, held_ - 1);
        if (bytes == blockBytes_ && blockBytes_ != 0 && !stopping_ &&
            static_cast<int>(spares_.size()) < limit_ - held_) {
            spares_.push_back(block);
            return;
        }
    }
    delete[] block;
}

void FrameMemoryPool::Clear() {
    std::vector<uint8_t*> freed;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        freed.swap(spares_);
        blockBytes_ = 0;
    }
    for (uint8_t* block : freed) delete[] block;
}

int FrameMemoryPool::SpareCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(spares_.size());
}

size_t FrameMemoryPool::BlockBytes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return blockBytes_;
}

uint64_t FrameMemoryPool::PreparedCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return prepared_;
}

bool FrameMemoryPool::WaitUntilPrepared(int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return idle_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] {
        return preparing_ == 0 && (!prepareAhead_ || WantedLocked() == 0);
    });
}

void FrameMemoryPool::Work() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        idle_.notify_all();
        // Sleeps while there is no room or no size, as WantedLocked returns 0 for both.
        wake_.wait(hold, [this] { return stopping_ || WantedLocked() > 0; });
        if (stopping_) return;
        const size_t bytes = blockBytes_;
        ++preparing_;
        hold.unlock();
        // Every page written once here, so the frame's copy finds it in memory.
        uint8_t* block = new (std::nothrow) uint8_t[bytes];
        if (block) std::memset(block, 0, bytes);
        hold.lock();
        --preparing_;
        if (!block) {
            // No memory now: the decoder allocates as it did; try again on the next change.
            blockBytes_ = 0;
            continue;
        }
        ++prepared_;
        // The size or the room may have changed while unlocked; a block that no longer fits is
        // deleted with the lock released.
        if (bytes == blockBytes_ && !stopping_ &&
            static_cast<int>(spares_.size()) < limit_ - held_) {
            spares_.push_back(block);
        } else {
            hold.unlock();
            delete[] block;
            hold.lock();
        }
    }
}
