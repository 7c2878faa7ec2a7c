/*
 * Gives a back-end without a codec. SyntheticMovie opens a SyntheticFile, creates its
 * SyntheticDecoder once and publishes the stream info. The decoder maps times to 1-based frames
 * and stores a painted picture for each requested frame that is not already cached, reusing a
 * buffer when the cache offers one. The namespace atomics are shared by every movie: counts for
 * factory tests, a clock the tests set, and a hook run before each budget is applied.
 */
#include "playback/doubles/SyntheticMovie.h"

#include <cmath>

#include "platform/PixelBufferObj.h"
#include "playback/DecodeRequest.h"
#include "playback/VideoBufferManager.h"

namespace {

// gLive tracks movies alive; gMade counts constructions since the last ResetCounts.
std::atomic<int> gLive{0};
std::atomic<int> gMade{0};
std::atomic<bool> gManualClock{false};
std::atomic<double> gClockSeconds{0.0};
std::atomic<SyntheticMovie::Hook> gBudgetHook{nullptr};

// Any type other than Gst is named "ffmpeg", the name compared with a file's refuse key.
const char* TypeName(int type) { return type == QFXMovie::kTypeGst ? "gst" : "ffmpeg"; }

}  // namespace

SyntheticDecoder::SyntheticDecoder(QFXMovie* movie, VideoBufferManager* manager)
    : Decoder(movie, manager) {}

bool SyntheticDecoder::Open(const SyntheticFile& file) {
    MutexLock hold(lock_);
    // open_ is cleared first, so a rejected file leaves the decoder closed while the fields keep
    // that file's values.
    open_.store(false);
    frames_.store(file.frames);
    fps_.store(file.fps);
    width_.store(file.width);
    height_.store(file.height);
    delayMs_.store(file.delayMs);
    format_.store(file.format == "uyvy" ? 1 : file.format == "yuy2" ? 2 : 0);
    // At least one frame and a positive rate are needed; the negated test also rejects a NaN rate.
    if (file.frames < 1 || !(file.fps > 0)) {
        return false;
    }
    open_.store(true);
    return true;
}

void SyntheticDecoder::Close() {
    MutexLock hold(lock_);
    open_.store(false);
}

uint32_t SyntheticDecoder::TimeToFrame(double seconds, double* fraction) {
    const double x = seconds * fps_.load();
    const int frames = frames_.load();
    // A negative, infinite or NaN time gives frame 0, which names no frame.
    if (!std::isfinite(x) || x < 0 || frames < 1) {
        return 0;
    }
    const double whole = std::floor(x);
    double part = x - whole;
    // At 25 fps, 1.5 s gives x = 37.5, frame 38 and fraction 0.5; 10 s of a 250-frame clip gives
    // index 250, clamped below to frame 250 with fraction 0.
    int64_t index = static_cast<int64_t>(std::min(whole, 4.0e9));
    if (index >= frames) {
        // The very end of the movie shows its last frame.
        index = frames - 1;
        part = 0.0;
    }
    if (fraction != nullptr) {
        *fraction = part;
    }
    return static_cast<uint32_t>(index + 1);
}

void SyntheticDecoder::Paint(PixelBufferObj* buffer, uint32_t frame) {
    const int format = format_.load();
    if (format == 0) {
        SyntheticFrame::Fill(buffer, frame, width_.load(), height_.load());
    } else {
        SyntheticFrame::FillPacked(buffer, frame, width_.load(), height_.load(), format == 1);
    }
}

void SyntheticDecoder::Decode(DecodeRequest* request) {
    if (request == nullptr || !IsOpen() || request->endFrame < request->startFrame) {
        return;
    }
    MutexLock hold(lock_);
    VideoBufferManager* manager = manager_.load();
    if (manager == nullptr) {
        return;
    }
    const int frames = frames_.load();
    // Frames outside 1..frames still cost the delay but are skipped.
    for (int64_t f = request->startFrame; f <= request->endFrame; ++f) {
        if (!movie_->IsEnabled()) {
            return;
        }
        const int delay = delayMs_.load();
        // Bounded, and ended at once by a Disable.
        if (delay > 0 && wake_.Wait(delay) == Sync::kWaitSignalled && !movie_->IsEnabled()) {
            return;
        }
        if (f < 1 || f > frames) {
            continue;
        }
        const uint32_t frame = static_cast<uint32_t>(f);
        // The cache stays locked from HasFrame until the buffer is stored, so checking and storing
        // happen under one hold of its lock.
        manager->LockAll();
        if (!manager->HasFrame(frame)) {
            // A recycled buffer is repainted and handed back with Reinsert; null means a fresh
            // buffer is added instead.
            if (PixelBufferObj* recycled = manager->AcquireRecyclable(frame)) {
                Paint(recycled, frame);
                recycled->frameNumber = frame;
                manager->Reinsert();
            } else {
                auto* fresh = new PixelBufferObj();
                Paint(fresh, frame);
                fresh->frameNumber = frame;
                // On false the cache has not taken the buffer, so the decoder deletes it.
                if (!manager->AddPixelBuffer(fresh)) {
                    delete fresh;
                }
            }
            // Only frames newly stored are counted; currentFrame below also advances over frames
            // already cached.
            delivered_.fetch_add(1);
        }
        request->currentFrame = frame;
        manager->UnlockAll();
        lastDecodedSample_.store(frame);
    }
}

SyntheticMovie::SyntheticMovie(uint32_t budget, int typeCode) : QFXMovie(budget, true, typeCode) {
    gLive.fetch_add(1);
    gMade.fetch_add(1);
}

SyntheticMovie::~SyntheticMovie() { gLive.fetch_sub(1); }

int SyntheticMovie::Open(const char* path) {
    if (path == nullptr) {
        Close();
        return kOpenNoPath;
    }
    // The movie is disabled while it is reconfigured, so a running Decode stops at its next frame
    // check.
    SetEnabled(false);
    SetFileName(path);
    SyntheticFile file;
    int result = kOpenFailed;
    // A file whose refuse names this movie's type fails as if unreadable.
    if (SyntheticFile::Read(path, &file) && file.refuse != TypeName(GetTypeCode())) {
        // The decoder is made once and reused by later Opens.
        if (GetDecoder() == nullptr) {
            SetDecoder(new SyntheticDecoder(this, GetBufferManager()));
        }
        // For example, 250 frames at 25 fps give a length of 10 seconds.
        const double length = file.fps > 0 ? file.frames / file.fps : 0.0;
        if (GetSyntheticDecoder()->Open(file) &&
            SetStreamInfo(file.width, file.height, file.frames, length, file.fps)) {
            result = kOpenOk;
        }
    }
    if (result != kOpenOk) {
        if (GetDecoder() != nullptr) {
            GetDecoder()->Close();
        }
        SetFailedStreamInfo();
    }
    // Buffers are flushed and the frame count pushed on success and on failure, and the movie is
    // enabled again either way.
    FlushBuffers();
    PushFrameCountToManager();
    SetOpen(result == kOpenOk);
    SetEnabled(true);
    return result;
}

void SyntheticMovie::Close() {
    SetFileName(nullptr);
    if (GetDecoder() != nullptr) {
        GetDecoder()->Close();
    }
    // The open flag is cleared under the buffer lock, after the decoder is closed.
    MutexLock hold(bufferLock_);
    SetOpen(false);
}

int SyntheticMovie::LiveCount() { return gLive.load(); }
int SyntheticMovie::MadeCount() { return gMade.load(); }
// Only gMade is reset; gLive keeps counting the movies still alive.
void SyntheticMovie::ResetCounts() { gMade.store(0); }

QFXMovie* SyntheticMovie::Make(int type, uint32_t budget) {
    return new SyntheticMovie(budget, type);
}

void SyntheticMovie::SetManualClock(bool manual) { gManualClock.store(manual); }
void SyntheticMovie::SetClockSeconds(double seconds) { gClockSeconds.store(seconds); }

double SyntheticMovie::NowSeconds() {
    // With the manual clock on, both the wall clock and the tick counter read the same test-set
    // value.
    return gManualClock.load() ? gClockSeconds.load() : QFXMovie::NowSeconds();
}
double SyntheticMovie::TickSeconds() {
    return gManualClock.load() ? gClockSeconds.load() : QFXMovie::TickSeconds();
}

void SyntheticMovie::SetBudgetHook(Hook hook) { gBudgetHook.store(hook); }

void SyntheticMovie::SetBufferBudget(uint32_t bytes) {
    // The hook runs before the base applies the budget, so a hook that blocks delays it.
    if (Hook hook = gBudgetHook.load()) hook();
    QFXMovie::SetBufferBudget(bytes);
}

void SyntheticMovie::SetOutputSize(int width, int height) {
    // The size is stored before the base call, so OutputWidth and OutputHeight already report it
    // during that call.
    outputWidth_.store(width);
    outputHeight_.store(height);
    QFXMovie::SetOutputSize(width, height);
}
