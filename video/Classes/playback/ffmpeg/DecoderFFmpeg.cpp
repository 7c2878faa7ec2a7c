#include "playback/ffmpeg/DecoderFFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/GLTextureCaps.h"
#include "playback/DecodeRequest.h"
#include "playback/DecoderPolicy.h"
#include "playback/FrameNumbering.h"
#include "playback/QFXMovie.h"
#include "playback/VideoBufferManager.h"
#include "playback/ffmpeg/FFmpegPixelBufferObj.h"
#include "playback/ffmpeg/FFmpegSource.h"

namespace {

std::atomic<int> gDefaultThreads{0};

constexpr AVRational kNanoseconds{1, 1000000000};
// Reads that answer "try again" in a row before a batch gives up.
constexpr int kMaxRetries = 100;

bool UsableRate(AVRational r) { return r.num > 0 && r.den > 0; }

AVRational TimeBase(const FFmpegSource& s) { return AVRational{s.timeBaseNum, s.timeBaseDen}; }

int64_t StampOf(const AVFrame* f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

int64_t DecodeStampOf(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }

// Frame number of a presentation stamp: nearest frame, from 1 at the first frame's stamp; 0
// before it.
uint32_t NumberIn(const FFmpegSource& s, int64_t stamp) {
    const int64_t ns =
        av_rescale_q(stamp - s.origin, AVRational{s.timeBaseNum, s.timeBaseDen}, kNanoseconds);
    return FrameNumbering::ForStreamTime(ns, s.fpsNum, s.fpsDen);
}

// Demuxers whose index lists every frame by its decode stamp, read whole from the header's
// tables: MP4/QuickTime's sample tables, AVI's chunk index.
bool IndexListsEveryFrame(const AVFormatContext* ctx) {
    const char* name = ctx->iformat->name;
    return std::strncmp(name, "mov,", 4) == 0 || std::strcmp(name, "avi") == 0;
}

// A software decoder for the codec: hardware wrappers are passed over.
const AVCodec* SoftwareDecoder(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec && !(codec->capabilities & AV_CODEC_CAP_HARDWARE)) return codec;
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (c->id == id && av_codec_is_decoder(c) && !(c->capabilities & AV_CODEC_CAP_HARDWARE))
            return c;
    }
    return nullptr;
}

// The video stream to play: the best one libavformat sees, never a cover picture.
int PickVideoStream(AVFormatContext* ctx) {
    const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    auto usable = [&](int i) {
        const AVStream* st = ctx->streams[i];
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
               SoftwareDecoder(st->codecpar->codec_id) != nullptr;
    };
    if (best >= 0 && usable(best)) return best;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (usable(int(i))) return int(i);
    }
    return -1;
}

// "HH:MM:SS.fraction" (Matroska's per-track DURATION tag) in seconds; negative when malformed.
double ParseDuration(const char* text) {
    if (!text) return -1;
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(text, "%d:%d:%lf", &h, &m, &s) != 3 || h < 0 || m < 0 || m >= 60 || s < 0 ||
        s >= 60)
        return -1;
    return h * 3600.0 + m * 60.0 + s;
}

}  // namespace

FFmpegSource::~FFmpegSource() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    sws_freeContext(scaler);
    scaler = nullptr;
    input.reset();
}

struct DecoderFFmpeg::Batch {
    DecodeRequest* request = nullptr;
    uint32_t first = 0;
    uint32_t last = 0;
    bool sought = false;    // the decoder started this pass at a seek
    bool firstOut = false;  // the batch's first frame came out
    int reseeks = 0;
    int64_t landing = AV_NOPTS_VALUE;  // decode stamp of the keyframe the last seek landed on
    int64_t target = 0;                // stamp the last seek aimed at
    bool reseek = false;
    bool done = false;
};

DecoderFFmpeg::DecoderFFmpeg(QFXMovie* movie, VideoBufferManager* manager)
    : Decoder(movie, manager) {
    kind_ = kKindFFmpeg;
}

DecoderFFmpeg::~DecoderFFmpeg() {
    MutexLock hold(lock_);
    source_.reset();
    scratch_.reset();
}

void DecoderFFmpeg::SetDefaultThreadCount(int threads) {
    gDefaultThreads.store(std::max(0, threads));
}
int DecoderFFmpeg::GetDefaultThreadCount() { return gDefaultThreads.load(); }

DecoderFFmpeg::StreamFacts DecoderFFmpeg::FactsOf(const FFmpegSource& s) {
    StreamFacts f;
    f.width = s.width;
    f.height = s.height;
    f.fpsNum = s.fpsNum;
    f.fpsDen = s.fpsDen;
    f.frameCount = s.frameCount;
    return f;
}

DecoderFFmpeg::StreamFacts DecoderFFmpeg::GetFacts() const {
    StreamFacts f;
    f.width = width_.load();
    f.height = height_.load();
    f.fpsNum = fpsNum_.load();
    f.fpsDen = fpsDen_.load();
    f.frameCount = lastFrame_.load();
    return f;
}

std::unique_ptr<FFmpegSource> DecoderFFmpeg::Probe(const std::string& path, std::string* error) {
    abort_.store(false);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    FFmpegInput::Options options;
    options.abort = &abort_;
    auto source = std::make_unique<FFmpegSource>();
    source->input = FFmpegInput::Open(path, options, error);
    if (!source->input) return nullptr;
    AVFormatContext* ctx = source->input->Context();
    // What the header gave each stream's index; reading packets adds to the index of some
    // demuxers (AVI without its index, Matroska before its cues), which then knows only the
    // part of the file read so far.
    std::vector<int> indexAtOpen;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        indexAtOpen.push_back(avformat_index_get_entries_count(ctx->streams[i]));
    // What the header leaves open is read from the first packets; a failure here still leaves
    // what the header said.
    avformat_find_stream_info(ctx, nullptr);
    if (source->input->ShouldStop()) return fail(source->input->StopReason());
    const int index = PickVideoStream(ctx);
    if (index < 0) return fail("no video stream FFmpeg can decode");
    AVStream* st = ctx->streams[index];
    source->stream = index;
    source->indexEntriesAtOpen = size_t(index) < indexAtOpen.size() ? indexAtOpen[index] : 0;
    source->reorderDelay = std::max(0, st->codecpar->video_delay);
    source->indexByDecodeStamp = std::strncmp(ctx->iformat->name, "mov,", 4) == 0;
    source->timeBaseNum = st->time_base.num;
    source->timeBaseDen = st->time_base.den;
    if (!UsableRate(st->time_base)) return fail("the video stream has no time base");
    AVRational rate = UsableRate(st->r_frame_rate) ? st->r_frame_rate : st->avg_frame_rate;
    if (!UsableRate(rate)) return fail("the video stream has no frame rate");
    source->fpsNum = rate.num;
    source->fpsDen = rate.den;

    const AVCodec* decoder = SoftwareDecoder(st->codecpar->codec_id);
    source->codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    source->packet = av_packet_alloc();
    source->frame = av_frame_alloc();
    if (!source->codec || !source->packet || !source->frame)
        return fail("no decoder for the video stream");
    if (avcodec_parameters_to_context(source->codec, st->codecpar) < 0)
        return fail("the codec parameters are unusable");
    source->codec->pkt_timebase = st->time_base;
    source->codec->thread_count = gDefaultThreads.load();
    source->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(source->codec, decoder, nullptr) < 0)
        return fail("the decoder does not start");

    // Steps stop at the deadline, on Wake and at the end of the file.
    AVCodecContext* codec = source->codec;
    AVPacket* packet = source->packet;
    AVFrame* frame = source->frame;
    bool haveFirstPacket = false;
    bool got = false;
    bool draining = false;
    int retries = 0;
    while (!got && !source->input->ShouldStop()) {
        if (!draining) {
            const int r = av_read_frame(ctx, packet);
            if (r == AVERROR(EAGAIN) && ++retries < kMaxRetries) continue;
            if (r < 0) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
            } else {
                retries = 0;
                const bool send = packet->stream_index == index &&
                                  (haveFirstPacket || (packet->flags & AV_PKT_FLAG_KEY));
                if (send && !haveFirstPacket) {
                    haveFirstPacket = true;
                    source->firstPacketStamp = DecodeStampOf(packet);
                    source->firstPacketShown = packet->pts;
                }
                if (send) avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
            }
        }
        const int r = avcodec_receive_frame(codec, frame);
        if (r == 0) {
            got = true;
        } else if (draining && r != AVERROR(EAGAIN)) {
            break;
        }
    }
    if (!got)
        return fail(source->input->ShouldStop() ? source->input->StopReason()
                                                : "no frame of the video decodes");
    const int64_t stamp = StampOf(frame);
    source->origin = stamp != AV_NOPTS_VALUE ? stamp : 0;
    if (source->firstPacketStamp == AV_NOPTS_VALUE) source->firstPacketStamp = source->origin;
    source->width = frame->width;
    source->height = frame->height;
    av_frame_unref(frame);
    if (source->width <= 0 || source->height <= 0) return fail("the video has no size");

    // Frames: the stream's duration in frames, to the nearest (millisecond stamps put the end a
    // fraction of a frame off). The stream's own duration counts from its first frame and
    // honours edit lists; Matroska's per-track tag and the container's duration count from time
    // 0 (FLV's starts late by the B-frame delay). The sample count is the last resort: it also
    // counts samples an edit list leaves out.
    const double originSeconds = std::max(0.0, source->origin * av_q2d(st->time_base));
    double seconds = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        seconds = st->duration * av_q2d(st->time_base);
    } else if (AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        seconds = ParseDuration(tag->value) - originSeconds;
    } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        seconds = ctx->duration / double(AV_TIME_BASE) - originSeconds;
    }
    double frames = std::round(seconds * av_q2d(rate));
    if (!(frames >= 1) && st->nb_frames > 0) frames = double(st->nb_frames);
    if (!(frames >= 1) || frames > double(UINT32_MAX))
        return fail("the video has no frames or no duration");
    source->frameCount = static_cast<uint32_t>(frames);
    // Decoding runs to the end of the file; only Wake stops it early.
    source->input->SetDeadline(0);
    source->needSeek = true;
    return source;
}

// How long after its decode stamp a keyframe is shown: as long as the first one (in a closed
// GOP a keyframe is decoded and shown first of its group). Without the first one's presentation
// stamp only a stream that never reorders tells.
static bool ShownAfterDecode(const FFmpegSource& s, int64_t* delay) {
    *delay = 0;
    if (s.firstPacketShown != AV_NOPTS_VALUE && s.firstPacketStamp != AV_NOPTS_VALUE) {
        *delay = s.firstPacketShown - s.firstPacketStamp;
        return true;
    }
    return s.reorderDelay == 0;
}

std::vector<DecoderFFmpeg::Keyframe> DecoderFFmpeg::ReadKeyframes(const FFmpegSource& s) {
    AVFormatContext* ctx = s.input ? s.input->Context() : nullptr;
    if (!ctx || s.stream < 0 || s.indexEntriesAtOpen <= 0 || !IndexListsEveryFrame(ctx)) return {};
    AVStream* st = ctx->streams[s.stream];
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0 || s.firstPacketStamp == AV_NOPTS_VALUE) return {};
    int64_t delay = 0;
    if (!ShownAfterDecode(s, &delay)) return {};
    // The index reaches the stream's last frames (a fragmented file read only in part does not).
    const AVIndexEntry* lastEntry = avformat_index_get_entry(st, count - 1);
    if (!lastEntry || int64_t(NumberIn(s, lastEntry->timestamp + delay)) <
                          int64_t(s.frameCount) - s.reorderDelay - 1) {
        return {};
    }
    std::vector<Keyframe> keys;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) continue;
        // Keyframes before the first frame shown (an edit list cuts them) start its first group.
        const uint32_t frame = std::max<uint32_t>(1, NumberIn(s, entry->timestamp + delay));
        if (frame > s.frameCount) break;
        keys.push_back(Keyframe{entry->timestamp, frame});
    }
    return keys;
}

void DecoderFFmpeg::SetKeyframes(const std::vector<Keyframe>& keys) {
    std::lock_guard<std::mutex> hold(keyframesLock_);
    keyStamps_.clear();
    keyFrames_.clear();
    for (const Keyframe& k : keys) {
        keyStamps_.push_back(k.stamp);
        keyFrames_.push_back(k.frame);
    }
}

void DecoderFFmpeg::PlaceKeyframe(int64_t decodeStamp, int64_t shownStamp) {
    if (shownStamp == AV_NOPTS_VALUE || decodeStamp == AV_NOPTS_VALUE) return;
    const uint32_t frame = std::max<uint32_t>(1, NumberOf(shownStamp));
    std::lock_guard<std::mutex> hold(keyframesLock_);
    auto at = std::lower_bound(keyStamps_.begin(), keyStamps_.end(), decodeStamp);
    if (at == keyStamps_.end() || *at != decodeStamp) return;
    const size_t i = size_t(at - keyStamps_.begin());
    // Keyframes stay in order.
    if ((i > 0 && keyFrames_[i - 1] > frame) ||
        (i + 1 < keyFrames_.size() && keyFrames_[i + 1] < frame))
        return;
    keyFrames_[i] = frame;
}

bool DecoderFFmpeg::KeyframeStamp(uint32_t frame, int64_t* stamp) const {
    std::lock_guard<std::mutex> hold(keyframesLock_);
    auto after = std::upper_bound(keyFrames_.begin(), keyFrames_.end(), frame);
    if (after == keyFrames_.begin()) return false;
    *stamp = keyStamps_[size_t(after - keyFrames_.begin()) - 1];
    return true;
}

bool DecoderFFmpeg::GetKeyframeBounds(uint32_t frame, uint32_t* first, uint32_t* last) {
    std::lock_guard<std::mutex> hold(keyframesLock_);
    return FrameNumbering::KeyframeGroup(keyFrames_, frame, lastFrame_.load(), first, last);
}

void DecoderFFmpeg::SetTrack(std::unique_ptr<FFmpegSource> source) {
    MutexLock hold(lock_);
    open_.store(false);
    SetKeyframes(source ? ReadKeyframes(*source) : std::vector<Keyframe>());
    source_ = std::move(source);
    lastDecodedSample_.store(0);
    const StreamFacts f = source_ ? FactsOf(*source_) : StreamFacts();
    width_.store(f.width);
    height_.store(f.height);
    fpsNum_.store(f.fpsNum);
    fpsDen_.store(f.fpsDen);
    lastFrame_.store(f.frameCount);
    open_.store(source_ != nullptr);
}

void DecoderFFmpeg::Close() {
    MutexLock hold(lock_);
    open_.store(false);
}

uint32_t DecoderFFmpeg::TimeToFrame(double seconds, double* fraction) {
    if (!open_.load()) return 0;
    const int num = fpsNum_.load();
    const int den = fpsDen_.load();
    return FrameNumbering::AtTime(seconds, num > 0 && den > 0 ? double(num) / den : 0.0,
                                  lastFrame_.load(), fraction);
}

uint32_t DecoderFFmpeg::NumberOf(int64_t stamp) const { return NumberIn(*source_, stamp); }

bool DecoderFFmpeg::Abandoned() const { return abort_.load() || !movie_->IsEnabled(); }

bool DecoderFFmpeg::CanGoOn(uint32_t first) const {
    const FFmpegSource& s = *source_;
    if (s.needSeek || s.needKeyframe || s.lastOut == 0 || first <= s.lastOut) return false;
    // The keyframe a seek would land on is known (else looked up by the frame's start, which a
    // decode-stamp index may put one group late).
    int64_t key = 0;
    if (KeyframeStamp(first, &key)) return key <= s.lastFedStamp;
    AVStream* st = s.input->Context()->streams[s.stream];
    // Frame `first` starts at origin + (first - 1) / fps.
    const int64_t start =
        s.origin + av_rescale_q(int64_t(first) - 1, AVRational{s.fpsDen, s.fpsNum}, TimeBase(s));
    const int index = av_index_search_timestamp(st, start, AVSEEK_FLAG_BACKWARD);
    if (index >= 0) {
        if (const AVIndexEntry* entry = avformat_index_get_entry(st, index)) {
            // Seeking would land on a keyframe the decoder has already passed: decoding on is
            // cheaper and keeps the frames held in the codec.
            return entry->timestamp <= s.lastFedStamp;
        }
    }
    return int64_t(first) <= int64_t(s.lastOut) + kContinueGapFrames;
}

int64_t DecoderFFmpeg::SeekTarget(uint32_t frame) const {
    const FFmpegSource& s = *source_;
    int64_t delay = 0, key = 0;
    if (ShownAfterDecode(s, &delay) && KeyframeStamp(frame, &key)) {
        // The keyframe the frame needs, aimed a quarter frame after it is shown: a demuxer that
        // takes the stamp for a decode stamp and one that takes it for a presentation stamp
        // (QuickTime's) both land on it.
        return key + delay + av_rescale_q(1, AVRational{s.fpsDen, 4 * s.fpsNum}, TimeBase(s));
    }
    // A quarter into the frame: its stamp may sit a little after its nominal start (millisecond
    // stamps round up), the next frame's stamp lies well after. An intra-only clip so decodes
    // just this frame.
    int64_t quarters = 4 * (int64_t(frame) - 1) + 1;
    // mov and mp4 index keyframes by decode stamp, which runs the reorder delay ahead of the
    // picture's own: aimed that much earlier, the seek finds the keyframe the frame needs.
    if (s.indexByDecodeStamp) quarters -= 4 * int64_t(s.reorderDelay);
    return s.origin + av_rescale_q(quarters, AVRational{s.fpsDen, 4 * s.fpsNum}, TimeBase(s));
}

bool DecoderFFmpeg::SeekTo(int64_t target, Batch& batch) {
    FFmpegSource& s = *source_;
    AVFormatContext* ctx = s.input->Context();
    int r = -1;
    if (target == INT64_MIN && !(ctx->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
        // The last resort, the file's start by byte: a stamp search of a demuxer without an index
        // may land past the first keyframe.
        r = av_seek_frame(ctx, s.stream, 0, AVSEEK_FLAG_BYTE);
    }
    target = std::max(target, s.firstPacketStamp);
    if (r < 0) r = av_seek_frame(ctx, s.stream, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(ctx, s.stream, INT64_MIN, target, target, 0);
    if (r < 0) r = avformat_seek_file(ctx, s.stream, INT64_MIN, s.firstPacketStamp, INT64_MAX, 0);
    batch.target = target;
    // Whatever happened, what the codec holds belongs to another place in the file.
    avcodec_flush_buffers(s.codec);
    s.needKeyframe = true;
    s.lastOut = 0;
    s.lastFedStamp = AV_NOPTS_VALUE;
    seeks_.fetch_add(1);
    if (r < 0) {
        s.needSeek = true;
        return false;
    }
    s.needSeek = false;
    batch.sought = true;
    batch.landing = AV_NOPTS_VALUE;
    return true;
}

void DecoderFFmpeg::Store(uint32_t number) {
    VideoBufferManager* manager = manager_.load();
    FFmpegSource& s = *source_;
    manager->LockAll();
    DecoderPolicy* policy = manager->GetDecodePolicy();
    const bool wanted = !manager->HasFrame(number) && (!policy || policy->NeedsFrame(number));
    manager->UnlockAll();
    if (!wanted) return;

    if (!scratch_) scratch_ = std::make_unique<FFmpegPixelBufferObj>();
    // Converted outside the cache's locks; the cache only swaps buffers.
    if (!scratch_->Fill(s.frame, s.width, s.height, PackedFramesWanted(),
                        !RectangleTexturesSupported.load(), &s.scaler)) {
        dropped_.fetch_add(1);
        return;
    }
    manager->LockAll();
    if (manager->HasFrame(number)) {
        manager->UnlockAll();
        return;
    }
    PixelBufferObj* victim = manager->AcquireRecyclable(number);
    auto* mine = dynamic_cast<FFmpegPixelBufferObj*>(victim);
    if (mine) {
        mine->Reset();
        mine->SwapPixels(*scratch_);
        mine->frameNumber = number;
        scratch_->ReleaseFrame();
        manager->Reinsert();
    } else {
        if (victim) manager->Reinsert();  // another back-end's buffer goes back as it was
        scratch_->frameNumber = number;
        // The cache owns what it is given, also a frame it does not keep: never deleted here.
        manager->AddPixelBuffer(scratch_.release());
    }
    manager->UnlockAll();
    stored_.fetch_add(1);
}

int64_t DecoderFFmpeg::FoundOrAimed(const Batch& batch) {
    return batch.landing != AV_NOPTS_VALUE ? std::min(batch.landing - 1, batch.target)
                                           : batch.target;
}

void DecoderFFmpeg::WantEarlierKeyframe(Batch& batch) {
    const FFmpegSource& s = *source_;
    // Bounded; nothing lies before the file's first keyframe. A seek that found no keyframe
    // at all before the end (landed past the last one) counts from where it aimed.
    if (batch.sought && batch.reseeks < kMaxReseeks && FoundOrAimed(batch) > s.firstPacketStamp) {
        batch.reseek = true;
        ++batch.reseeks;
    }
}

int64_t DecoderFFmpeg::EarlierTarget(const Batch& batch) const {
    const FFmpegSource& s = *source_;
    // Demuxers without an index (MPEG-TS and -PS) land near the stamp and the pass then starts
    // at the next keyframe, so each try aims further back: 1 s, 4 s, then the file's start.
    if (batch.reseeks >= kMaxReseeks) return INT64_MIN;
    const int64_t back =
        av_rescale_q(int64_t(1) << (2 * (batch.reseeks - 1)), AVRational{1, 1}, TimeBase(s));
    return FoundOrAimed(batch) - back;
}

bool DecoderFFmpeg::TakeFrame(Batch& batch) {
    FFmpegSource& s = *source_;
    decoded_.fetch_add(1);
    const int64_t stamp = StampOf(s.frame);
    const uint32_t number =
        stamp != AV_NOPTS_VALUE ? NumberOf(stamp) : (s.lastOut != 0 ? s.lastOut + 1 : 0);
    if (number == 0) {
        dropped_.fetch_add(1);
        return false;
    }
    if (number == batch.first) batch.firstOut = true;
    // Past the batch's first frame without it: after a seek the codec left it out (an open
    // GOP's leading frames, or frames before the keyframe's recovery point, refer to the GOP
    // before), so the pass starts again from an earlier keyframe.
    if (number > batch.first && !batch.firstOut) WantEarlierKeyframe(batch);
    s.lastOut = std::max(s.lastOut, number);
    lastDecodedSample_.store(number);
    if (number >= batch.first && number <= batch.last) Store(number);

    VideoBufferManager* manager = manager_.load();
    manager->LockAll();
    DecodeRequest* request = batch.request;
    request->currentFrame = number;
    // The renderer moves a running batch's end on as the play goes (the policy's FollowPlay).
    if (request->followedEnd > int64_t(batch.last)) {
        batch.last = uint32_t(std::min<int64_t>(request->followedEnd, lastFrame_.load()));
    }
    if (number >= batch.last || !(request->flags & DecodeRequest::kFlagRunToEnd) ||
        number >= lastFrame_.load()) {
        batch.done = true;
    }
    manager->UnlockAll();
    // Going back for the first frame comes before ending the batch.
    if (batch.reseek) batch.done = false;
    return batch.done;
}

void DecoderFFmpeg::Decode(DecodeRequest* request) {
    if (!request || request->endFrame < request->startFrame || !IsOpen()) return;
    MutexLock hold(lock_);
    VideoBufferManager* manager = manager_.load();
    if (!source_ || !open_.load() || !manager || !movie_->IsEnabled()) return;
    abort_.store(false);
    FFmpegSource& s = *source_;
    const int64_t lastFrame = lastFrame_.load();
    Batch batch;
    batch.request = request;
    // Both ends belong to the batch; only the frames the policy still needs count.
    int64_t first = std::clamp<int64_t>(request->startFrame, 1, lastFrame);
    int64_t last = std::clamp<int64_t>(request->endFrame, 1, lastFrame);
    manager->LockAll();
    DecoderPolicy* policy = request->policy;
    while (policy && first <= last && !policy->NeedsFrame(uint32_t(first))) ++first;
    while (policy && last >= first && !policy->NeedsFrame(uint32_t(last))) --last;
    request->currentFrame = uint64_t(first);
    manager->UnlockAll();
    if (last < first) return;
    batch.first = uint32_t(first);
    batch.last = uint32_t(last);

    const int64_t target = SeekTarget(batch.first);
    if (!CanGoOn(batch.first) && !SeekTo(target, batch)) return;

    AVFormatContext* ctx = s.input->Context();
    AVCodecContext* codec = s.codec;
    AVPacket* packet = s.packet;
    // Takes every frame the codec has ready; true when the batch is over or must seek again.
    auto receive = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(codec, s.frame);
            if (r < 0) return false;
            const bool over = TakeFrame(batch);
            av_frame_unref(s.frame);
            if (over || batch.reseek) return true;
        }
    };
    int retries = 0;
    while (!batch.done && !Abandoned()) {
        if (batch.reseek) {
            batch.reseek = false;
            if (!SeekTo(EarlierTarget(batch), batch)) break;
            continue;
        }
        const int r = av_read_frame(ctx, packet);
        if (r == AVERROR(EAGAIN) && ++retries < kMaxRetries) continue;
        if (r < 0) {
            // End of the file (or a read error): what the codec holds comes out now, and the
            // next batch seeks.
            avcodec_send_packet(codec, nullptr);
            s.needSeek = true;
            receive();
            if (!batch.done && !batch.firstOut) WantEarlierKeyframe(batch);
            if (batch.reseek) continue;
            break;
        }
        retries = 0;
        if (packet->stream_index != s.stream ||
            (s.needKeyframe && !(packet->flags & AV_PKT_FLAG_KEY))) {
            av_packet_unref(packet);
            continue;
        }
        if (s.needKeyframe) {
            s.needKeyframe = false;
            if (batch.landing == AV_NOPTS_VALUE) batch.landing = DecodeStampOf(packet);
        }
        if (packet->flags & AV_PKT_FLAG_KEY) PlaceKeyframe(packet->dts, packet->pts);
        s.lastFedStamp = DecodeStampOf(packet);
        int sent = avcodec_send_packet(codec, packet);
        if (sent == AVERROR(EAGAIN)) {
            // The codec is full: take its frames, then the packet fits.
            if (receive()) {
                // Over before this packet went in: it is sent at the next batch's seek or lost
                // with it, so the codec must not be continued without a keyframe.
                av_packet_unref(packet);
                if (!batch.reseek) s.needSeek = true;
                continue;
            }
            sent = avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
        // A damaged packet is skipped; the codec carries on with the next.
        receive();
    }
    manager->LockAll();
    request->currentFrame = s.lastOut != 0 ? s.lastOut : request->currentFrame;
    manager->UnlockAll();
}
