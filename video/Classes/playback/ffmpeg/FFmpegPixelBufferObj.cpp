#include "playback/ffmpeg/FFmpegPixelBufferObj.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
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

}  // namespace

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
    // The scaler's vector code writes whole blocks of pixels: a picture narrower than a block
    // (2 x 2 B G R A is 8 bytes a row) has its last row written past the rows' end.
    constexpr size_t kScalerSlackBytes = 1024;
    if (!EnsureCapacity(size_t(layout.rowBytes) * size_t(layout.height) + kScalerSlackBytes))
        return false;
    *scaler = sws_getCachedContext(*scaler, picture->width, picture->height, source, outWidth,
                                   outHeight, target, SWS_BICUBIC, nullptr, nullptr, nullptr);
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
    uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {rowBytes, 0, 0, 0};
    const int rows =
        sws_scale(*scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    if (uyvy) PictureConvert::RepeatLastLuma(data, size_t(rowBytes), outWidth, outHeight);
    return rows == outHeight;
}
