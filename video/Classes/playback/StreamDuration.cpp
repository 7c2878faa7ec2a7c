#include "playback/StreamDuration.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>

namespace {

bool UsableRate(AVRational r) { return r.num > 0 && r.den > 0; }

constexpr AVRational kNs = {1, 1000000000};

}  // namespace

int64_t StreamDuration::Measure(AVFormatContext* ctx, int index, int timeoutMs) {
    if (!ctx || index < 0 || unsigned(index) >= ctx->nb_streams || !ctx->pb) return -1;
    AVStream* st = ctx->streams[index];
    if (!UsableRate(st->time_base)) return -1;
    const int64_t size = avio_size(ctx->pb);
    if (size <= 0) return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const AVRational rate = UsableRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    const int64_t frameTicks =
        UsableRate(rate) ? av_rescale_q(1, av_inv_q(rate), st->time_base) : 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return -1;
    bool late = false;
    int64_t end = AV_NOPTS_VALUE;
    int64_t first = AV_NOPTS_VALUE;
    // MPEG-PS may stamp only the pictures shown at once (B-frames); a reference picture without
    // a stamp is shown after them, so one left pending at the end is the last frame shown.
    bool referencePending = false;
    // One packet of the file; false at its end, on a read error or past the time bound.
    auto next = [&]() {
        if (Clock::now() > deadline) late = true;
        if (late || av_read_frame(ctx, packet) < 0) return false;
        if (packet->stream_index == index) {
            if (packet->pts == AV_NOPTS_VALUE) {
                referencePending = true;
            } else {
                const int64_t packetEnd =
                    packet->pts + (packet->duration > 0 ? packet->duration : frameTicks);
                if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
                if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
                if (packet->dts != AV_NOPTS_VALUE && packet->dts != packet->pts)
                    referencePending = false;
            }
        }
        return true;
    };
    // Without the demuxer's start (it comes from a stream probe), the first pictures' earliest
    // stamp is it.
    int64_t start = st->start_time;
    if (start == AV_NOPTS_VALUE) {
        for (int stamped = 0; stamped < kStartPictures && next();) {
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) ++stamped;
            av_packet_unref(packet);
        }
        start = first;
    }
    bool found = false;
    for (int64_t tail = kTailBytes; start != AV_NOPTS_VALUE && !found && !late; tail *= 2) {
        // A tail as large as the file is read on from where the header left off (a demuxer
        // may not find its way in from byte 0, FLV's for one).
        const int64_t from = std::max<int64_t>(0, size - tail);
        if (from > 0 || tail > kTailBytes) {
            if (avio_seek(ctx->pb, from, SEEK_SET) < 0) break;
            avformat_flush(ctx);
            referencePending = false;
        }
        const int64_t before = end;
        while (next()) {
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) found = true;
            av_packet_unref(packet);
        }
        // Read on from the start: what the first pictures gave counts too.
        if (from == 0 && tail == kTailBytes) found = found || before != AV_NOPTS_VALUE;
        if (from == 0) break;
    }
    av_packet_free(&packet);
    if (late || start == AV_NOPTS_VALUE) return -1;
    if (referencePending && end != AV_NOPTS_VALUE) end += frameTicks;
    if (end == AV_NOPTS_VALUE || end <= start) return -1;
    return av_rescale_q(end - start, st->time_base, kNs);
}
