#include "playback/ffmpeg/QFXMovieFFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>

#include "platform/GLTextureCaps.h"

#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/FFmpegPixelBufferObj.h"
#include "playback/ffmpeg/FFmpegSource.h"

namespace {

// Pictures FFmpeg's decoder holds (references and reordering, and per frame thread the picture
// it decodes and one waiting to be handed out), and the converted frame the decoder keeps.
constexpr int kPicturesBase = 4;
constexpr int kPicturesPerThread = 2;

uint64_t DecoderBytes(const FFmpegSource& source, bool uyvy) {
    const AVCodecContext* codec = source.codec;
    if (!codec || source.width <= 0 || source.height <= 0) return 0;
    const int picture = av_image_get_buffer_size(codec->pix_fmt, source.width, source.height, 1);
    const uint64_t pictures =
        picture > 0 ? uint64_t(picture) *
                          (kPicturesBase + kPicturesPerThread * std::max(1, codec->thread_count))
                    : 0;
    return pictures + QFXMovie::FrameBytes(source.width, source.height, uyvy,
                                           RectangleTexturesSupported.load());
}

// How the stream's picture is shown: its sample aspect (the container's, else the codec's) and
// the quarter turns clockwise of its display matrix.
void DisplayOf(const FFmpegSource& source, double* sampleAspect, int* quarterTurns) {
    *sampleAspect = 1.0;
    *quarterTurns = 0;
    AVFormatContext* context = source.input ? source.input->Context() : nullptr;
    if (!context || source.stream < 0 || source.stream >= static_cast<int>(context->nb_streams))
        return;
    AVStream* stream = context->streams[source.stream];
    AVRational sar = av_guess_sample_aspect_ratio(context, stream, nullptr);
    if ((sar.num <= 0 || sar.den <= 0) && source.codec) sar = source.codec->sample_aspect_ratio;
    *sampleAspect = QFXMovie::SampleAspectOf(sar.num, sar.den);
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
        // The matrix's angle is counterclockwise.
        *quarterTurns = QFXMovie::QuarterTurnsOf(
            -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    }
}

}  // namespace

bool InitQuickTime() {
    // Damaged files make the decoders talk a lot; the engine prints its own lines.
    av_log_set_level(AV_LOG_FATAL);
    return true;
}

bool ShutdownQuickTime() { return true; }

QFXMovieFFmpeg::QFXMovieFFmpeg(uint32_t budget, bool budgetAdjustable)
    : QFXMovie(budget, budgetAdjustable, kTypeFFmpeg) {}

QFXMovieFFmpeg::~QFXMovieFFmpeg() {
    // The file and codec go before the base flushes the cache and deletes the decoder.
    if (DecoderFFmpeg* decoder = GetFFmpegDecoder()) decoder->SetTrack(nullptr);
}

DecoderFFmpeg* QFXMovieFFmpeg::GetFFmpegDecoder() {
    return static_cast<DecoderFFmpeg*>(GetDecoder());
}

QFXMovie* QFXMovieFFmpeg::Make(uint32_t budget) { return new QFXMovieFFmpeg(budget, true); }

int QFXMovieFFmpeg::Open(const char* path) {
    SetEnabled(false);
    if (path == nullptr) {
        Close();
        return kOpenNoPath;
    }
    SetFileName(path);
    if (GetDecoder() == nullptr) SetDecoder(new DecoderFFmpeg(this, GetBufferManager()));
    DecoderFFmpeg* decoder = GetFFmpegDecoder();
    decoder->Close();

    // The slow part, without lock A.
    std::string why;
    DecoderFFmpeg::Refusal refused = DecoderFFmpeg::Refusal::None;
    std::unique_ptr<FFmpegSource> source = decoder->Probe(path, &why, &refused);
    int result = kOpenOk;
    // Frames go into the cache as packed 4:2:2 when the GL side draws or converts it.
    const bool uyvy = PackedFramesWanted();
    uint64_t decoderBytes = 0;
    double sampleAspect = 1.0;
    int quarterTurns = 0;
    size_t frameBytes = 0;  // of each cached frame
    if (!source && refused == DecoderFFmpeg::Refusal::NoVideo) {
        // A movie without a picture: the decoder the last file used is given up.
        std::printf("movie file opened\n");
        if (decoderInUse_) std::printf("No Decoder created \n");
        decoderInUse_ = false;
        std::printf("Could not find valid media\n");
        result = kOpenFailed;
    } else if (!source) {
        std::printf("FFmpeg cannot open %s: %s\n", path, why.c_str());
        std::printf(refused == DecoderFFmpeg::Refusal::NoFile
                        ? "Could not create file reference (file not found?)\n"
                        : "Could not open movie file\n");
        result = kOpenFailed;
    } else if (const std::string refusal =
                   PictureRefusal(source->width, source->height, GetBudget(), MaxTextureSize.load(),
                                  RectangleTexturesSupported.load(), uyvy);
               !refusal.empty()) {
        // A picture this machine cannot hold is refused before any frame is cached.
        std::printf("Cannot play %s: %s\n", path, refusal.c_str());
        source.reset();
        result = kOpenFailed;
    } else {
        decoderBytes = DecoderBytes(*source, uyvy);
        DisplayOf(*source, &sampleAspect, &quarterTurns);
        std::printf("movie file opened\n");
        const DecoderFFmpeg::StreamFacts facts = DecoderFFmpeg::FactsOf(*source);
        if (source->noRate) {
            std::printf("No FPS created\n");
        } else {
            std::printf("FPS created %f. Samplecount %li\n", facts.FrameRate(),
                        long(facts.frameCount));
        }
        if (!decoderInUse_) std::printf("Decoder created (ICM)\n");
        decoderInUse_ = true;
    }
    {
        MutexLock hold(bufferLock_);
        decoder->SetTrack(std::move(source));
        const DecoderFFmpeg::StreamFacts facts = decoder->GetFacts();
        frameBytes = FFmpegPixelBufferObj::BytesFor(facts.width, facts.height, uyvy,
                                                    !RectangleTexturesSupported.load());
        if (result == kOpenOk &&
            !SetStreamInfo(facts.width, facts.height,
                           static_cast<int>(std::min<uint32_t>(facts.frameCount, INT32_MAX)),
                           facts.Length(), facts.FrameRate())) {
            std::printf("Could not find valid media\n");
            decoder->SetTrack(nullptr);
            result = kOpenFailed;
        }
    }
    if (result == kOpenOk) {
        SetFrameCost(uyvy, decoderBytes, frameBytes);
        SetDisplayInfo(sampleAspect, quarterTurns);
    }
    return FinishOpen(result);
}

void QFXMovieFFmpeg::Close() {
    SetFileName(nullptr);
    if (DecoderFFmpeg* decoder = GetFFmpegDecoder()) {
        decoder->Close();
        decoder->SetTrack(nullptr);
    }
    MutexLock hold(bufferLock_);
    SetOpen(false);
}
