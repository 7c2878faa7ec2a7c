#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Mutex.h"
#include "platform/Sync.h"
#include "platform/ThreadedTask.h"

class DeckDataStore;
class QFXEffectSourceFromPBO;
class QFXMovie;
class VideoBufferManager;

// Everything that plays one deck's video: the current movie (replaced by the movie factory on
// the decode thread), the deck's frame cache, the decode thread, the deck's data store and the
// one pending load.
//
// Threads: the deck unit calls it on the render thread (construction, Start, Seek, the
// queries and setters, destruction) and inside the load-complete callback on the decode
// thread; the decode thread runs ThreadProc.
// Locks: requestLock_ guards requestPath_ and the callback; slotLock_ guards movie_ (written
// only by the decode thread, under it), loading_ and the making of the effect source. Order:
// slotLock_, then the GL lock and the effect source's lock. A load marks loading_ under slotLock_
// before it touches the movie and clears it when done: while it is set, calls from other
// threads do not enter the movie (Seek keeps only the requested position, queries answer as
// without a movie), so nothing reaches a movie the factory opens, replaces or deletes, and the
// render thread never waits for an open. loadPending_, stopping_ and the positions are atomic.
class MoviePlayer {
public:
    static constexpr int kRequestLockTag = 600;
    static constexpr int kSlotLockTag = 603;
    static constexpr size_t kPathBufferBytes = 512;  // a path fits with at most 511 bytes
    static constexpr float kDecodeWaitMs = 20.0f;
    static constexpr int kDefaultOutputSize = 512;

    using LoadCallback = void (*)(void* argument);
    // Makes the deck's frame cache, which wakes the given decode task.
    using FrameCacheMaker = VideoBufferManager* (*)(ThreadedTask* decodeTask);

    static constexpr int kFrameCachePixelBuffers = 200;
    static constexpr int kFrameCacheTextures = 5;

    // The deck's frame cache is a VideoBufferManager2Tier with 200 frames and 5 textures.
    MoviePlayer();
    // Tests give their own frame cache.
    explicit MoviePlayer(FrameCacheMaker makeFrameCache);
    ~MoviePlayer();

    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    // Starts the decode thread and returns once it has made its first movie and attached the
    // frame cache. Later calls do nothing.
    void Start();
    // Queues a load of a UTF-8 path and returns at once; a later call before the decode thread
    // takes it replaces it. A path longer than 511 bytes (or none) is refused with a printed
    // line and loads as the empty path: the movie is closed and the load-complete callback
    // reports it as a failed open. The empty path closes the movie without a line.
    void LoadFile(const char* path);
    // A load refused before it reached the player: closes the movie and reports a failed open.
    void RefuseLoad();
    void SetLoadCallback(LoadCallback callback, void* argument);
    // First call only: makes the effect source for the current movie. Render thread, with the
    // GL context current.
    void CreateEffectSource();
    // The effect source's Render with the time, when it exists.
    void RenderSource(double seconds);
    QFXEffectSourceFromPBO* GetEffectSource() { return effectSource_.load(); }
    // The colour-conversion mode of the frame the source drew last; -1 before any.
    int GetSourceValue();
    void SetAspectMode(int fitMode);
    void SetOutputAspect(double aspect);
    // Moves the movie's clock; while a load is pending or running only the requested position
    // changes, and the new movie starts there. Non-finite positions are ignored.
    void Seek(double seconds, const double* rate);
    VideoBufferManager* GetBufferManager() { return manager_.get(); }
    bool IsOpen();
    // The size the deck shows the picture at (QFXMovie::GetDisplaySize); 0 x 0 without a
    // movie or while a load runs.
    void GetSize(int* width, int* height);
    int GetBufferCount();
    int GetMissCount();
    int GetMissDistance();
    DeckDataStore* GetDataStore() { return dataStore_.get(); }
    // Frame mode 0 (earlier frame only) or 1 (blend the two).
    void SetTextureMode(int mode);
    // Negative budgets are ignored.
    void SetBufferBudget(int bytes);
    void SetOutputSize(int width, int height);

    // Runs call(movie) under the slot lock unless there is no movie or a load holds it; false
    // then. The call must not keep the pointer.
    template <typename Call>
    bool VisitMovie(Call call) {
        MutexLock hold(slotLock_);
        if (loading_ || movie_ == nullptr) {
            return false;
        }
        call(movie_);
        return true;
    }

    double GetRequestedPosition() const { return requestedPosition_.load(); }
    double GetSharedPosition() const {
        return std::atomic_ref<const double>(sharedPosition_).load();
    }

private:
    static unsigned ThreadProc(ThreadedTask::StartBlock* start);
    void Run();
    void ProcessLoad();

    Sync ready_;
    QFXMovie* movie_ = nullptr;  // slotLock_ for writes and for readers off the decode thread
    std::unique_ptr<VideoBufferManager> manager_;
    ThreadedTask task_;
    std::unique_ptr<DeckDataStore> dataStore_;
    // Made once on the render thread under slotLock_, read by the decode thread; deleted after
    // the thread has ended.
    std::atomic<QFXEffectSourceFromPBO*> effectSource_{nullptr};
    Mutex requestLock_{kRequestLockTag};
    std::unique_ptr<char[]> requestPath_;  // requestLock_
    std::atomic<bool> loadPending_{false};
    alignas(std::atomic_ref<double>::required_alignment) double sharedPosition_ = 0.0;
    std::atomic<double> requestedPosition_{0.0};
    std::atomic<int> outputWidth_{kDefaultOutputSize};
    std::atomic<int> outputHeight_{kDefaultOutputSize};
    LoadCallback callback_ = nullptr;   // requestLock_
    void* callbackArgument_ = nullptr;  // requestLock_
    Mutex slotLock_{kSlotLockTag};
    bool loading_ = false;  // slotLock_
    // A budget given while a load held the movie, applied when the load ends.
    std::atomic<bool> budgetPending_{false};
    std::atomic<uint32_t> budget_{0};
    std::atomic<bool> stopping_{false};
    bool started_ = false;  // render thread only
};
