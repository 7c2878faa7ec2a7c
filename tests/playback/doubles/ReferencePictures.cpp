/*
 * Decodes a clip with FFmpeg into one R G B picture per decoded frame at the asked size, and
 * counts how far a cached B G R A frame strays from one of them. Decode opens the file, picks the
 * best video stream, sends that stream's packets to the decoder and, after each packet, drains
 * every ready frame through a cached scaler. A final empty packet drains the frames the decoder
 * still holds. Decoding owns every FFmpeg object, so each early return frees them all.
 */
#include "playback/doubles/ReferencePictures.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// Everything one decode holds, freed together.
struct Decoding {
    // Each free call in the destructor accepts a null member, so a Decoding abandoned at any step
    // of Decode is torn down whole.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scale = nullptr;
    ~Decoding() {
        sws_freeContext(scale);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

}  // namespace

ReferencePictures ReferencePictures::Decode(const std::string& path, int width, int height) {
    ReferencePictures out;
    if (width <= 0 || height <= 0) return out;
    Decoding d;
    // The "file:" prefix makes FFmpeg read the path as a local file even when it contains a colon.
    if (!d.packet || !d.frame ||
        avformat_open_input(&d.format, ("file:" + path).c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(d.format, nullptr) < 0) {
        return out;
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder || !(d.codec = avcodec_alloc_context3(decoder)) ||
        avcodec_parameters_to_context(d.codec, d.format->streams[index]->codecpar) < 0) {
        return out;
    }
    // The packet time base lets the decoder read packet timestamps in the stream's own units.
    d.codec->pkt_timebase = d.format->streams[index]->time_base;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) return out;
    // One packed R G B picture, for example 64 x 36 x 3 = 6912 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 3;
    // Drains every frame the decoder has ready; receive returns nonzero once it needs more input
    // or is finished, which ends the loop.
    auto take = [&]() {
        while (avcodec_receive_frame(d.codec, d.frame) == 0) {
            // The cached context is reused while the source size and format stay the same, and
            // rebuilt if they change mid-stream.
            d.scale = sws_getCachedContext(d.scale, d.frame->width, d.frame->height,
                                           AVPixelFormat(d.frame->format), width, height,
                                           AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            // Filled whole by the conversion.
            std::unique_ptr<uint8_t[]> picture(new uint8_t[bytes]);
            uint8_t* planes[1] = {picture.get()};
            const int strides[1] = {width * 3};
            // A picture is kept only when the scaler wrote all height output rows.
            if (d.scale && sws_scale(d.scale, d.frame->data, d.frame->linesize, 0, d.frame->height,
                                     planes, strides) == height) {
                out.pictures_.push_back(std::move(picture));
            }
            av_frame_unref(d.frame);
        }
    };
    while (av_read_frame(d.format, d.packet) >= 0) {
        if (d.packet->stream_index == index) avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        take();
    }
    // An empty packet puts the decoder into draining, so this last take collects its held-back
    // frames.
    avcodec_send_packet(d.codec, nullptr);
    take();
    // The size is set only after a successful decode, so a failed one reports 0 x 0 and no
    // pictures.
    out.width_ = width;
    out.height_ = height;
    return out;
}

const uint8_t* ReferencePictures::Picture(uint32_t frame) const {
    return frame >= 1 && frame <= pictures_.size() ? pictures_[frame - 1].get() : nullptr;
}

int ReferencePictures::DifferingPixels(uint32_t frame, const uint8_t* bgra, int stride,
                                       int tolerance) const {
    const uint8_t* rgb = Picture(frame);
    // -1 keeps "not compared" apart from a match with zero differing pixels.
    if (!rgb || !bgra) return -1;
    int differing = 0;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* got = bgra + size_t(y) * size_t(stride);
        // Reference rows are packed width_ x 3 bytes apart, while the checked rows use the
        // caller's stride, which may include padding.
        const uint8_t* want = rgb + size_t(y) * size_t(width_) * 3;
        for (int x = 0; x < width_; ++x) {
            // Red is byte 2 of B G R A but byte 0 of R G B; with tolerance 2, a red of 100 against
            // 103 counts the pixel as differing.
            const bool near = std::abs(got[4 * x + 2] - want[3 * x]) <= tolerance &&
                              std::abs(got[4 * x + 1] - want[3 * x + 1]) <= tolerance &&
                              std::abs(got[4 * x] - want[3 * x + 2]) <= tolerance;
            if (!near) ++differing;
        }
    }
    return differing;
}
