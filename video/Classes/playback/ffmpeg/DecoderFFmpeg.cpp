#include "playback/ffmpeg/DecoderFFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/GLTextureCaps.h"
#include "playback/DecodeRequest.h"
#include "playback/DecoderPolicy.h"
#include "playback/FrameNumbering.h"
#include "playback/QFXMovie.h"
#include "playback/StreamDuration.h"
#include "playback/VideoBufferManager.h"
#include "playback/ffmpeg/FFmpegPixelBufferObj.h"
#include "playback/ffmpeg/FFmpegSource.h"

namespace {

std::atomic<int> gDefaultThreads{0};

constexpr AVRational kNanoseconds{1, 1000000000};
// Reads that answer "try again" in a row before a batch gives up.
constexpr int kMaxRetries = 100;
// Frames short of the declared length an end of the file may fall without the file being cut.
constexpr uint32_t kEndSlackFrames = 4;
// A stream whose finest rate is this many times its average has frames at irregular times.
constexpr double kIrregularRateRatio = 2.0;

bool UsableRate(AVRational r) { return r.num > 0 && r.den > 0; }

AVRational TimeBase(const FFmpegSource& s) { return AVRational{s.timeBaseNum, s.timeBaseDen}; }

int64_t StampOf(const AVFrame* f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

int64_t DecodeStampOf(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }

// Whether a picture of a codec asked for broken pictures too is one: flagged, or shown before
// the keyframe the pass began at (leading pictures that refer to the group before, which the
// codec lets out unflagged when the file ends).
bool LeftOutOf(const FFmpegSource& s, const AVFrame* f) {
    if (!s.dropBroken) return false;
    if (f->flags & AV_FRAME_FLAG_CORRUPT) return true;
    const int64_t stamp = StampOf(f);
    return s.passKeyShown != AV_NOPTS_VALUE && stamp != AV_NOPTS_VALUE && stamp < s.passKeyShown;
}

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
    bool urgent = false;  // planned after the renderer missed: may drop what it does not show
    int64_t landing = AV_NOPTS_VALUE;  // decode stamp of the keyframe the last seek landed on
    int64_t target = 0;                // stamp the last seek aimed at
    bool reseek = false;
    bool done = false;
    bool reachedEnd = false;  // the batch's end is out (done unless its first frame is awaited)
    bool awaiting = false;    // past the first frame without it, not yet known whether it has one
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

std::unique_ptr<FFmpegSource> DecoderFFmpeg::Probe(const std::string& path, std::string* error,
                                                   Refusal* refusal) {
    abort_.store(false);
    if (refusal) *refusal = Refusal::Other;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    FFmpegInput::Options options;
    options.abort = &abort_;
    auto source = std::make_unique<FFmpegSource>();
    source->path = path;
    bool notAFile = false;
    source->input = FFmpegInput::Open(path, options, error, &notAFile);
    if (!source->input) {
        if (refusal && notAFile) *refusal = Refusal::NoFile;
        return nullptr;
    }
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
    if (index < 0) {
        if (refusal) *refusal = Refusal::NoVideo;
        return fail("no video stream FFmpeg can decode");
    }
    AVStream* st = ctx->streams[index];
    source->stream = index;
    source->indexEntriesAtOpen = size_t(index) < indexAtOpen.size() ? indexAtOpen[index] : 0;
    source->reorderDelay = std::max(0, st->codecpar->video_delay);
    source->indexByDecodeStamp = std::strncmp(ctx->iformat->name, "mov,", 4) == 0;
    source->timeBaseNum = st->time_base.num;
    source->timeBaseDen = st->time_base.den;
    if (!UsableRate(st->time_base)) return fail("the video stream has no time base");
    AVRational rate = UsableRate(st->r_frame_rate) ? st->r_frame_rate : st->avg_frame_rate;
    // Frames at irregular times: the rate that represents every stamp (a millisecond clock's
    // 1000) would number a few pictures among thousands of empty frames; the average numbers
    // them in order, as the GStreamer back-end does.
    if (UsableRate(st->r_frame_rate) && UsableRate(st->avg_frame_rate) &&
        av_q2d(st->r_frame_rate) > kIrregularRateRatio * av_q2d(st->avg_frame_rate)) {
        rate = st->avg_frame_rate;
    }
    // Without any rate the file shows its first picture: one frame a second.
    source->noRate = !UsableRate(rate);
    if (source->noRate) rate = AVRational{1, 1};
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
    // H.264 drops at the end of the file, as if broken, the pictures it decoded after a seek
    // before it showed the keyframe (the last group's after a seek to it): asked for all, it
    // flags the broken ones, and those and an open GOP's leading pictures are dropped here.
    if (st->codecpar->codec_id == AV_CODEC_ID_H264) {
        source->codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        source->dropBroken = true;
    }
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
            source->passKeyShown = source->firstPacketShown;
            got = !LeftOutOf(*source, frame);
            if (!got) av_frame_unref(frame);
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
    // Nothing states the length (Matroska and WebM written to a pipe): the stream's own time
    // stamps say it, read to the end within a bound of their own.
    bool measured = false;
    if (!(frames >= 1) && !source->noRate) {
        source->input->SetDeadline(FFmpegInput::kDefaultTimeoutMs);
        const int64_t ns = StreamDuration::Measure(ctx, index, FFmpegInput::kDefaultTimeoutMs);
        if (source->input->ShouldStop()) return fail(source->input->StopReason());
        frames = std::round(ns * 1e-9 * av_q2d(rate));
        measured = frames >= 1;
    }
    if (source->noRate) frames = 1;
    if (!(frames >= 1) || frames > double(UINT32_MAX))
        return fail("the video has no frames or no duration");
    if (measured) {
        std::printf("FFmpeg measured the length of %s, which states none: %.0f frames\n",
                    path.c_str(), frames);
    }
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
    holes_.clear();
    pictured_.clear();
    picturedFull_ = false;
    fruitlessBatches_ = 0;
    missingSaid_ = false;
    endsAt_.store(0);
    givenUp_.store(false);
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
    batch.awaiting = false;
    batch.reachedEnd = false;
    // Whatever happened, what the codec holds belongs to another place in the file.
    avcodec_flush_buffers(s.codec);
    s.needKeyframe = true;
    s.passKeyShown = AV_NOPTS_VALUE;
    s.passJudges = false;
    s.passLatest.clear();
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

void DecoderFFmpeg::Store(uint32_t number, const AVFrame* picture) {
    VideoBufferManager* manager = manager_.load();
    FFmpegSource& s = *source_;
    manager->LockAll();
    DecoderPolicy* policy = manager->GetDecodePolicy();
    const bool wanted = !manager->HasFrame(number) && (!policy || policy->NeedsFrame(number));
    manager->UnlockAll();
    if (!wanted) return;

    const bool uyvy = PackedFramesWanted();
    const bool pad = !RectangleTexturesSupported.load();
    if (!scratch_) scratch_ = std::make_unique<FFmpegPixelBufferObj>();
    if (scratch_->dataCapacity == 0 && !scratch_->HoldsFrame()) {
        // Memory the deck's pool brought in beforehand: a fresh 4K frame's first write costs
        // tens of milliseconds more than a reused one's.
        const size_t need = FFmpegPixelBufferObj::BytesFor(s.width, s.height, uyvy, pad);
        if (uint8_t* spare = need ? manager->TakeSpareMemory(need) : nullptr) {
            if (!scratch_->AdoptData(spare, need)) delete[] spare;
        }
    }
    // Converted outside the cache's locks; the cache only swaps buffers.
    if (!scratch_->Fill(picture, s.width, s.height, uyvy, pad, &s.scaler)) {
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

bool DecoderFFmpeg::WantEarlierKeyframe(Batch& batch) {
    const FFmpegSource& s = *source_;
    // Bounded; nothing lies before the file's first keyframe, but a seek that landed on a
    // later one (its second packet may be a keyframe too) has that one left. A seek that found
    // no keyframe at all before the end (landed past the last one) counts from where it aimed.
    const bool earlierKeyframe = batch.landing != AV_NOPTS_VALUE
                                     ? batch.landing > s.firstPacketStamp
                                     : batch.target > s.firstPacketStamp;
    if (batch.sought && batch.reseeks < kMaxReseeks && earlierKeyframe) {
        batch.reseek = true;
        ++batch.reseeks;
    }
    // A pass that went on from an earlier batch leaves the next batch a seek.
    return batch.reseek || !batch.sought;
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
    // Broken pictures the codec was asked for are as if it had never given them.
    if (LeftOut(s.frame)) return false;
    decoded_.fetch_add(1);
    const int64_t stamp = StampOf(s.frame);
    const uint32_t number =
        stamp != AV_NOPTS_VALUE ? NumberOf(stamp) : (s.lastOut != 0 ? s.lastOut + 1 : 0);
    if (number == 0) {
        dropped_.fetch_add(1);
        return false;
    }
    if (number == batch.first) {
        batch.firstOut = true;
        batch.awaiting = false;
    }
    // Past the batch's first frame without it: a gap, or a picture the codec left out after the
    // seek (an open GOP's leading frames, or frames before the keyframe's recovery point, refer
    // to the GOP before), which the pass then fetches from an earlier keyframe.
    if (number > batch.first && !batch.firstOut && !batch.awaiting) JudgeFirst(batch);

    s.lastOut = std::max(s.lastOut, number);
    lastDecodedSample_.store(number);
    if (number >= batch.first && number <= batch.last) Store(number, s.frame);
    // The numbers of a gap after the picture show it: stored under them too, so the cache holds
    // every number the policy asks for.
    uint32_t covered = number;
    while (covered < batch.last && IsHole(covered + 1)) {
        ++covered;
        if (covered >= batch.first) Store(covered, s.frame);
    }

    VideoBufferManager* manager = manager_.load();
    manager->LockAll();
    DecodeRequest* request = batch.request;
    request->currentFrame = number;
    // The renderer moves a running batch's end on as the play goes (the policy's FollowPlay).
    if (request->followedEnd > int64_t(batch.last)) {
        batch.last = uint32_t(std::min<int64_t>(request->followedEnd, lastFrame_.load()));
    }
    batch.reachedEnd = covered >= batch.last || !(request->flags & DecodeRequest::kFlagRunToEnd) ||
                       covered >= lastFrame_.load();
    manager->UnlockAll();
    // Going back for the first frame, and learning whether it has a picture, come before ending
    // the batch.
    batch.done = batch.reachedEnd && !batch.reseek && !batch.awaiting;
    return batch.done;
}

void DecoderFFmpeg::JudgeFirst(Batch& batch, bool atEnd) {
    const FFmpegSource& s = *source_;
    batch.awaiting = false;
    if (IsHole(batch.first)) {
        // No picture has it: the one before stands for it, fetched by the next batch.
        batch.firstOut = true;
        return;
    }
    // Not yet known: read on until the pass has read every packet that could be it. At the end
    // of the file such a number lies past the last packet.
    const bool unknown = s.passJudges && !picturedFull_ && batch.first > s.passFloor &&
                         !Covers(pictured_, batch.first, batch.first);
    if (unknown && !atEnd) {
        batch.awaiting = true;
        return;
    }
    if (WantEarlierKeyframe(batch) || unknown) return;
    // The codec gives no picture for it from any keyframe: shown as the picture before, so no
    // batch asks for it again.
    AddStretch(holes_, batch.first, batch.first);
    batch.firstOut = true;
    NoteMissing(batch.first, "no picture decodes for it (the file is damaged or changed)");
}

void DecoderFFmpeg::NotePacket(const AVPacket* packet, bool startsPass) {
    FFmpegSource& s = *source_;
    const int64_t shown = packet->pts;
    if (startsPass) {
        s.passKeyShown = shown;
        s.passJudges = shown != AV_NOPTS_VALUE;
        s.passFloor = shown != AV_NOPTS_VALUE ? NumberOf(shown) : 0;
        s.passCrossed = s.passFloor;
        s.passLatest.clear();
    }
    if (shown == AV_NOPTS_VALUE) {
        // Numbers cannot be told from this pass's packets.
        s.passJudges = false;
        return;
    }
    const uint32_t number = NumberOf(shown);
    if (number != 0 && !AddStretch(pictured_, number, number)) picturedFull_ = true;
    if (!s.passJudges || picturedFull_) return;
    // No more packets may follow that are shown before all of the latest window's stamps.
    const size_t window = size_t(std::max(kReorderWindow, s.reorderDelay)) + 1;
    auto at = std::lower_bound(s.passLatest.begin(), s.passLatest.end(), shown);
    if (s.passLatest.size() < window || at != s.passLatest.begin()) {
        s.passLatest.insert(at, shown);
        if (s.passLatest.size() > window) s.passLatest.erase(s.passLatest.begin());
    }
    if (s.passLatest.size() == window) {
        const uint32_t bound = NumberOf(s.passLatest.front());
        if (bound > 1) JudgeUpTo(bound - 1);
    }
}

void DecoderFFmpeg::JudgeUpTo(uint32_t to) {
    FFmpegSource& s = *source_;
    if (!s.passJudges || picturedFull_ || to <= s.passCrossed) return;
    // Numbers in (crossed, to] that no packet maps to are gaps.
    uint32_t from = s.passCrossed + 1;
    auto it =
        std::upper_bound(pictured_.begin(), pictured_.end(), std::make_pair(from, UINT32_MAX));
    if (it != pictured_.begin() && std::prev(it)->second >= from) from = std::prev(it)->second + 1;
    while (from <= to) {
        const uint32_t next = it != pictured_.end() ? it->first : UINT32_MAX;
        const uint32_t gapEnd = std::min<uint32_t>(to, next - 1);
        if (from <= gapEnd) AddStretch(holes_, from, gapEnd);
        if (it == pictured_.end() || next > to) break;
        from = it->second + 1;
        ++it;
    }
    s.passCrossed = to;
}

void DecoderFFmpeg::JudgeAtEnd() {
    FFmpegSource& s = *source_;
    if (!s.passJudges || picturedFull_ || s.passLatest.empty()) return;
    const uint32_t lastPicture = NumberOf(s.passLatest.back());
    JudgeUpTo(lastPicture);
    // The last picture stands for the few numbers a rounded duration may promise after it.
    const uint32_t count = lastFrame_.load();
    if (lastPicture != 0 && lastPicture < count && count - lastPicture <= kEndSlackFrames)
        AddStretch(holes_, lastPicture + 1, count);
}

bool DecoderFFmpeg::LeftOut(const AVFrame* picture) const { return LeftOutOf(*source_, picture); }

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
    if (givenUp_.load()) return;
    // Past an early end nothing more comes: no pass goes looking for it again.
    const uint32_t endsAt = endsAt_.load();
    if (endsAt != 0) last = std::min<int64_t>(last, int64_t(endsAt) - 1);
    manager->LockAll();
    DecoderPolicy* policy = request->policy;
    auto unwanted = [&](int64_t f) { return policy && !policy->NeedsFrame(uint32_t(f)); };
    while (first <= last && unwanted(first)) ++first;
    while (last >= first && unwanted(last)) --last;
    // A number without a picture shows the one before its gap: the batch decodes that one and
    // stores it under the gap's numbers too. Numbers with none before them are passed over.
    if (first <= last) {
        const uint32_t standIn = StandIn(uint32_t(first));
        if (standIn != 0) first = standIn;
        while (first <= last && IsHole(uint32_t(first))) ++first;
    }
    request->currentFrame = uint64_t(first);
    manager->UnlockAll();
    if (last < first) return;
    batch.first = uint32_t(first);
    batch.last = uint32_t(last);
    batch.urgent = (request->flags & DecodeRequest::kFlagUrgent) != 0;
    const uint64_t decodedBefore = decoded_.load();
    // A pass that decodes nothing (a seek that fails, a file overwritten or cut under the
    // decoder) counts toward giving the file up, so the decode thread never spins on it.
    struct Outcome {
        DecoderFFmpeg* self;
        const Batch& batch;
        uint64_t before;
        ~Outcome() {
            if (self->Abandoned()) return;
            if (self->decoded_.load() != before) {
                self->fruitlessBatches_ = 0;
            } else if (++self->fruitlessBatches_ >= kMaxFruitlessBatches &&
                       !self->givenUp_.load()) {
                self->givenUp_.store(true);
                self->NoteMissing(batch.first,
                                  "no frame decodes any more (the file changed or is damaged)");
            }
        }
    } outcome{this, batch, decodedBefore};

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
            if (r == AVERROR_EOF) JudgeAtEnd();
            receive();
            if (!batch.done && !batch.firstOut && !batch.reseek) {
                // Everything is read: the first frame is a gap now, or the codec left it out, or
                // it lies past the last packet.
                JudgeFirst(batch, true);
                if (batch.firstOut && batch.reachedEnd) batch.done = true;
            }
            if (batch.reseek) continue;
            // The file ends short of the batch and of its declared length (by more than the
            // last few frames, which a rounded duration may promise without having, and which
            // frame threads may still hold at the end): it was cut.
            if (!batch.done && !Abandoned()) {
                const uint32_t missing = s.lastOut >= batch.first ? s.lastOut + 1 : batch.first;
                if (missing + kEndSlackFrames < lastFrame_.load() && missing <= batch.last) {
                    const uint32_t known = endsAt_.load();
                    if (known == 0 || missing < known) endsAt_.store(missing);
                    NoteMissing(missing, "the file ends before its declared length");
                }
            }
            break;
        }
        retries = 0;
        if (packet->stream_index != s.stream ||
            (s.needKeyframe && !(packet->flags & AV_PKT_FLAG_KEY))) {
            av_packet_unref(packet);
            continue;
        }
        const bool startsPass = s.needKeyframe;
        if (s.needKeyframe) {
            s.needKeyframe = false;
            if (batch.landing == AV_NOPTS_VALUE) batch.landing = DecodeStampOf(packet);
        }
        NotePacket(packet, startsPass);
        // The first frame awaited is known now: a gap ends the wait (and the batch, when its end
        // is out); a packet of its own that the codec left out sends the pass further back.
        if (batch.awaiting &&
            (IsHole(batch.first) || !s.passJudges || Covers(pictured_, batch.first, batch.first))) {
            JudgeFirst(batch);
            if (batch.reseek) {
                av_packet_unref(packet);
                continue;
            }
            // Ends once this packet is in, unless a picture it gives says otherwise.
            if (!batch.awaiting && batch.reachedEnd) batch.done = true;
        }
        if (packet->flags & AV_PKT_FLAG_KEY) PlaceKeyframe(packet->dts, packet->pts);
        s.lastFedStamp = DecodeStampOf(packet);
        // Read with each packet as it goes in (frame threads take a copy).
        codec->skip_frame = MaySkip(batch, packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (codec->skip_frame != AVDISCARD_DEFAULT) skippable_.fetch_add(1);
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
    codec->skip_frame = AVDISCARD_DEFAULT;
    manager->LockAll();
    request->currentFrame = s.lastOut != 0 ? s.lastOut : request->currentFrame;
    manager->UnlockAll();
}

bool DecoderFFmpeg::MaySkip(const Batch& batch, const AVPacket* packet) const {
    const FFmpegSource& s = *source_;
    // Only where packets carry their presentation stamps: a stream numbered from decode stamps
    // (AVI) would number the pictures after a dropped one by the wrong packet. A margin of a
    // frame keeps rounding from dropping the first frame wanted.
    if (!batch.urgent || (packet->flags & AV_PKT_FLAG_KEY) || packet->pts == AV_NOPTS_VALUE ||
        s.firstPacketShown == AV_NOPTS_VALUE) {
        return false;
    }
    return int64_t(NumberOf(packet->pts)) + 1 < int64_t(batch.first);
}

bool DecoderFFmpeg::AddStretch(Stretches& stretches, uint32_t from, uint32_t to) {
    if (from > to) return true;
    auto at = std::lower_bound(stretches.begin(), stretches.end(), std::make_pair(from, to));
    // Joins a stretch it touches on either side.
    if (at != stretches.begin() && std::prev(at)->second + 1 >= from) {
        --at;
        at->second = std::max(at->second, to);
    } else if (stretches.size() >= kMaxHoles) {
        return false;
    } else {
        at = stretches.insert(at, {from, to});
    }
    auto next = std::next(at);
    while (next != stretches.end() && next->first <= at->second + 1) {
        at->second = std::max(at->second, next->second);
        next = stretches.erase(next);
    }
    return true;
}

bool DecoderFFmpeg::Covers(const Stretches& stretches, uint32_t from, uint32_t to) {
    auto after =
        std::upper_bound(stretches.begin(), stretches.end(), std::make_pair(from, UINT32_MAX));
    return after != stretches.begin() && std::prev(after)->second >= to;
}

uint32_t DecoderFFmpeg::StandIn(uint32_t frame) const {
    auto after = std::upper_bound(holes_.begin(), holes_.end(), std::make_pair(frame, UINT32_MAX));
    if (after == holes_.begin() || std::prev(after)->second < frame) return frame;
    return std::prev(after)->first - 1;
}

bool DecoderFFmpeg::IsHole(uint32_t frame) const { return Covers(holes_, frame, frame); }

void DecoderFFmpeg::NoteMissing(uint32_t frame, const char* why) {
    if (frame == 0 || missingSaid_ || !source_) return;
    missingSaid_ = true;
    std::printf(
        "FFmpeg cannot show all of %s: %s; frame %u is the first missing (the nearest decodable "
        "frame is shown)\n",
        source_->path.c_str(), why, frame);
}
