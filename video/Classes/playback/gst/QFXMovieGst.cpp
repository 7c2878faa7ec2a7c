#include "playback/gst/QFXMovieGst.h"

#include <cstdio>
#include <string>

#include "platform/GLTextureCaps.h"
#include "playback/gst/DecoderGst.h"

QFXMovieGst::QFXMovieGst(uint32_t budget, bool budgetAdjustable)
    : QFXMovie(budget, budgetAdjustable, kTypeGst) {}

QFXMovieGst::~QFXMovieGst() {
    // The pipeline stops before the base flushes the frame cache and forgets it, so no frame
    // arrives in a cache that this movie has left.
    if (DecoderGst* decoder = GetGstDecoder()) decoder->Open(nullptr);
}

DecoderGst* QFXMovieGst::GetGstDecoder() { return static_cast<DecoderGst*>(GetDecoder()); }

QFXMovie* QFXMovieGst::Make(uint32_t budget) { return new QFXMovieGst(budget, true); }

int QFXMovieGst::Open(const char* path) {
    if (path == nullptr) {
        Close();
        return kOpenNoPath;
    }
    SetEnabled(false);
    SetFileName(path);
    if (GetDecoder() == nullptr) SetDecoder(new DecoderGst(this, GetBufferManager()));
    DecoderGst* decoder = GetGstDecoder();
    int result = decoder->Open(path);
    if (result == kOpenOk) {
        // A picture this machine cannot hold is refused before any frame is cached; the
        // pipeline (and the frame it prerolled) goes at once.
        const std::string refusal = PictureRefusal(
            decoder->GetWidth(), decoder->GetHeight(), GetBudget(), MaxTextureSize.load(),
            RectangleTexturesSupported.load(), decoder->DeliversUyvy());
        if (!refusal.empty()) {
            std::printf("Cannot play %s: %s\n", path, refusal.c_str());
            decoder->Open(nullptr);
            result = kOpenFailed;
        }
    }
    if (result == kOpenOk &&
        !SetStreamInfo(decoder->GetWidth(), decoder->GetHeight(),
                       static_cast<int>(std::min<uint32_t>(decoder->GetLastFrame(), INT32_MAX)),
                       decoder->GetLength(), decoder->GetFrameRate())) {
        decoder->Close();
        result = kOpenFailed;
    }
    // The cache is sized by what the pipeline really delivers and holds.
    if (result == kOpenOk) {
        SetFrameCost(decoder->DeliversUyvy(), decoder->GetPipelineBytes(),
                     decoder->CachedFrameBytes());
        SetDisplayInfo(decoder->GetSampleAspect(), decoder->GetQuarterTurns());
    }
    result = FinishOpen(result);
    if (result == kOpenOk) decoder->WarmUp();
    return result;
}

void QFXMovieGst::Close() {
    SetFileName(nullptr);
    if (Decoder* decoder = GetDecoder()) decoder->Close();
    MutexLock hold(bufferLock_);
    SetOpen(false);
}
