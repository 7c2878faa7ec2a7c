#include "playback/gst/MediaDetector.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cctype>

namespace {

bool UsableRate(AVRational r) { return r.num > 0 && r.den > 0; }

}  // namespace

int64_t MediaDetector::ParseDurationTag(const char* text) {
    if (!text) return -1;
    int64_t fields[3] = {0, 0, 0};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
        int64_t v = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 9) return -1;
            v = v * 10 + (*p++ - '0');
        }
        fields[i] = v;
        if (i < 2 && *p++ != ':') return -1;
    }
    if (fields[1] >= 60 || fields[2] >= 60) return -1;
    int64_t ns = ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * 1000000000LL;
    if (*p == '.') {
        ++p;
        int64_t scale = 100000000;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ns += (*p++ - '0') * scale;
            scale /= 10;
        }
    }
    return *p == '\0' ? ns : -1;
}

bool MediaDetector::Probe(const std::string& path, bool wantFrameRate, VideoFacts* facts) {
    *facts = VideoFacts();
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
    int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0 && wantFrameRate && !UsableRate(ctx->streams[index]->avg_frame_rate) &&
        !UsableRate(ctx->streams[index]->r_frame_rate)) {
        avformat_find_stream_info(ctx, nullptr);
        index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (index < 0) {
        avformat_close_input(&ctx);
        return false;
    }
    AVStream* st = ctx->streams[index];
    AVRational rate = UsableRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    if (UsableRate(rate)) {
        facts->fpsNum = rate.num;
        facts->fpsDen = rate.den;
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && UsableRate(st->time_base)) {
        facts->durationNs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000000});
    } else if (AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        facts->durationNs = ParseDurationTag(tag->value);
    }
    avformat_close_input(&ctx);
    return true;
}
