#include "playback/MoviePlayer.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"
#include "platform/GLCaps.h"
#include "playback/MovieSystem.h"
#include "playback/QFXEffectSourceFromPBO.h"
#include "playback/QFXMovie.h"
#include "playback/VideoBufferManager.h"
#include "playback/VideoBufferManager2Tier.h"

namespace {

// Sanitizers replace malloc, and glibc's trim then walks arenas that were never set up (it
// crashed the sanitizer builds with two decks loading at once): there it is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TV_HEAP_REPLACED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TV_HEAP_REPLACED 1
#endif
#endif

void GiveBackFreedHeap() {
#ifndef TV_HEAP_REPLACED
    malloc_trim(0);
#endif
}

VideoBufferManager* MakeDeckFrameCache(ThreadedTask* decodeTask) {
    return new VideoBufferManager2Tier(MoviePlayer::kFrameCachePixelBuffers,
                                       MoviePlayer::kFrameCacheTextures, decodeTask);
}

}  // namespace

MoviePlayer::MoviePlayer() : MoviePlayer(&MakeDeckFrameCache) {}

MoviePlayer::MoviePlayer(FrameCacheMaker makeFrameCache)
    : task_(&MoviePlayer::ThreadProc, this),
      dataStore_(std::make_unique<DeckDataStore>()),
      requestPath_(std::make_unique<char[]>(kPathBufferBytes)) {
    manager_.reset(makeFrameCache(&task_));
}

MoviePlayer::~MoviePlayer() {
    // Nothing the decode thread reads is freed before the thread has ended.
    stopping_.store(true);
    {
        MutexLock hold(slotLock_);
        // A running load disables the movie itself when it ends (it sees stopping_).
        if (!loading_ && movie_ != nullptr) {
            movie_->Disable();
        }
    }
    task_.Stop();
    delete effectSource_.exchange(nullptr);
    // The movie's destructor flushes the cache it is attached to, so the cache goes after it.
    delete movie_;
    movie_ = nullptr;
    manager_.reset();
    dataStore_.reset();
}

void MoviePlayer::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    task_.Start();
    task_.SetPriority(ThreadedTask::kPriorityAboveNormal);
    ready_.Wait(-1);
}

unsigned MoviePlayer::ThreadProc(ThreadedTask::StartBlock* start) {
    static_cast<MoviePlayer*>(start->argument)->Run();
    return 0;
}

void MoviePlayer::Run() {
    {
        MutexLock hold(slotLock_);
        OpenMovieFile(&movie_, nullptr, 0);
        movie_->SetBufferManager(manager_.get());
    }
    ready_.Set();
    while (!task_.IsStopping() && !stopping_.load()) {
        task_.ClearWake();
        float wait = kDecodeWaitMs;
        if (loadPending_.load()) {
            ProcessLoad();
        } else if (movie_ != nullptr) {
            movie_->DecodeStep(&wait);
        }
        if (!task_.IsWoken()) {
            task_.WaitFor(static_cast<int>(wait));
        }
    }
    task_.ClearWake();
}

void MoviePlayer::LoadFile(const char* path) {
    size_t length = 0;
    if (path == nullptr) {
        std::printf("No movie path given, nothing loaded\n");
    } else if ((length = std::strlen(path)) >= kPathBufferBytes) {
        std::printf("Movie path of %zu bytes is too long (at most %zu), not loaded\n", length,
                    kPathBufferBytes - 1);
    }
    // A refused path still ends as a load that opened nothing: the deck closes its movie and
    // the host hears of it as of any failed open.
    if (path == nullptr || length >= kPathBufferBytes) {
        path = "";
        length = 0;
    }
    MutexLock hold(requestLock_);
    std::memset(requestPath_.get(), 0, kPathBufferBytes);
    std::memcpy(requestPath_.get(), path, length);
    loadPending_.store(true);
}

void MoviePlayer::RefuseLoad() { LoadFile(""); }

void MoviePlayer::SetLoadCallback(LoadCallback callback, void* argument) {
    MutexLock hold(requestLock_);
    callback_ = callback;
    callbackArgument_ = argument;
}

void MoviePlayer::ProcessLoad() {
    char path[kPathBufferBytes];
    {
        MutexLock hold(requestLock_);
        if (!loadPending_.load()) {
            return;
        }
        std::memcpy(path, requestPath_.get(), kPathBufferBytes);
        path[kPathBufferBytes - 1] = '\0';
        loadPending_.store(false);
    }
    QFXEffectSourceFromPBO* source;
    {
        MutexLock hold(slotLock_);
        loading_ = true;
        source = effectSource_.load();
    }
    // The renderer draws nothing from the old movie while the new one opens.
    if (source != nullptr) {
        source->SetMovie(nullptr);
    }

    // An empty path is no file: the deck is emptied without a word.
    if (path[0] != '\0') std::printf("Attempting to Load: %s\n", path);
    OpenMovieFile(&movie_, path, 0);
    // The previous clip's decoder and frames are gone now. What the decoders freed in pieces
    // below glibc's mmap threshold (which grows with the largest pieces freed, so a huge
    // clip's planes end up in the heap) stays in the process unless it is given back here.
    GiveBackFreedHeap();
    const double startPosition = requestedPosition_.load();
    const int startWidth = outputWidth_.load(), startHeight = outputHeight_.load();
    if (movie_ != nullptr) {
        std::atomic_ref<double>(sharedPosition_).store(startPosition);
        movie_->SetPositionPointer(&sharedPosition_);
        movie_->Tick();
        movie_->SetDataStore(dataStore_.get());
        if (void* value = dataStore_->GetValueOfType(hostlink::wire::kKeySongLength,
                                                     kDataValueDouble, nullptr)) {
            // The value lives in the host's block, possibly at 4-byte alignment.
            double songLength;
            std::memcpy(&songLength, value, sizeof songLength);
            movie_->SetSongLength(songLength);
        }
        movie_->SetOutputSize(startWidth, startHeight);
        if (budgetPending_.exchange(false)) {
            movie_->SetBufferBudget(budget_.load());
        }
        if (stopping_.load()) {
            movie_->Disable();
        }
    }

    // A source made during the load was made without a movie.
    source = effectSource_.load();
    if (source != nullptr) {
        source->SetMovie(movie_);
    }
    {
        MutexLock hold(slotLock_);
        // A seek, output size or budget given since they were handed over above found loading_
        // set and kept only its value: the new movie gets it now. Later ones reach the movie.
        if (movie_ != nullptr) {
            const double requested = requestedPosition_.load();
            if (requested != startPosition) {
                std::atomic_ref<double>(sharedPosition_).store(requested);
            }
            const int width = outputWidth_.load(), height = outputHeight_.load();
            if (width != startWidth || height != startHeight) {
                movie_->SetOutputSize(width, height);
            }
            if (budgetPending_.exchange(false)) {
                movie_->SetBufferBudget(budget_.load());
            }
        }
        loading_ = false;
    }

    LoadCallback callback;
    void* argument;
    {
        MutexLock hold(requestLock_);
        callback = callback_;
        argument = callbackArgument_;
    }
    if (callback != nullptr) {
        callback(argument);
    }
}

void MoviePlayer::Seek(double seconds, const double* rate) {
    if (!std::isfinite(seconds)) {
        return;
    }
    requestedPosition_.store(seconds);
    if (loadPending_.load()) {
        return;
    }
    VisitMovie([&](QFXMovie* movie) { movie->Seek(seconds, rate); });
}

bool MoviePlayer::IsOpen() {
    bool open = false;
    VisitMovie([&](QFXMovie* movie) { open = movie->IsOpen(); });
    return open;
}

void MoviePlayer::GetSize(int* width, int* height) {
    *width = 0;
    *height = 0;
    // The picture as the deck shows it: stretched by its sample aspect and turned.
    VisitMovie([&](QFXMovie* movie) { movie->GetDisplaySize(width, height); });
}

int MoviePlayer::GetBufferCount() {
    int count = 0;
    VisitMovie([&](QFXMovie* movie) { count = movie->ComputeBufferCount(); });
    return count;
}

int MoviePlayer::GetMissCount() {
    int count = 0;
    VisitMovie([&](QFXMovie* movie) { count = movie->GetMissCount(); });
    return count;
}

int MoviePlayer::GetMissDistance() {
    int distance = 0;
    VisitMovie([&](QFXMovie* movie) { distance = movie->GetMissDistance(); });
    return distance;
}

void MoviePlayer::CreateEffectSource() {
    MutexLock hold(slotLock_);
    if (effectSource_.load() != nullptr) {
        return;
    }
    // While a load holds the movie the source starts without one; the load hands it the new
    // movie when it ends.
    auto* source = new QFXEffectSourceFromPBO(loading_ ? nullptr : movie_);
    source->SetUseFramebuffers(GLCaps::CanUseFramebuffers());
    source->SetOutputSize(outputWidth_.load(), outputHeight_.load());
    effectSource_.store(source);
}

void MoviePlayer::RenderSource(double seconds) {
    if (QFXEffectSourceFromPBO* source = effectSource_.load()) {
        source->Render(nullptr, static_cast<float>(seconds), true, 1.0f, 1.0f, 1.0f);
    }
}

int MoviePlayer::GetSourceValue() {
    QFXEffectSourceFromPBO* source = effectSource_.load();
    return source != nullptr ? source->GetFrameStatus() : -1;
}

void MoviePlayer::SetAspectMode(int fitMode) {
    if (QFXEffectSourceFromPBO* source = effectSource_.load()) {
        source->SetFitMode(fitMode);
    }
}

void MoviePlayer::SetOutputAspect(double aspect) {
    if (QFXEffectSourceFromPBO* source = effectSource_.load()) {
        source->SetOutputAspect(static_cast<float>(aspect));
    }
}

void MoviePlayer::SetTextureMode(int mode) {
    if (QFXEffectSourceFromPBO* source = effectSource_.load()) {
        source->SetFrameMode(mode);
    }
    VisitMovie([](QFXMovie* movie) { movie->SetForcePOT(false); });
}

void MoviePlayer::SetBufferBudget(int bytes) {
    if (bytes < 0) {
        return;
    }
    const uint32_t budget = static_cast<uint32_t>(bytes);
    budget_.store(budget);
    SetDefaultBufferBudget(budget);
    // Marked pending under the slot lock, so a load that ends meanwhile sees the mark.
    MutexLock hold(slotLock_);
    if (loading_ || movie_ == nullptr) {
        budgetPending_.store(true);
        return;
    }
    movie_->SetBufferBudget(budget);
}

void MoviePlayer::SetOutputSize(int width, int height) {
    outputWidth_.store(width);
    outputHeight_.store(height);
    VisitMovie([&](QFXMovie* movie) { movie->SetOutputSize(width, height); });
    if (QFXEffectSourceFromPBO* source = effectSource_.load()) {
        source->SetOutputSize(width, height);
    }
}
