#include "playback/gst/MediaDetector.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "playback/FrameNumbering.h"
#include "playback/StreamDuration.h"

namespace {

bool UsableRate(AVRational r) { return r.num > 0 && r.den > 0; }

constexpr AVRational kNs = {1, 1000000000};
// Bytes of each AVI chunk looked at for its picture header.
constexpr size_t kChunkHeadBytes = 256;
// AVI streams longer than this are not given a display order (hours of video).
constexpr int kMaxOrderedChunks = 2000000;
// Reading a stream through for its length stops here (a large file on a slow disk).
constexpr int kMeasureTimeoutMs = 5000;

// Nested opens are refused: the file itself is opened before the demuxer runs.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Opens a path once, non-blocking, and keeps it only when it is a regular file; -1 otherwise.
int OpenRegularFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes the descriptor on every way out.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Opens the file behind a descriptor with libavformat (see OpenPlainFile).
int OpenDescriptor(int fd, AVFormatContext** ctx) {
    *ctx = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext* io = nullptr;
    // The "file:" prefix makes the whole name a file name, whatever it looks like; the name
    // reopens the checked file itself.
    int result = avio_open2(&io, ("file:" + MediaDetector::DescriptorPath(fd)).c_str(),
                            AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (result < 0) return result;
    AVFormatContext* c = avformat_alloc_context();
    if (!c) {
        avio_closep(&io);
        return AVERROR(ENOMEM);
    }
    c->pb = io;
    c->flags |= AVFMT_FLAG_CUSTOM_IO;
    c->io_open = RefuseNestedOpen;
    av_opt_set(c, "protocol_whitelist", "file", 0);
    result = avformat_open_input(&c, nullptr, nullptr, nullptr);
    if (result < 0) {
        // avformat_open_input freed the context; the I/O context stays ours.
        avio_closep(&io);
        return result;
    }
    *ctx = c;
    return 0;
}

// The picture type at the start of an MPEG-4 Part 2 or MPEG-1/2 video chunk; 0 when no picture
// header is found.
char PictureType(const uint8_t* p, size_t n, bool mpeg4) {
    for (size_t i = 0; i + 5 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        if (mpeg4 && p[i + 3] == 0xB6) return "IPBS"[p[i + 4] >> 6];
        if (!mpeg4 && p[i + 3] == 0x00) return " IPBD   "[(p[i + 5] >> 3) & 7];
    }
    return 0;
}

// AVI keeps frames in decode order and stamps each with its position; a decoder given those
// stamps shows B-frame streams shifted after every seek. The chunks' own picture types say
// where each is shown.
std::vector<uint32_t> AviDisplayOrder(AVFormatContext* ctx, int fd, int index) {
    AVStream* st = ctx->streams[index];
    const AVCodecID codec = st->codecpar->codec_id;
    const bool mpeg4 = codec == AV_CODEC_ID_MPEG4;
    if (!mpeg4 && codec != AV_CODEC_ID_MPEG1VIDEO && codec != AV_CODEC_ID_MPEG2VIDEO) return {};
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0 || count > kMaxOrderedChunks) return {};
    std::vector<char> types;
    types.reserve(count);
    uint8_t head[kChunkHeadBytes];
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (!entry) break;
        const ssize_t got = entry->size > 0 ? pread(fd, head, sizeof(head), entry->pos) : 0;
        const char type = got > 0 ? PictureType(head, size_t(got), mpeg4) : 0;
        // An empty chunk repeats the picture before; it is shown in its place like a B-frame.
        types.push_back(entry->size == 0 ? 'B' : type);
        if (type == 0 && entry->size > 0) {
            types.clear();  // not a stream this rule knows; its stamps are left as they are
            break;
        }
    }
    return MediaDetector::DisplayOrder(types);
}

// The keyframes of the stream's index as frame numbers counted from its first entry. Index
// times are decode times for some containers; a keyframe of a closed GOP is decoded and shown
// first of its group, so it counts right; an open GOP's counts its leading frames early.
std::vector<uint32_t> IndexedKeyframes(AVStream* st, AVRational rate) {
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0 || count > kMaxOrderedChunks || !UsableRate(rate) || !UsableRate(st->time_base))
        return {};
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    if (!first) return {};
    const int64_t firstNs = av_rescale_q(first->timestamp, st->time_base, kNs);
    // An edit list's cut leaves the frames before the first one shown in the index, marked to be
    // dropped: a keyframe counts only the frames before it that are kept.
    int hidden = 0;
    std::vector<uint32_t> keys;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (entry && (entry->flags & AVINDEX_DISCARD_FRAME)) ++hidden;
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) continue;
        const int64_t counted = FrameNumbering::ForPresentationTime(
            av_rescale_q(entry->timestamp, st->time_base, kNs), firstNs, rate.num, rate.den);
        if (counted == 0) continue;
        // A keyframe before the first frame shown starts the first group.
        const uint32_t frame = uint32_t(std::max<int64_t>(1, counted - hidden));
        if (keys.empty() || frame > keys.back()) keys.push_back(frame);
    }
    return keys;
}

}  // namespace

void MediaDetector::Close(AVFormatContext** ctx) {
    if (!*ctx) return;
    AVIOContext* io = (*ctx)->pb;
    avformat_close_input(ctx);
    avio_closep(&io);
}

std::string MediaDetector::DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int MediaDetector::OpenPlainFile(const std::string& path, AVFormatContext** ctx) {
    *ctx = nullptr;
    FileCloser file{OpenRegularFile(path)};
    if (file.fd < 0) return AVERROR(ENOENT);
    // libavformat holds its own descriptor of the same file.
    return OpenDescriptor(file.fd, ctx);
}

std::vector<uint32_t> MediaDetector::DisplayOrder(const std::vector<char>& types) {
    if (std::find(types.begin(), types.end(), 'B') == types.end()) return {};
    std::vector<uint32_t> order(types.size(), 0);
    uint32_t next = 0;
    int64_t held = -1;  // the reference picture decoded but not yet shown
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == 'B') {
            order[i] = next++;
            continue;
        }
        if (held >= 0) order[held] = next++;
        held = int64_t(i);
    }
    if (held >= 0) order[held] = next++;
    return order;
}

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
    // One open of the path; every read below goes to that file.
    FileCloser file{OpenRegularFile(path)};
    AVFormatContext* ctx = nullptr;
    if (file.fd < 0 || OpenDescriptor(file.fd, &ctx) < 0) return false;
    // What the header gave each stream's index. Reading packets adds to the index of demuxers
    // without one (MPEG-PS marks every packet read a keyframe, FLV adds its last stamp), which
    // then tells only about the part read.
    std::vector<int> indexAtOpen;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        indexAtOpen.push_back(avformat_index_get_entries_count(ctx->streams[i]));
    int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Containers without a header (MPEG-PS, FLV) make their streams as packets come.
    const bool noHeader = (ctx->ctx_flags & AVFMTCTX_NOHEADER) != 0;
    bool probed = false;
    if ((index < 0 && noHeader) ||
        (index >= 0 && wantFrameRate && !UsableRate(ctx->streams[index]->avg_frame_rate) &&
         !UsableRate(ctx->streams[index]->r_frame_rate))) {
        avformat_find_stream_info(ctx, nullptr);
        probed = true;
        index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (index < 0) {
        Close(&ctx);
        return false;
    }
    AVStream* st = ctx->streams[index];
    AVRational rate = UsableRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    if (UsableRate(rate)) {
        facts->fpsNum = rate.num;
        facts->fpsDen = rate.den;
    }
    // Without the stream probe a stream's duration can only come from the header or index;
    // after it, it may be an estimate from the bit rate or a few time stamps.
    const bool fromHeader =
        !probed || ctx->duration_estimation_method == AVFMT_DURATION_FROM_STREAM;
    if (fromHeader && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
        UsableRate(st->time_base)) {
        facts->durationNs = av_rescale_q(st->duration, st->time_base, kNs);
    } else if (AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        facts->durationNs = ParseDurationTag(tag->value);
    } else if (!(ctx->iformat->flags & AVFMT_NOFILE) &&
               (st->start_time != AV_NOPTS_VALUE || ctx->duration == AV_NOPTS_VALUE)) {
        // No index to read a length from: the stream's own time stamps say it. A container
        // that states its whole length in its header (Matroska's segment) is not read through
        // at the open: GStreamer answers that length; one written to a pipe states none.
        const int64_t measured = StreamDuration::Measure(ctx, index, kMeasureTimeoutMs);
        if (measured > 0) {
            facts->durationNs = measured;
            facts->durationMeasured = true;
        }
    }
    if (std::strcmp(ctx->iformat->name, "avi") == 0)
        facts->displayOrder = AviDisplayOrder(ctx, file.fd, index);
    if (size_t(index) < indexAtOpen.size() && indexAtOpen[index] > 0)
        facts->keyframes = IndexedKeyframes(st, rate);
    const AVCodecParameters* par = st->codecpar;
    if (par->width > 0 && par->height > 0) {
        facts->width = par->width;
        facts->height = par->height;
        // Headers often leave the pixel format to the decoder.
        AVPixelFormat format = static_cast<AVPixelFormat>(par->format);
        if (format == AV_PIX_FMT_NONE) {
            const bool deep = par->codec_id == AV_CODEC_ID_PRORES || par->bits_per_raw_sample > 8;
            format = deep ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV420P;
        }
        const int bytes = av_image_get_buffer_size(format, par->width, par->height, 1);
        if (bytes > 0) facts->pictureBytes = static_cast<uint64_t>(bytes);
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    facts->intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    facts->slicedPictures =
        par->codec_id == AV_CODEC_ID_PRORES || par->codec_id == AV_CODEC_ID_DNXHD;
    Close(&ctx);
    return true;
}
