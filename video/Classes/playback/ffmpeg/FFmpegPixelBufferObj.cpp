#include "playback/ffmpeg/FFmpegPixelBufferObj.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "playback/FrameNumbering.h"
#include "playback/PictureConvert.h"

namespace {

// Full-range sources that say so only through the frame's colour range.
int SourceRange(const AVFrame* f) {
    switch (f->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return 1;
        default:
            return f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    }
}

// One scaler thread per 720p worth of pixels, up to the cores (at most 8): one thread converts a
// 4K picture at about 23 frames a second, too slow for a 30 fps clip beside its decoding.
int ScalerThreads(int width, int height) {
    const int64_t perThread = 1280 * 720;
    const int64_t wanted = (int64_t(width) * height + perThread - 1) / perThread;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return int(std::clamp<int64_t>(wanted, 1, std::min(cores, 8)));
}

bool Matches(SwsContext* scaler, const char* option, int64_t value) {
    int64_t held = 0;
    return av_opt_get_int(scaler, option, 0, &held) >= 0 && held == value;
}

// The caller's scaler when it converts this picture to this size and format, else a new one
// (sws_getCachedContext cannot set the thread count).
SwsContext* ScalerFor(SwsContext* scaler, const AVFrame* picture, int outWidth, int outHeight,
                      AVPixelFormat target) {
    const int threads = ScalerThreads(picture->width, picture->height);
    if (scaler && Matches(scaler, "srcw", picture->width) &&
        Matches(scaler, "srch", picture->height) &&
        Matches(scaler, "src_format", picture->format) && Matches(scaler, "dstw", outWidth) &&
        Matches(scaler, "dsth", outHeight) && Matches(scaler, "dst_format", target) &&
        Matches(scaler, "threads", threads))
        return scaler;
    sws_freeContext(scaler);
    SwsContext* made = sws_alloc_context();
    if (!made) return nullptr;
    if (av_opt_set_int(made, "srcw", picture->width, 0) < 0 ||
        av_opt_set_int(made, "srch", picture->height, 0) < 0 ||
        av_opt_set_int(made, "src_format", picture->format, 0) < 0 ||
        av_opt_set_int(made, "dstw", outWidth, 0) < 0 ||
        av_opt_set_int(made, "dsth", outHeight, 0) < 0 ||
        av_opt_set_int(made, "dst_format", target, 0) < 0 ||
        av_opt_set_int(made, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(made, "threads", threads, 0) < 0 ||
        sws_init_context(made, nullptr, nullptr) < 0) {
        sws_freeContext(made);
        return nullptr;
    }
    return made;
}

void KeepBuffer(void*, uint8_t*) {}

// Converts into memory the buffer owns; the frame API is the one that uses the scaler's threads.
bool Scale(SwsContext* scaler, const AVFrame* picture, uint8_t* dest, size_t capacity, int rowBytes,
           int outWidth, int outHeight, AVPixelFormat target) {
    AVFrame* out = av_frame_alloc();
    if (!out) return false;
    // The scaler takes a reference to the destination; the memory stays the buffer's.
    out->buf[0] = av_buffer_create(dest, capacity, KeepBuffer, nullptr, 0);
    out->data[0] = dest;
    out->linesize[0] = rowBytes;
    out->width = outWidth;
    out->height = outHeight;
    out->format = target;
    const bool done = out->buf[0] && sws_scale_frame(scaler, out, picture) >= 0;
    av_frame_free(&out);
    return done;
}

size_t BytesOf(const FrameNumbering::Layout& layout) {
    // The scaler's vector code writes whole blocks of pixels: a picture narrower than a block
    // (2 x 2 B G R A is 8 bytes a row) has its last row written past the rows' end.
    constexpr size_t kScalerSlackBytes = 1024;
    return size_t(layout.rowBytes) * size_t(layout.height) + kScalerSlackBytes;
}

}  // namespace

size_t FFmpegPixelBufferObj::BytesFor(int width, int height, bool uyvy, bool padToPowerOfTwo) {
    FrameNumbering::Layout layout;
    if (!FrameNumbering::BufferLayout(width, height, uyvy, padToPowerOfTwo, &layout)) return 0;
    return BytesOf(layout);
}

FFmpegPixelBufferObj::~FFmpegPixelBufferObj() {
    MutexLock hold(itemLock);
    ReleaseFrame();
}

void FFmpegPixelBufferObj::ReleaseFrame() {
    if (!frame_) return;
    av_frame_free(&frame_);
    // Back to the owned memory (the base frees it).
    data = ownData_;
    dataCapacity = ownCapacity_;
    ownData_ = nullptr;
    ownCapacity_ = 0;
}

void FFmpegPixelBufferObj::SwapPixels(FFmpegPixelBufferObj& other) {
    std::swap(data, other.data);
    std::swap(dataCapacity, other.dataCapacity);
    std::swap(frame_, other.frame_);
    std::swap(ownData_, other.ownData_);
    std::swap(ownCapacity_, other.ownCapacity_);
    std::swap(rowBytes, other.rowBytes);
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(padded, other.padded);
    std::swap(usedWidth, other.usedWidth);
    std::swap(usedHeight, other.usedHeight);
    std::swap(formatCode, other.formatCode);
    std::swap(typeCode, other.typeCode);
    std::swap(topDown, other.topDown);
}

bool FFmpegPixelBufferObj::Reference(const AVFrame* picture, bool uyvy) {
    const int bytesPerTexel = uyvy ? 2 : 4;
    // The upload reads rows rowBytes apart: a whole number of texels, top row first.
    if (picture->linesize[0] <= 0 || picture->linesize[0] % bytesPerTexel != 0 || !picture->buf[0])
        return false;
    AVFrame* ref = av_frame_alloc();
    if (!ref || av_frame_ref(ref, picture) < 0) {
        av_frame_free(&ref);
        return false;
    }
    ReleaseFrame();
    ownData_ = data;
    ownCapacity_ = dataCapacity;
    frame_ = ref;
    data = ref->data[0];
    dataCapacity = 0;  // not ours to free
    rowBytes = ref->linesize[0];
    return true;
}

bool FFmpegPixelBufferObj::Fill(const AVFrame* picture, int outWidth, int outHeight, bool uyvy,
                                bool padToPowerOfTwo, SwsContext** scaler) {
    if (!picture || picture->width <= 0 || picture->height <= 0) return false;
    const auto source = static_cast<AVPixelFormat>(picture->format);
    if (source == AV_PIX_FMT_NONE || !sws_isSupportedInput(source)) {
        std::printf("Unrecognized pixel format type\n");
        return false;
    }
    FrameNumbering::Layout layout;
    if (!FrameNumbering::BufferLayout(outWidth, outHeight, uyvy, padToPowerOfTwo, &layout))
        return false;
    const AVPixelFormat target = uyvy ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGRA;

    formatCode = uyvy ? kFormatUYVY : kFormatBGRA;
    typeCode = uyvy ? kTypeShort88 : kTypeByte;
    topDown = true;
    padded = padToPowerOfTwo;
    width = layout.width;
    height = layout.height;
    usedWidth = layout.usedWidth;
    usedHeight = layout.usedHeight;

    const bool sameLayout =
        source == target && picture->width == outWidth && picture->height == outHeight;
    if (sameLayout && !padToPowerOfTwo && Reference(picture, uyvy)) return true;

    ReleaseFrame();
    rowBytes = layout.rowBytes;
    if (!EnsureCapacity(BytesOf(layout))) return false;
    *scaler = ScalerFor(*scaler, picture, outWidth, outHeight, target);
    if (!*scaler) {
        std::printf("Unrecognized pixel format type\n");
        return false;
    }
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(*scaler, &inverse, &srcRange, &table, &dstRange, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int wanted = SourceRange(picture);
        if (wanted != srcRange) {
            sws_setColorspaceDetails(*scaler, inverse, wanted, table, dstRange, brightness,
                                     contrast, saturation);
        }
    }
    if (!Scale(*scaler, picture, data, dataCapacity, rowBytes, outWidth, outHeight, target))
        return false;
    if (uyvy) PictureConvert::RepeatLastLuma(data, size_t(rowBytes), outWidth, outHeight);
    return true;
}
