/*
 * Implements the engine's movie: a play clock whose position lives in a player-owned double
 * reached through an atomic pointer, the stream and display facts an Open records, and the link to
 * a frame cache and a decoder. The decode thread drives Tick, DecodeStep and the open path:
 * SetStreamInfo or SetFailedStreamInfo, SetFrameCost and SetDisplayInfo, then FinishOpen. The
 * render thread calls Seek and GetFrameTextures, which turn the position into a frame number
 * through the decoder and ask the cache for the frames around it. Buffer counts, picture refusals
 * and display sizes are static rules that need no movie.
 */
#include "playback/QFXMovie.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <sys/stat.h>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/MonotonicClock.h"
#include "playback/DecodeRequest.h"
#include "playback/Decoder.h"
#include "playback/VideoBufferManager.h"

namespace {

// Frame numbers are unsigned 32-bit; a real value is truncated toward zero and kept to its low
// 32 bits. Values beyond what 64 bits hold are pinned first so the conversion is defined.
uint32_t TruncateToFrame(double frames) {
    // NaN and infinities map to frame 0, because casting them to an integer is undefined.
    if (!std::isfinite(frames)) {
        return 0;
    }
    // 9e18 lies below the int64 maximum of about 9.22e18, so the cast after pinning is defined.
    // For example, -1.5 becomes int64 -1, whose low 32 bits give 4294967295.
    constexpr double kLimit = 9.0e18;
    if (frames > kLimit) {
        frames = kLimit;
    } else if (frames < -kLimit) {
        frames = -kLimit;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(frames));
}

}  // namespace

// typeCode_ is fixed for the movie's life. budget_ changes later only when budgetAdjustable is
// true.
QFXMovie::QFXMovie(uint32_t budget, bool budgetAdjustable, int typeCode)
    : typeCode_(typeCode), budget_(budget), budgetAdjustable_(budgetAdjustable) {
    // No seek has moved the clock yet: the first move sets the time without a rate.
    lastSeekTime_ = std::numeric_limits<double>::quiet_NaN();
}

QFXMovie::~QFXMovie() {
    // Lock A is held across the flush, the unhook and the decoder's deletion, so no decode batch
    // (which runs under lock A) overlaps them. The exchanges leave both pointers null for readers
    // that do not take the lock.
    bufferLock_.Lock();
    if (VideoBufferManager* manager = manager_.exchange(nullptr)) {
        manager->Flush();
        // The cache outlives this movie: it must not keep calling into it.
        manager->SetMovie(nullptr);
    }
    delete decoder_.exchange(nullptr);
    bufferLock_.Unlock();
}

// The base answers -1 for any path; back-ends replace Open.
int QFXMovie::Open(const char*) { return kOpenFailed; }

double QFXMovie::LoadPosition() {
    // Without a position pointer the position reads as 0 and stores are dropped, so the clock
    // stays still until SetPositionPointer is called.
    double* p = position_.load();
    if (p == nullptr) {
        return 0.0;
    }
    // atomic_ref reads the player's plain double as one whole value; this needs the alignment the
    // header asks for.
    return std::atomic_ref<double>(*p).load();
}

void QFXMovie::StorePosition(double value) {
    double* p = position_.load();
    if (p != nullptr) {
        std::atomic_ref<double>(*p).store(value);
    }
}

// Seek's rate uses this microsecond clock, while Tick uses the millisecond counter below.
double QFXMovie::NowSeconds() { return static_cast<double>(MonotonicClock::NowUs()) / 1.0e6; }

double QFXMovie::TickSeconds() { return static_cast<double>(MonotonicClock::NowMs()) / 1000.0; }

void QFXMovie::Tick() {
    MutexLock hold(clockLock_);
    if (!enabled_.load() || !playing_) {
        return;
    }
    const double length = length_.load();
    const double now = TickSeconds();
    // The advance is direction × rate × elapsed time. At rate 1, direction -1 and 0.04 s since the
    // last tick, position 0.02 becomes -0.02, then -0.02 + length. With length 10 and looping on,
    // fmod keeps 9.98. A negative position gets one length added even when not looping; only
    // looping applies fmod.
    double p = LoadPosition() + direction_.load() * rate_.load() * (now - lastTickTime_);
    if (p < 0) {
        p += length;
    }
    if (loop_.load() && length != 0) {
        p = std::fmod(p, length);
    }
    lastTickTime_ = now;
    StorePosition(p);
}

void QFXMovie::DecodeStep(float* waitMs) {
    VideoBufferManager* manager;
    {
        MutexLock hold(bufferLock_);
        manager = manager_;
    }
    // The manager takes lock A itself (through LockBuffers) before its own locks.
    // After a batch that stored frames the thread plans the next at once: a sleep between
    // batches is time a deck falls behind in.
    if (manager != nullptr && manager->DecodeStep() && waitMs != nullptr) {
        *waitMs = 0.0f;
    }
}

void QFXMovie::Disable() {
    // Tick checks this flag first, so the clock stops until FinishOpen enables the movie again.
    enabled_.store(false);
    // The decoder exists from the first open to the destructor; a wake from another thread
    // must not wait for lock A, which a running open holds.
    Decoder* decoder = decoder_;
    if (decoder != nullptr) {
        decoder->Wake();
    }
}

void QFXMovie::Play() {
    MutexLock hold(clockLock_);
    playing_ = true;
    // lastTickTime_ is refreshed only by ticks that run while playing. Without this reset, the
    // first tick after a pause would add the whole paused time.
    lastTickTime_ = TickSeconds();
}

void QFXMovie::Pause() {
    MutexLock hold(clockLock_);
    playing_ = false;
}

void QFXMovie::Close() {}

void QFXMovie::FlushBuffers() {
    MutexLock hold(bufferLock_);
    if (VideoBufferManager* manager = manager_.load()) {
        manager->Flush();
    }
}

void QFXMovie::ApplyFlagMode(std::atomic<bool>& flag, int mode) {
    switch (mode) {
        case 0:
            flag.store(false);
            break;
        case 1:
            flag.store(true);
            break;
        case 2:
            // The load and the store are two steps. The callers hold lock A (flag) or lock B
            // (loop) around them.
            flag.store(!flag.load());
            break;
        default:
            break;
    }
}

void QFXMovie::SetFlag(int mode) {
    MutexLock hold(bufferLock_);
    ApplyFlagMode(flag_, mode);
}

void QFXMovie::SetLoop(int mode) {
    MutexLock hold(clockLock_);
    ApplyFlagMode(loop_, mode);
}

void QFXMovie::SetRate(double rate) {
    MutexLock hold(clockLock_);
    rate_.store(rate);
}

void QFXMovie::SetDirection(int direction) {
    MutexLock hold(clockLock_);
    direction_.store(direction);
}

double QFXMovie::GetPosition() { return LoadPosition(); }

uint32_t QFXMovie::TimeToFrame(double seconds, double* fraction) {
    Decoder* decoder = decoder_;
    // Frame 0 means no frame: GetFrameTextures and GetNearestFrameTexture then draw nothing.
    if (!open_.load() || decoder == nullptr) {
        return 0;
    }
    return decoder->TimeToFrame(seconds, fraction);
}

void QFXMovie::SetPositionPercent(double percent) {
    // NaN is ignored, but infinities are clamped into 0..100.
    if (std::isnan(percent)) {
        return;
    }
    const double q = std::clamp(percent, 0.0, 100.0);
    MutexLock hold(clockLock_);
    // Rate 0 keeps the next Tick from moving the position. For example, 25 % of an 8 s movie
    // stores 2.0.
    rate_.store(0.0);
    StorePosition(q / 100.0 * length_.load());
}

void QFXMovie::Seek(double seconds, const double* rate) {
    // Positions and rates come from the host: a non-finite one is ignored.
    if (!std::isfinite(seconds)) {
        return;
    }
    if (rate != nullptr && !std::isfinite(*rate)) {
        rate = nullptr;
    }
    MutexLock hold(clockLock_);
    const double length = length_.load();
    double s = seconds;
    // Looping wraps: with length 10, seconds -3 gives fmod -3, then +10, so 7; seconds 23 gives 3.
    // Without looping the value is clamped to 0..length.
    if (loop_.load()) {
        if (length != 0) {
            s = std::fmod(s, length);
        }
        if (s < 0) {
            s += length;
        }
    } else if (s < 0) {
        s = 0;
    } else if (s > length) {
        s = length;
    }

    if (rate != nullptr) {
        // The sign of the given rate becomes the direction and its magnitude the rate: -2.0 stores
        // direction -1 and rate 2.0.
        const int direction = *rate >= 0 ? 1 : -1;
        direction_.store(direction);
        rate_.store(direction * *rate);
    } else {
        // Without a rate, the speed comes from consecutive seeks. Moving from 4.0 to 4.5 s with
        // 0.25 s since the last timed seek stores direction 1 and rate 2.0. The first timed seek
        // only records the time, since lastSeekTime_ starts as NaN. A seek to the same position,
        // or at the same clock reading, changes neither the rate nor lastSeekTime_.
        const double p0 = LoadPosition();
        if (s != p0) {
            direction_.store(s > p0 ? 1 : -1);
            const double now = NowSeconds();
            if (now != lastSeekTime_) {
                if (!std::isnan(lastSeekTime_)) {
                    rate_.store(std::fabs(s - p0) / (now - lastSeekTime_));
                }
                lastSeekTime_ = now;
            }
        }
    }

    StorePosition(s);

    Decoder* decoder = decoder_;
    // Without a decoder the frame is frame rate × seconds, truncated: at 25 fps, 2.5 s gives frame
    // 62.
    const uint32_t frame = decoder != nullptr ? decoder->TimeToFrame(s, nullptr)
                                              : TruncateToFrame(frameRate_.load() * s);
    currentFrame_.store(frame);
    // The render thread may not wait for lock A; the manager pointer changes only while the
    // player keeps this thread out of the movie.
    VideoBufferManager* manager = manager_;
    if (manager != nullptr) {
        manager->SetCurrentFrame(frame);
    }
}

// Takes no lock itself. The cache learns its movie, buffer count and POT setting before the
// decoder is pointed at it.
void QFXMovie::SetBufferManager(VideoBufferManager* manager) {
    manager_.store(manager);
    if (manager != nullptr) {
        manager->SetMovie(this);
        manager->SetPixelBufferCount(ComputeBufferCount());
        manager->SetForcePOT(forcePOT_.load());
    }
    if (Decoder* decoder = decoder_.load()) {
        decoder->SetBufferManager(manager);
    }
}

VideoBufferManager* QFXMovie::GetBufferManager() { return manager_.load(); }

void QFXMovie::DetachBufferManager() { manager_.store(nullptr); }

void QFXMovie::SetBufferBudget(uint32_t bytes) {
    MutexLock hold(bufferLock_);
    // A fixed budget ignores the call; otherwise the cache's pixel tier is resized from the new
    // budget at once.
    if (!budgetAdjustable_) {
        return;
    }
    budget_ = bytes;
    if (VideoBufferManager* manager = manager_.load()) {
        manager->SetPixelBufferCount(ComputeBufferCount());
    }
}

uint32_t QFXMovie::GetBudget() {
    MutexLock hold(bufferLock_);
    return budget_;
}

// For example, 1919 x 1080 packed 4:2:2 with rectangle textures gives (1919+1)/2*4 = 3840 bytes a
// row, 4147200 in all. Without rectangle textures both sides round up to 2048, giving 4096 × 2048
// = 8388608.
uint64_t QFXMovie::FrameBytes(int width, int height, bool uyvy, bool rectangleTextures) {
    if (width < 1 || height < 1) return 0;
    uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    if (!rectangleTextures) {
        w = std::bit_ceil(w);
        h = std::bit_ceil(h);
    }
    // Packed 4:2:2 holds two pixels in four bytes; an odd width still needs the whole last pair.
    const uint64_t rowBytes = uyvy ? (w + 1) / 2 * 4 : w * 4;
    return rowBytes * h;
}

int QFXMovie::BufferCountFor(int width, int height, uint32_t budget, bool rectangleTextures,
                             bool uyvy, int frameCount) {
    if (width == 0 || height == 0) {
        return kBufferCountZeroSize;
    }
    if (width < 1 || height < 1 || budget == 0) {
        return kMinBufferCount;
    }
    // For example, 1920 x 1080 BGRA with rectangle textures costs 8294400 + 256 bytes. A 512 MiB
    // budget then holds 64 frames, below the ceiling test, so the count is 64, or the clip's frame
    // count if that is smaller.
    const uint64_t frame = FrameBytes(width, height, uyvy, rectangleTextures) + kFrameOverheadBytes;
    uint64_t count = std::max<uint64_t>(budget / frame, kMinBufferCount);
    // Ten frames of a huge picture are more than a deck may hold: the pair the source draws, and
    // what the floor holds beyond it.
    const uint64_t ceiling = uint64_t{budget} + kPictureBudgetFloor;
    // For example, an 8192 x 8192 BGRA frame of 268435712 bytes with a 100 MiB budget starts at
    // the floor count of 10. The ceiling of 1178599424 bytes divided by 10 is smaller than the
    // frame, so the count becomes 1178599424 / 268435712 = 4.
    if (frame > ceiling / count) {
        count = std::max<uint64_t>(ceiling / frame, kPictureFramesNeeded);
    }
    count = std::min<uint64_t>(count, kMaxBufferCount);
    if (frameCount > 0) {
        count = std::min<uint64_t>(count, static_cast<uint64_t>(frameCount));
    }
    return static_cast<int>(count);
}

std::string QFXMovie::PictureRefusal(int width, int height, uint32_t budget, int maxTextureSize,
                                     bool rectangleTextures, bool uyvy) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // The size text is built first because every refusal quotes it.
    if (width < 1 || height < 1) return "the picture of " + size + " has no size";
    if (maxTextureSize > 0 && (width > maxTextureSize || height > maxTextureSize))
        return "the picture of " + size + " is larger than the texture limit of " +
               std::to_string(maxTextureSize);
    // Computed in double so width × height cannot overflow an int.
    const uint64_t decoder =
        static_cast<uint64_t>(double(width) * double(height) * kDecoderLeastBytesPerPixel);
    const uint64_t need =
        FrameBytes(width, height, uyvy, rectangleTextures) * kPictureFramesNeeded + decoder;
    // For example, 3840 x 2160 BGRA with rectangle textures needs 2 × 33177600 + 37324800 =
    // 103680000 bytes. Any budget under 1 GiB counts as 1 GiB, so it is accepted. Refusals report
    // whole mebibytes, truncated by >> 20.
    const uint64_t allowed = std::max<uint64_t>(budget, kPictureBudgetFloor);
    if (need > allowed)
        return "the picture of " + size + " needs " + std::to_string(need >> 20) + " MB for " +
               std::to_string(kPictureFramesNeeded) +
               " frames and its decoder, more than the deck's budget of " +
               std::to_string(allowed >> 20) + " MB";
    return {};
}

int QFXMovie::ComputeBufferCount() {
    uint32_t budget;
    {
        // Only the budget is read under lock A; the other inputs are atomics read at each call.
        MutexLock hold(bufferLock_);
        budget = budget_;
    }
    return BufferCountFor(width_.load(), height_.load(), budget, RectangleTexturesSupported.load(),
                          uyvy_.load(), frameCount_.load());
}

void QFXMovie::SetOutputSize(int width, int height) {
    outputWidth_.store(width);
    outputHeight_.store(height);
}

void QFXMovie::SetForcePOT(bool force) {
    // Stored even without a cache, so SetBufferManager can pass it on to a later one.
    forcePOT_.store(force);
    VideoBufferManager* manager = manager_;
    if (manager != nullptr) {
        manager->SetForcePOT(force);
    }
}

void QFXMovie::GetFrameTextures(GLTextureObj** before, GLTextureObj** after, double* mix) {
    *before = nullptr;
    *after = nullptr;
    *mix = 0.0;
    if (!open_.load()) {
        // A refused load flushed the cache too: the previous clip's textures go all the same.
        if (VideoBufferManager* manager = manager_.load()) {
            manager->ReleaseFlushedTextures();
        }
        return;
    }
    // The frame and fraction are recomputed from the live position on each call. The frame is
    // stored for GetFrameTexture and GetNearestFrameTexture.
    const double p = LoadPosition();
    double fraction = 0.0;
    const uint32_t frame = TimeToFrame(p, &fraction);
    currentFrame_.store(frame);
    lastPosition_ = p;
    if (frame == 0) {
        return;
    }
    VideoBufferManager* manager = manager_;
    if (manager == nullptr) {
        return;
    }
    int beforeDistance = 0;
    int afterDistance = 0;
    manager->GetFrameTextures(frame, before, after, &beforeDistance, &afterDistance);
    if (*before != nullptr && *after != nullptr) {
        // If the cache reports distances 1 before and 2 after, and the fraction is 0.5, mix is
        // (0.5 + 1) / 3 = 0.5. With only a later frame, mix 1.0 shows it fully; with only an
        // earlier frame, mix stays 0.
        const int span = beforeDistance + afterDistance;
        // Two distinct cached frames are at least one frame apart; a cache that says
        // otherwise gets the earlier frame rather than a division by zero.
        *mix = span > 0 ? (fraction + beforeDistance) / span : 0.0;
    } else if (*after != nullptr) {
        *mix = 1.0;
    }
}

void QFXMovie::GetFrameTexture(GLTextureObj** texture) {
    *texture = nullptr;
    VideoBufferManager* manager = manager_;
    if (open_.load() && manager != nullptr) {
        manager->GetFrameTexture(currentFrame_.load(), texture);
    }
}

GLTextureObj* QFXMovie::GetNearestFrameTexture() {
    VideoBufferManager* manager = manager_;
    const uint32_t frame = currentFrame_.load();
    if (!open_.load() || frame == 0 || manager == nullptr) {
        return nullptr;
    }
    GLTextureObj* before = nullptr;
    GLTextureObj* after = nullptr;
    int beforeDistance = 0;
    int afterDistance = 0;
    manager->GetFrameTextures(frame, &before, &after, &beforeDistance, &afterDistance);
    // This caller wants only a pointer, not a draw, so the item locks GetFrameTextures took are
    // dropped at once.
    if (before != nullptr) {
        before->itemLock.Unlock();
    }
    if (after != nullptr) {
        after->itemLock.Unlock();
    }
    return before != nullptr ? before : after;
}

void QFXMovie::Decode(DecodeRequest* request) {
    if (request != nullptr) {
        // Stamps the request with this movie before the decoder sees it; a null request still
        // reaches the decoder.
        request->movie = this;
    }
    Decoder* decoder = decoder_;
    if (decoder != nullptr) {
        decoder->Decode(request);
    }
}

bool QFXMovie::GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) {
    Decoder* decoder = decoder_;
    return decoder != nullptr && decoder->GetKeyframeBounds(frame, first, last);
}

uint32_t QFXMovie::GetLastDecodedSample() {
    Decoder* decoder = decoder_;
    return decoder != nullptr ? decoder->GetLastDecodedSample() : 0;
}

int QFXMovie::GetMissCount() {
    VideoBufferManager* manager = manager_;
    return manager != nullptr ? manager->GetMissCountSnapshot() : 0;
}

int QFXMovie::GetMissDistance() {
    VideoBufferManager* manager = manager_;
    return manager != nullptr ? manager->GetMissDistanceSnapshot() : 0;
}

std::string QFXMovie::GetFileName() {
    MutexLock hold(bufferLock_);
    return fileName_;
}

bool QFXMovie::SetStreamInfo(int width, int height, int frameCount, double length,
                             double frameRate) {
    if (frameCount < 1 || width < 1 || height < 1 || !std::isfinite(length) || length <= 0 ||
        !std::isfinite(frameRate) || frameRate <= 0) {
        return false;
    }
    width_.store(width);
    height_.store(height);
    frameCount_.store(frameCount);
    length_.store(length);
    frameRate_.store(frameRate);
    return true;
}

void QFXMovie::SetFailedStreamInfo() {
    // A failed open leaves a positive frame rate, unlike the initial -1, plus zero frame cost and
    // a square, unturned picture.
    constexpr double kFailedFrameRate = 25.0;
    width_.store(0);
    height_.store(0);
    frameCount_.store(1);
    length_.store(0.0);
    frameRate_.store(kFailedFrameRate);
    SetFrameCost(false, 0, 0);
    SetDisplayInfo(1.0, 0);
}

void QFXMovie::SetDisplayInfo(double sampleAspect, int quarterTurns) {
    // A sample aspect that is not positive, or not finite, falls back to 1. Turns are reduced into
    // 0-3 even when negative: -1 gives ((-1 % 4) + 4) % 4 = 3.
    sampleAspect_.store(sampleAspect > 0 && std::isfinite(sampleAspect) ? sampleAspect : 1.0);
    quarterTurns_.store(((quarterTurns % 4) + 4) % 4);
}

double QFXMovie::SampleAspectOf(int num, int den) {
    if (num <= 0 || den <= 0) return 1.0;
    const double aspect = static_cast<double>(num) / den;
    constexpr double kMost = 10.0;
    // For example, 40:33 gives about 1.21 and is kept; 1:20 gives 0.05, below 0.1, so the answer
    // is 1.0.
    return aspect >= 1.0 / kMost && aspect <= kMost ? aspect : 1.0;
}

int QFXMovie::QuarterTurnsOf(double degreesClockwise) {
    if (!std::isfinite(degreesClockwise)) return 0;
    // lround rounds halves away from zero: 135° gives 1.5, so 2 turns; -90° gives -1, so 3 turns.
    const long turns = std::lround(degreesClockwise / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

void QFXMovie::DisplaySizeFor(int width, int height, double sampleAspect, int quarterTurns,
                              int* shownWidth, int* shownHeight) {
    *shownWidth = 0;
    *shownHeight = 0;
    if (width < 1 || height < 1) return;
    // Samples wider than high widen the picture, narrower ones make it taller, so no line of
    // the picture is lost to the rounding.
    double w = width, h = height;
    // For example, 720 x 576 with sample aspect 16/15 becomes 768 x 576, and one quarter turn
    // shows it as 576 x 768. Aspect 0.9 instead gives a height of 576 / 0.9 = 640.
    if (sampleAspect > 1.0) {
        w *= sampleAspect;
    } else if (sampleAspect > 0 && sampleAspect < 1.0) {
        h /= sampleAspect;
    }
    // The 2^30 cap keeps the conversion to int defined for huge or stretched sizes.
    constexpr double kLargest = 1 << 30;
    const int sw = static_cast<int>(std::min(std::round(w), kLargest));
    const int sh = static_cast<int>(std::min(std::round(h), kLargest));
    const bool sideways = quarterTurns % 2 != 0;
    *shownWidth = sideways ? sh : sw;
    *shownHeight = sideways ? sw : sh;
}

void QFXMovie::GetDisplaySize(int* width, int* height) {
    DisplaySizeFor(width_.load(), height_.load(), sampleAspect_.load(), quarterTurns_.load(), width,
                   height);
}

double QFXMovie::GetDisplayAspect() {
    const int width = width_.load(), height = height_.load();
    if (width < 1 || height < 1) return 1.0;
    // Computed from the unrounded sizes, so it can differ slightly from the ratio of
    // GetDisplaySize.
    const double aspect = static_cast<double>(width) * sampleAspect_.load() / height;
    return quarterTurns_.load() % 2 != 0 ? 1.0 / aspect : aspect;
}

void QFXMovie::SetFrameCost(bool uyvy, uint64_t decoderBytes, size_t frameBytes) {
    uyvy_.store(uyvy);
    decoderBytes_.store(decoderBytes);
    frameBytes_.store(frameBytes);
}

int QFXMovie::FinishOpen(int result) {
    // A failed result resets the stream info first, so the cache is flushed and sized for a 0 x 0,
    // one-frame stream. open_ and enabled_ are set last, after the cache is ready.
    if (result != kOpenOk) SetFailedStreamInfo();
    FlushBuffers();
    PushFrameCountToManager();
    // The cache's memory is brought in from now on, before play asks for it; a deck left
    // without a picture keeps none.
    if (VideoBufferManager* manager = GetBufferManager())
        manager->PrepareFrameMemory(result == kOpenOk ? frameBytes_.load() : 0);
    SetOpen(result == kOpenOk);
    SetEnabled(true);
    return result;
}

QFXMovie::FileIdentity QFXMovie::IdentityOf(const char* path) {
    FileIdentity identity;
    struct stat st {};
    // A failed stat gives a zeroed identity with exists false, so a file missing both then and now
    // compares equal.
    if (path == nullptr || ::stat(path, &st) != 0) return identity;
    identity.exists = true;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modifiedSeconds = st.st_mtim.tv_sec;
    identity.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return identity;
}

void QFXMovie::SetFileName(const char* path) {
    // Taken before the back-end reads the file: a change while it opens counts as a change.
    const FileIdentity identity = IdentityOf(path);
    MutexLock hold(bufferLock_);
    hasFileName_ = path != nullptr;
    fileName_ = path != nullptr ? path : "";
    fileIdentity_ = identity;
}

bool QFXMovie::HasUnchangedFile(const char* path) {
    // The name check takes lock A and releases it, the stat runs outside the lock, and the
    // comparison happens under the lock.
    if (!HasFileName(path)) return false;
    const FileIdentity now = IdentityOf(path);
    MutexLock hold(bufferLock_);
    return now == fileIdentity_;
}

bool QFXMovie::HasFileName(const char* path) {
    MutexLock hold(bufferLock_);
    return path != nullptr && hasFileName_ && fileName_ == path;
}

void QFXMovie::PushFrameCountToManager() {
    MutexLock hold(bufferLock_);
    VideoBufferManager* manager = manager_.load();
    if (manager == nullptr) {
        return;
    }
    // A fixed budget keeps the cache's buffer count; the ring is sized to the clip's frame count
    // either way.
    if (budgetAdjustable_) {
        manager->SetPixelBufferCount(ComputeBufferCount());
    }
    manager->SetRingSize(frameCount_.load());
}

void QFXMovie::SetDecoder(Decoder* decoder) {
    MutexLock hold(bufferLock_);
    Decoder* old = decoder_.exchange(decoder);
    // Setting the same decoder again must not delete it. The exchange lets readers that skip lock
    // A see either the old pointer or the new one.
    if (old != decoder) {
        delete old;
    }
}
