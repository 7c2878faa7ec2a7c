#include "playback/ffmpeg/QFXMovieFFmpeg.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

#include "platform/GLTextureCaps.h"

#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/FFmpegSource.h"

bool InitQuickTime() {
    // Damaged files make the decoders talk a lot; the engine prints its own lines.
    av_log_set_level(AV_LOG_FATAL);
    return true;
}

bool ShutdownQuickTime() { return true; }

QFXMovieFFmpeg::QFXMovieFFmpeg(uint32_t budget, bool budgetAdjustable) : QFXMovie(budget, budgetAdjustable, kTypeFFmpeg) {}

QFXMovieFFmpeg::~QFXMovieFFmpeg() {
    // The file and codec go before the base flushes the cache and deletes the decoder.
    if (DecoderFFmpeg* decoder = GetFFmpegDecoder()) decoder->SetTrack(nullptr);
}

DecoderFFmpeg* QFXMovieFFmpeg::GetFFmpegDecoder() { return static_cast<DecoderFFmpeg*>(GetDecoder()); }

QFXMovie* QFXMovieFFmpeg::Make(uint32_t budget) { return new QFXMovieFFmpeg(budget, true); }

int QFXMovieFFmpeg::Open(const char* path) {
    SetEnabled(false);
    if (path == nullptr) {
        Close();
        return kOpenNoPath;
    }
    SetFileName(path);
    bool made = false;
    if (GetDecoder() == nullptr) {
        SetDecoder(new DecoderFFmpeg(this, GetBufferManager()));
        made = true;
    }
    DecoderFFmpeg* decoder = GetFFmpegDecoder();
    decoder->Close();

    // The slow part, without lock A.
    std::string why;
    std::unique_ptr<FFmpegSource> source = decoder->Probe(path, &why);
    int result = kOpenOk;
    if (!source) {
        std::printf("FFmpeg cannot open %s: %s\n", path, why.c_str());
        std::printf("Could not open movie file\n");
        result = kOpenFailed;
    } else if (const std::string refusal = PictureRefusal(source->width, source->height, GetBudget(),
                                                          MaxTextureSize.load(), RectangleTexturesSupported.load());
               !refusal.empty()) {
        // A picture this machine cannot hold is refused before any frame is cached.
        std::printf("Cannot play %s: %s\n", path, refusal.c_str());
        source.reset();
        result = kOpenFailed;
    } else {
        std::printf("movie file opened\n");
        if (made) std::printf("Decoder created (ICM)\n");
        const DecoderFFmpeg::StreamFacts facts = DecoderFFmpeg::FactsOf(*source);
        std::printf("FPS created %f. Samplecount %li\n", facts.FrameRate(), long(facts.frameCount));
    }
    {
        MutexLock hold(bufferLock_);
        decoder->SetTrack(std::move(source));
        const DecoderFFmpeg::StreamFacts facts = decoder->GetFacts();
        if (result == kOpenOk &&
            !SetStreamInfo(facts.width, facts.height, static_cast<int>(std::min<uint32_t>(facts.frameCount, INT32_MAX)),
                           facts.Length(), facts.FrameRate())) {
            std::printf("Could not find valid media\n");
            decoder->SetTrack(nullptr);
            result = kOpenFailed;
        }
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
