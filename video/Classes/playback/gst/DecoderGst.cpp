#include "playback/gst/DecoderGst.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/GLTextureCaps.h"
#include "platform/PixelBufferObj.h"
#include "playback/DecodeRequest.h"
#include "playback/FrameNumbering.h"
#include "playback/PictureConvert.h"
#include "playback/QFXMovie.h"
#include "playback/VideoBufferManager.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int BytesPerRow(const GstVideoPipeline::Frame& frame) {
    // UYVY packs two pixels in four bytes; an odd width still needs the whole last pair.
    return frame.format == GstVideoPipeline::PixelFormat::UYVY ? (frame.width + 1) / 2 * 4
                                                               : frame.width * 4;
}

}  // namespace

DecoderGst::DecoderGst(QFXMovie* movie, VideoBufferManager* manager) : Decoder(movie, manager) {
    kind_ = kKindGst;
}

DecoderGst::~DecoderGst() {
    MutexLock hold(lock_);
    TearDown();
}

void DecoderGst::TearDown() {
    // The pipeline detaches this listener before it stops, so nothing reaches a dying decoder.
    pipeline_.reset();
    lastDelivered_.store(0);
    stalled_.store(false);
    seekPending_ = false;
    slowSaid_ = false;
    endsAt_.store(0);
    missingSaid_.store(false);
}

int DecoderGst::Open(const char* path) {
    MutexLock hold(lock_);
    open_.store(false);
    TearDown();
    width_.store(0);
    height_.store(0);
    fpsNum_.store(0);
    fpsDen_.store(1);
    lastFrame_.store(0);
    uyvy_.store(false);
    convertsPictures_.store(false);
    pipelineBytes_.store(0);
    decoderThreads_.store(0);
    if (path == nullptr || *path == '\0') return QFXMovie::kOpenFailed;

    // Before the pipeline exists: its streaming thread names the file in its lines.
    path_ = path;
    auto pipeline = std::make_unique<GstVideoPipeline>();
    std::string error;
    const auto& info = pipeline->GetInfo();
    pipeline->SetMemoryLimit(kPipelineLimitBytes);
    if (!pipeline->Open(path, PackedFramesWanted(), this, kOpenTimeoutMs, &error)) {
        std::printf("GStreamer cannot open %s: %s\n", path, error.c_str());
        return QFXMovie::kOpenFailed;
    }
    if (info.fpsNum <= 0 || info.fpsDen <= 0) {
        std::printf("GStreamer cannot open %s: no frame rate\n", path);
        return QFXMovie::kOpenFailed;
    }
    if (info.durationNs <= 0) {
        std::printf("GStreamer cannot open %s: no duration\n", path);
        return QFXMovie::kOpenFailed;
    }
    // Frames in the video stream: its duration in frames, to the nearest (containers with
    // millisecond times put the end a fraction of a frame off).
    const double frames = std::round(info.durationNs * 1e-9 * info.fpsNum / info.fpsDen);
    if (!(frames >= 1) || frames > double(UINT32_MAX)) {
        std::printf("GStreamer cannot open %s: no frames\n", path);
        return QFXMovie::kOpenFailed;
    }
    if (info.durationMeasured) {
        std::printf("GStreamer measured the length of %s, which states none: %.0f frames\n", path,
                    frames);
    }
    width_.store(info.width);
    height_.store(info.height);
    uyvy_.store(info.format == GstVideoPipeline::PixelFormat::UYVY);
    convertsPictures_.store(info.fused);
    pipelineBytes_.store(info.heldBytes);
    sampleAspect_.store(QFXMovie::SampleAspectOf(info.parNum, info.parDen));
    quarterTurns_.store(info.quarterTurns);
    decoderThreads_.store(info.decoderThreads);
    firstPtsNs_.store(info.firstPtsNs);
    firstStreamTimeNs_ = info.firstStreamTimeNs;
    seekBiasNs_ = 0;
    {
        std::lock_guard<std::mutex> keys(keyframesLock_);
        keyframes_ = info.keyframes;
    }
    // The pipeline is prerolled at the first frame: a first batch near it plays on, unsought.
    atStart_ = true;
    fpsNum_.store(info.fpsNum);
    fpsDen_.store(info.fpsDen);
    lastFrame_.store(static_cast<uint32_t>(frames));
    pipeline_ = std::move(pipeline);
    open_.store(true);
    return QFXMovie::kOpenOk;
}

void DecoderGst::Close() {
    MutexLock hold(lock_);
    open_.store(false);
}

double DecoderGst::GetFrameRate() const {
    const int num = fpsNum_.load();
    const int den = fpsDen_.load();
    return num > 0 && den > 0 ? double(num) / den : 0.0;
}

double DecoderGst::GetLength() const {
    const double fps = GetFrameRate();
    return fps > 0 ? lastFrame_.load() / fps : 0.0;
}

uint32_t DecoderGst::TimeToFrame(double seconds, double* fraction) {
    return FrameNumbering::AtTime(seconds, GetFrameRate(), lastFrame_.load(), fraction);
}

uint32_t DecoderGst::FrameForStreamTime(int64_t streamTimeNs, int fpsNum, int fpsDen) {
    return FrameNumbering::ForStreamTime(streamTimeNs, fpsNum, fpsDen);
}

int64_t DecoderGst::SeekTimeForBatch(int64_t frame, int fpsNum, int fpsDen) {
    if (fpsNum <= 0 || fpsDen <= 0 || frame <= 2) return 0;
    // Frame f starts at (f - 1) / fps; one frame early is f - 1, which starts at (f - 2) / fps.
    const double seconds = (double(frame - 2) + kSeekIntoFrame) * fpsDen / fpsNum;
    return static_cast<int64_t>(std::llround(seconds * kNsPerSecond));
}

bool DecoderGst::FrameFits(const GstVideoPipeline::Frame& f) {
    if (f.picture.format != PictureConvert::Source::None) {
        return f.picture.width == f.width && f.picture.height == f.height &&
               PictureConvert::Fits(f.picture);
    }
    if (!f.data || f.width <= 0 || f.height <= 0 || f.stride <= 0) return false;
    const uint64_t rowBytes = static_cast<uint64_t>(BytesPerRow(f));
    if (static_cast<uint64_t>(f.stride) < rowBytes) return false;
    const uint64_t end = static_cast<uint64_t>(f.offset) +
                         static_cast<uint64_t>(f.stride) * (f.height - 1) + rowBytes;
    return f.offset <= f.size && end <= f.size;
}

size_t DecoderGst::CachedFrameBytes() const {
    FrameNumbering::Layout layout;
    if (!FrameNumbering::BufferLayout(width_.load(), height_.load(), uyvy_.load(),
                                      !RectangleTexturesSupported.load(), &layout))
        return 0;
    return static_cast<size_t>(layout.rowBytes) * static_cast<size_t>(layout.height);
}

size_t DecoderGst::BytesNeeded(const GstVideoPipeline::Frame& f, bool padToPowerOfTwo) {
    int width, height;
    size_t destRowBytes;
    return Layout(f, padToPowerOfTwo, &width, &height, &destRowBytes)
               ? destRowBytes * static_cast<size_t>(height)
               : 0;
}

bool DecoderGst::Layout(const GstVideoPipeline::Frame& f, bool padToPowerOfTwo, int* width,
                        int* height, size_t* destRowBytes) {
    FrameNumbering::Layout layout;
    if (!FrameFits(f) || !FrameNumbering::BufferLayout(
                             f.width, f.height, f.format == GstVideoPipeline::PixelFormat::UYVY,
                             padToPowerOfTwo, &layout)) {
        return false;
    }
    *width = layout.width;
    *height = layout.height;
    *destRowBytes = static_cast<size_t>(layout.rowBytes);
    return true;
}

bool DecoderGst::CopyFrame(const GstVideoPipeline::Frame& f, bool padToPowerOfTwo,
                           PixelBufferObj* buffer) {
    int width, height;
    size_t destRowBytes;
    if (!buffer || !Layout(f, padToPowerOfTwo, &width, &height, &destRowBytes)) return false;
    const bool uyvy = f.format == GstVideoPipeline::PixelFormat::UYVY;
    const size_t rowBytes = static_cast<size_t>(BytesPerRow(f));
    if (!buffer->EnsureCapacity(destRowBytes * static_cast<size_t>(height))) return false;

    buffer->formatCode = uyvy ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatBGRA;
    buffer->typeCode = uyvy ? PixelBufferObj::kTypeShort88 : PixelBufferObj::kTypeByte;
    buffer->topDown = true;
    buffer->width = width;
    buffer->height = height;
    buffer->rowBytes = static_cast<int>(destRowBytes);
    buffer->padded = padToPowerOfTwo;
    FrameNumbering::Layout layout;
    FrameNumbering::BufferLayout(f.width, f.height, uyvy, padToPowerOfTwo, &layout);
    buffer->usedWidth = layout.usedWidth;
    buffer->usedHeight = layout.usedHeight;
    // A picture passed as decoded is converted straight into the buffer, in place of the copy.
    if (f.picture.format != PictureConvert::Source::None) {
        return PictureConvert::Convert(
            f.picture, uyvy ? PictureConvert::Target::UYVY : PictureConvert::Target::BGRA,
            buffer->data, destRowBytes);
    }
    const uint8_t* src = f.data + f.offset;
    for (int r = 0; r < f.height; ++r) {
        std::memcpy(buffer->data + r * destRowBytes, src + static_cast<size_t>(r) * f.stride,
                    rowBytes);
    }
    if (uyvy) PictureConvert::RepeatLastLuma(buffer->data, destRowBytes, f.width, f.height);
    return true;
}

void DecoderGst::SetRequest(DecodeRequest* request) {
    VideoBufferManager* manager = manager_.load();
    if (manager) manager->LockAll();
    request_ = request;
    if (request) request->currentFrame = static_cast<uint64_t>(request->startFrame);
    if (manager) manager->UnlockAll();
}

void DecoderGst::Decode(DecodeRequest* request) {
    if (!request || !IsOpen() || request->endFrame < request->startFrame) return;
    MutexLock hold(lock_);
    if (!pipeline_ || !open_.load() || !manager_.load() || stalled_.load() || !movie_->IsEnabled())
        return;
    // Frames past an end of stream that came early are not there: no seek goes looking again.
    const uint32_t endsAt = endsAt_.load();
    if (endsAt != 0 && request->startFrame >= endsAt) return;

    batchDone_.store(false);
    SetRequest(request);
    // The pipeline stands after the last frame it delivered (it runs on a little past a
    // batch's end before the pause takes). A batch that starts there or a little later lets it
    // go on, decoding the few frames between; so does one that starts among the frames that
    // run-on delivered, while they are all still cached (it was planned before they came);
    // anything else, and anything after end of stream, seeks one frame early.
    const int64_t start = request->startFrame;
    const int64_t position = lastDelivered_.load();
    const bool ahead = start > position && (position > 0 || atStart_) &&
                       (start <= position + kContinueGapFrames || !SeekIsShorter(position, start));
    const bool continues = ahead || DeliveredAndCached(start, position, request->endFrame);
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        const bool seek = attempt > 0 || seekPending_ || !continues || pipeline_->AtEndOfStream();
        if (seek && !SeekForBatch(start, attempt)) {
            SetRequest(nullptr);
            return;
        }
        wake_.Wait(0);  // a wake left over from the last batch says nothing about this one
        pipeline_->Play();
        const bool ended = WaitForBatch(start);
        if (!seek || !ended || attempt + 1 == kSeekAttempts) break;
        // Some demuxers land a seek later than asked (MPEG-PS on a later keyframe, any of them
        // past the end when their index is off): the batch's first frame never came. The next
        // attempt aims earlier by what was missed, the last one starts from the beginning.
        const uint32_t first = firstAfterSeek_.load();
        const bool late = first > start || (first == 0 && pipeline_->AtEndOfStream());
        if (!late) break;
        const int64_t missed =
            first > start
                ? FrameNumbering::StartOffsetNs(first - start + 2, fpsNum_.load(), fpsDen_.load())
                : kNsPerSecond;
        seekBiasNs_ += std::max(missed, seekBiasNs_);
        batchDone_.store(false);
    }
    atStart_ = false;
    // The stream ended short of what the batch asked and of the file's declared length (by more
    // than the last frame, which a rounded duration may promise without having): the file
    // stops early there.
    // An end of stream seen with only the seek's first frame delivered may be the previous
    // run's, still on its way when the seek went out (a slow machine): not taken for an end.
    const uint32_t firstFrame = firstAfterSeek_.load();
    const bool afterOneFrame =
        firstFrame != 0 && lastDelivered_.load() == firstFrame && firstFrame < start;
    if (pipeline_->AtEndOfStream() && !afterOneFrame) {
        const uint32_t last = lastDelivered_.load();
        const uint32_t missing = last != 0 ? last + 1 : static_cast<uint32_t>(start);
        if (missing < lastFrame_.load() && missing <= request->endFrame) {
            uint32_t known = endsAt_.load();
            if (known == 0 || missing < known) endsAt_.store(missing);
            NoteMissing(missing, "the file ends before its declared length");
        }
    }
    pipeline_->Pause();
    SetRequest(nullptr);
}

bool DecoderGst::GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) {
    std::lock_guard<std::mutex> keys(keyframesLock_);
    // Before the index's first keyframe nothing is decodable from a keyframe of its own.
    return FrameNumbering::KeyframeGroup(keyframes_, frame, lastFrame_.load(), first, last);
}

bool DecoderGst::DeliveredAndCached(int64_t start, int64_t position, int64_t end) {
    if (start < 1 || start > position || position >= end || position - start >= kContinueGapFrames)
        return false;
    VideoBufferManager* manager = manager_.load();
    if (!manager) return false;
    // The last one may still be on its way into the cache (a delivery notes its number first).
    manager->LockAll();
    bool cached = true;
    for (int64_t f = start; f < position && cached; ++f)
        cached = manager->HasFrame(static_cast<uint32_t>(f));
    manager->UnlockAll();
    return cached;
}

bool DecoderGst::SeekIsShorter(int64_t position, int64_t start) const {
    // A seek decodes from the keyframe at or before the batch; without one after the position
    // (or not knowing), decoding on gets there sooner.
    auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(),
                                  uint32_t(std::min<int64_t>(start, UINT32_MAX)));
    if (after == keyframes_.begin()) return keyframes_.empty();
    return int64_t(*std::prev(after)) > position + kContinueGapFrames;
}

bool DecoderGst::SeekForBatch(int64_t start, int attempt) {
    GstVideoPipeline::Settle settled = GstVideoPipeline::Settle::Failed;
    if (seekPending_) {
        // The last seek is still prerolling: it is waited for again, never sent again.
        settled = pipeline_->WaitSettled(seekWaitMs_.load());
    } else {
        pipeline_->Pause();
        lastDelivered_.store(0);
        atStart_ = false;
        firstAfterSeek_.store(0);
        // Seek positions are stream times, and the first frame's may not be 0.
        const int64_t into = SeekTimeForBatch(start, fpsNum_.load(), fpsDen_.load());
        const int64_t target = into == 0 || attempt + 1 >= kSeekAttempts
                                   ? 0
                                   : std::max<int64_t>(0, firstStreamTimeNs_ + into - seekBiasNs_);
        if (pipeline_->SendSeekAccurate(target)) {
            seeks_.fetch_add(1);
            settled = pipeline_->WaitSettled(seekWaitMs_.load());
        }
    }
    seekPending_ = settled == GstVideoPipeline::Settle::Pending;
    if (seekPending_ && !slowSaid_) {
        slowSaid_ = true;
        std::printf(
            "GStreamer cannot keep up with %s: a seek takes more than %d ms; its frames come "
            "late\n",
            path_.c_str(), seekWaitMs_.load());
    }
    if (settled != GstVideoPipeline::Settle::Done) {
        std::string error;
        if (pipeline_->PollError(&error))
            NoteMissing(static_cast<uint32_t>(start), "decode error: " + error);
        return false;
    }
    return true;
}

bool DecoderGst::WaitForBatch(int64_t start) {
    // Bounded: short slices woken by a frame that ends the batch, end of stream, a bus error
    // or Disable; a pipeline that delivers nothing for the stall time is given up.
    using Clock = std::chrono::steady_clock;
    uint64_t seen = delivered_.load();
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        wake_.Wait(kWaitSliceMs);
        if (batchDone_.load() || pipeline_->AtEndOfStream()) return true;
        if (!movie_->IsEnabled()) return false;
        std::string error;
        if (pipeline_->PollError(&error)) {
            const uint32_t last = lastDelivered_.load();
            NoteMissing(last != 0 ? last + 1 : static_cast<uint32_t>(start),
                        "decode error: " + error);
            lastDelivered_.store(0);
            return false;
        }
        const uint64_t now = delivered_.load();
        if (now != seen) {
            seen = now;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::milliseconds(stallMs_.load())) {
            // A seek or another batch could hang on the stuck streaming thread: this file is
            // not decoded any more (what is cached stays); the next Open starts afresh.
            std::printf("GStreamer decode stalled; no more decoding of this file\n");
            stalled_.store(true);
            return false;
        }
    }
}

void DecoderGst::WarmUp() {
    if (!IsOpen() || pipelineBytes_.load() < warmUpHeldBytes.load()) return;
    DecodeRequest warm;
    warm.startFrame = 1;
    warm.endFrame = std::min<int64_t>(
        int64_t{kWarmUpFramesPerThread} * std::max(1, decoderThreads_.load()), lastFrame_.load());
    warm.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagNormal;
    warm.manager = manager_.load();
    warm.movie = movie_;
    Decode(&warm);
}

void DecoderGst::NoteMissing(uint32_t frame, const std::string& why) {
    if (frame == 0 || missingSaid_.exchange(true)) return;
    std::printf(
        "GStreamer cannot show all of %s: %s; frame %u is the first missing (the nearest decodable "
        "frame is shown)\n",
        path_.c_str(), why.c_str(), frame);
}

void DecoderGst::OnFrame(const GstVideoPipeline::Frame& frame) {
    delivered_.fetch_add(1);
    const uint32_t number = FrameNumbering::ForPresentationTime(frame.ptsNs, firstPtsNs_.load(),
                                                                fpsNum_.load(), fpsDen_.load());
    VideoBufferManager* manager = manager_.load();
    if (number == 0 || !manager) return;
    uint32_t none = 0;
    firstAfterSeek_.compare_exchange_strong(none, number);
    // Frames skipped while decoding straight on (lastDelivered_ is 0 after a seek) were lost
    // to damaged data; one lost number can be a rounding of the stream's times.
    const uint32_t previous = lastDelivered_.exchange(number);
    if (previous != 0 && number > previous + 2) NoteMissing(previous + 1, "damaged data");
    if (!FrameFits(frame)) {
        rejected_.fetch_add(1);
        return;
    }

    manager->LockAll();
    if (DecodeRequest* request = request_) {
        request->currentFrame = number;
        if (number >= request->RunningEnd() || !(request->flags & DecodeRequest::kFlagRunToEnd) ||
            number >= lastFrame_.load()) {
            batchDone_.store(true);
            wake_.Set();
        }
    }
    if (manager->HasFrame(number)) {
        manager->UnlockAll();
        return;
    }
    const bool pad = !RectangleTexturesSupported.load();
    const size_t need = BytesNeeded(frame, pad);
    if (need == 0) {
        manager->UnlockAll();
        rejected_.fetch_add(1);
        return;
    }
    // A recycled buffer stays out of the cache while it is refilled, so the copy
    // (and any allocation, tens of ms for a fresh 1080p frame) runs without the cache's locks:
    // the render thread's frame lookups never wait for it.
    PixelBufferObj* recycled = manager->AcquireRecyclable(number);
    manager->UnlockAll();
    bool stored = false;
    if (recycled) {
        // Refilled only once its memory is sure; otherwise it goes back as it was.
        if (recycled->EnsureCapacity(need)) {
            recycled->Reset();
            stored = CopyFrame(frame, pad, recycled);
            recycled->frameNumber = number;
        }
        // A cache resized meanwhile leaves the buffer to its holder.
        if (!manager->Reinsert()) {
            delete recycled;
            stored = false;
        }
    } else {
        auto* fresh = new PixelBufferObj();
        // Memory the deck's pool brought in beforehand: a fresh 4K frame's first write took
        // 100-200 ms on this thread, which held the whole pipeline back.
        if (uint8_t* spare = manager->TakeSpareMemory(need)) {
            if (!fresh->AdoptData(spare, need)) delete[] spare;
        }
        if (CopyFrame(frame, pad, fresh)) {
            fresh->frameNumber = number;
            // The cache owns what it is given, also a copy it does not keep.
            stored = manager->AddPixelBuffer(fresh);
        } else {
            delete fresh;
        }
    }
    if (stored) stored_.fetch_add(1);
}

void DecoderGst::OnEndOfStream() { wake_.Set(); }
