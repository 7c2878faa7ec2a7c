#include "playback/gst/GstVideoPipeline.h"

#include "playback/FrameNumbering.h"
#include "playback/gst/MediaDetector.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace {

// decodebin's autoplug-select answers (its enum is not in an installed header).
constexpr int kAutoplugSelectTry = 0;
constexpr int kAutoplugSelectSkip = 2;

// Longest wait for an error message whose flag is already up.
constexpr GstClockTime kErrorMessageWaitNs = 200 * GST_MSECOND;

// One slice of a bounded wait for a state change.
constexpr GstClockTime kStateSliceNs = 20 * GST_MSECOND;

// Caps that decodebin must expose as they are instead of plugging something for them: streams
// the engine does not decode (audio, subtitles) and descriptions that would make decodebin
// fetch other locations (playlists, adaptive manifests, session descriptions).
constexpr const char* kStopCapsPrefixes[] = {
    "audio/",
    "text/",
    "subpicture/",
    "subtitle/",
    "closedcaption/",
    "application/x-ssa",
    "application/x-ass",
    "application/x-subtitle",
    "application/x-hls",
    "application/dash+xml",
    "application/vnd.ms-sstr+xml",
    "application/sdp",
    "application/x-rtsp",
    "application/xspf+xml",
    "application/x-ms-asx",
    "application/x-mpegurl",
    "application/vnd.apple.mpegurl",
};

// How the converters' capsfilters are set: a decoder's picture format passed unconverted (its
// GstVideoFormat), or the converters' output for other YUV pictures or for RGB ones.
constexpr int kConvertYuv = -1, kConvertRgb = -2;

// 8-bit formats: pictures with deeper samples are narrowed to one of these first (a cheap step),
// so the conversion to the delivered format takes the converter's 8-bit paths; 8-bit pictures
// pass through unchanged.
constexpr const char* kEightBitCaps =
    "video/"
    "x-raw,format=(string){I420,YV12,NV12,NV21,NV16,NV24,Y41B,Y42B,Y444,UYVY,YUY2,YVYU,AYUV,A420,"
    "GRAY8,"
    "BGRA,BGRx,RGBA,RGBx,ARGB,xRGB,ABGR,xBGR,RGB,BGR}";

// Element classes decodebin may never plug for a local file.
constexpr const char* kRefusedKlassWords[] = {"Source", "Sink", "Network", "Adaptive", "Playlist"};

std::atomic<GstVideoPipeline::BufferHook> gBufferHook{nullptr};
std::atomic<bool> gPassPictures{true};
std::atomic<GstVideoPipeline::OpenHook> gOpenHook{nullptr};

GstPadProbeReturn OnVideoBuffer(GstPad*, GstPadProbeInfo*, gpointer hook) {
    reinterpret_cast<GstVideoPipeline::BufferHook>(hook)();
    return GST_PAD_PROBE_OK;
}

bool StartsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// What the callbacks reach. It is shared between the owner and the pipeline's callbacks, so a
// pipeline that is left to finish its teardown alone never points at freed memory.
struct PipelineShared {
    std::mutex listenerMutex;
    GstVideoPipeline::Listener* listener = nullptr;  // guarded by listenerMutex

    std::atomic<bool> endOfStream{false};
    std::atomic<bool> error{false};
    std::atomic<bool> haveVideo{false};
    std::atomic<bool> noMorePads{false};

    mutable std::mutex infoMutex;  // guards the two fields below
    std::vector<std::string> factoryNames;
    std::string unhandledCaps;  // caps decodebin found no element for

    // AVI with B-frames: display position of each video chunk (by decode position) and the
    // frame rate to stamp them with; set before the pipeline starts, read-only afterwards.
    std::vector<uint32_t> displayOrder;
    int fpsNum = 0;
    int fpsDen = 1;

    // Frame threads for the decoder decodebin plugs (0: its own choice); set before the
    // pipeline starts. The count it was given, once it was.
    int decoderThreads = 0;
    std::atomic<int> decoderThreadsSet{0};
    // Slice threads for a format that cuts every picture into slices (0: frame threads); the
    // decoder got them when it has the setting.
    int sliceThreads = 0;
    std::atomic<bool> slicesSet{false};

    GstElement* videoIn =
        nullptr;  // weak: where the video pad links; valid while the pipeline lives
    GstElement* pipeline = nullptr;  // weak

    // The delivered format the capsfilters ask for (set before the pipeline starts), and the
    // decoder's picture format they let through unconverted, or kConvertYuv / kConvertRgb;
    // changed on the streaming thread as picture formats arrive.
    bool acceptUyvy = false;
    bool passPictures = true;
    GstElement* narrowFilter = nullptr;  // weak
    GstElement* filter = nullptr;        // weak
    std::atomic<int> passedFormat{kConvertYuv};

    void Wake() {
        std::lock_guard<std::mutex> hold(listenerMutex);
        if (listener) listener->OnWake();
    }
};

using SharedRef = std::shared_ptr<PipelineShared>;

static gpointer NewRef(const SharedRef& shared) { return new SharedRef(shared); }
static void DeleteRef(gpointer data) { delete static_cast<SharedRef*>(data); }
static void DeleteRefClosure(gpointer data, GClosure*) { delete static_cast<SharedRef*>(data); }
static PipelineShared* Get(gpointer data) { return static_cast<SharedRef*>(data)->get(); }

struct GstVideoPipeline::Impl {
    GstElement* pipeline = nullptr;
    GstElement* appsink = nullptr;
    GstBus* bus = nullptr;
    SharedRef shared;
    // The other elements, weak: the pipeline owns them once they are added.
    GstElement* src = nullptr;
    GstElement* decodebin = nullptr;
    GstElement* queue = nullptr;
    GstElement* narrow = nullptr;
    GstElement* narrowFilter = nullptr;
    GstElement* convert = nullptr;
    GstElement* filter = nullptr;
};

namespace {

// The listener's own conversion of a picture format, or None when the converters do it: other
// formats, interlaced pictures, matrices and ranges it does not know.
PictureConvert::Source FusedSource(const GstVideoInfo& info) {
    if (GST_VIDEO_INFO_INTERLACE_MODE(&info) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE)
        return PictureConvert::Source::None;
    const GstVideoColorimetry& c = info.colorimetry;
    if (c.matrix != GST_VIDEO_COLOR_MATRIX_BT601 && c.matrix != GST_VIDEO_COLOR_MATRIX_BT709 &&
        c.matrix != GST_VIDEO_COLOR_MATRIX_BT2020) {
        return PictureConvert::Source::None;
    }
    if (c.range != GST_VIDEO_COLOR_RANGE_0_255 && c.range != GST_VIDEO_COLOR_RANGE_16_235) {
        return PictureConvert::Source::None;
    }
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
        case GST_VIDEO_FORMAT_I422_10LE:
            return PictureConvert::Source::I422_10;
        case GST_VIDEO_FORMAT_Y42B:
            return PictureConvert::Source::I422;
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12:
            return PictureConvert::Source::I420;
        case GST_VIDEO_FORMAT_NV12:
            return PictureConvert::Source::NV12;
        default:
            return PictureConvert::Source::None;
    }
}

// A mapped picture as the converter reads it: planes in Y, U, V order (YV12's two chroma planes
// swap places), at the buffer's own offsets and strides when it has a video meta.
PictureConvert::Picture DescribePicture(const GstVideoInfo& info, GstBuffer* buffer,
                                        const GstMapInfo& map) {
    PictureConvert::Picture p;
    p.format = FusedSource(info);
    p.width = GST_VIDEO_INFO_WIDTH(&info);
    p.height = GST_VIDEO_INFO_HEIGHT(&info);
    p.data = map.data;
    p.size = map.size;
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    const int planes = p.format == PictureConvert::Source::NV12 ? 2 : 3;
    for (int comp = 0; comp < planes; ++comp) {
        const guint plane = GST_VIDEO_FORMAT_INFO_PLANE(info.finfo, comp);
        if (meta && plane < meta->n_planes) {
            p.offset[comp] = meta->offset[plane];
            p.stride[comp] = meta->stride[plane];
        } else {
            p.offset[comp] = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
            p.stride[comp] = GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
        }
    }
    p.matrix =
        info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT601    ? PictureConvert::Matrix::BT601
        : info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT2020 ? PictureConvert::Matrix::BT2020
                                                                   : PictureConvert::Matrix::BT709;
    p.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    return p;
}

GstVideoPipeline::PixelFormat DeliveredFormat(const GstVideoInfo& info, bool acceptUyvy) {
    if (FusedSource(info) != PictureConvert::Source::None) {
        return acceptUyvy ? GstVideoPipeline::PixelFormat::UYVY
                          : GstVideoPipeline::PixelFormat::BGRA;
    }
    return GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_UYVY
               ? GstVideoPipeline::PixelFormat::UYVY
               : GstVideoPipeline::PixelFormat::BGRA;
}

// The capsfilters for a route: a picture format passed unconverted, or pictures the converters
// narrow and convert, RGB ones to B G R A (their chroma kept), other ones to packed 4:2:2 in
// BT.601 limited range where it is taken, what its textures' conversion takes (the converters'
// own choice between the two would keep the picture's matrix). A passed format is set only when
// it changes.
void PassPictureFormat(PipelineShared* shared, int route) {
    if (shared->passedFormat.exchange(route) == route && route >= 0) return;
    GstCaps* narrowCaps = nullptr;
    GstCaps* caps = nullptr;
    if (route >= 0) {
        narrowCaps =
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                gst_video_format_to_string(GstVideoFormat(route)), nullptr);
        caps = gst_caps_ref(narrowCaps);
    } else {
        narrowCaps = gst_caps_from_string(kEightBitCaps);
        caps =
            gst_caps_from_string(shared->acceptUyvy && route == kConvertYuv
                                     ? "video/x-raw,format=(string)UYVY,colorimetry=(string)bt601"
                                     : "video/x-raw,format=(string)BGRA");
    }
    g_object_set(shared->narrowFilter, "caps", narrowCaps, nullptr);
    g_object_set(shared->filter, "caps", caps, nullptr);
    gst_caps_unref(narrowCaps);
    gst_caps_unref(caps);
}

// Each picture format as it reaches the converters, before they negotiate for it.
GstPadProbeReturn OnPictureCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo vinfo;
    PipelineShared* shared = Get(data);
    const bool known = caps && gst_video_info_from_caps(&vinfo, caps);
    int route = kConvertYuv;
    if (known && shared->passPictures && FusedSource(vinfo) != PictureConvert::Source::None)
        route = int(GST_VIDEO_INFO_FORMAT(&vinfo));
    else if (known && GST_VIDEO_INFO_IS_RGB(&vinfo))
        route = kConvertRgb;
    if (shared->passedFormat.load() != route) PassPictureFormat(shared, route);
    return GST_PAD_PROBE_OK;
}

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
    PipelineShared* shared = Get(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    GstVideoInfo info;
    // A picture the decoder flags as decoded without its references (an open GOP's leading
    // pictures after a seek to the keyframe after them) is not a frame: the seek that follows
    // fetches it from the keyframe before.
    const bool corrupted = buffer && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    if (buffer && caps && segment && !corrupted && GST_BUFFER_PTS_IS_VALID(buffer) &&
        gst_video_info_from_caps(&info, caps)) {
        guint64 streamTime = 0;
        int sign = gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer),
                                                   &streamTime);
        GstMapInfo map;
        if (sign != 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            GstVideoPipeline::Frame frame;
            frame.streamTimeNs =
                sign > 0 ? static_cast<int64_t>(streamTime) : -static_cast<int64_t>(streamTime);
            frame.ptsNs = static_cast<int64_t>(GST_BUFFER_PTS(buffer));
            frame.data = map.data;
            frame.size = map.size;
            frame.width = GST_VIDEO_INFO_WIDTH(&info);
            frame.height = GST_VIDEO_INFO_HEIGHT(&info);
            frame.format = DeliveredFormat(info, shared->acceptUyvy);
            if (FusedSource(info) != PictureConvert::Source::None)
                frame.picture = DescribePicture(info, buffer, map);
            // The buffer's own layout wins over the one the caps imply.
            if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
                frame.stride = meta->stride[0];
                frame.offset = meta->offset[0];
            } else {
                frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
                frame.offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
            }
            {
                std::lock_guard<std::mutex> hold(shared->listenerMutex);
                if (shared->listener) shared->listener->OnFrame(frame);
            }
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn OnNewPreroll(GstAppSink*, gpointer) { return GST_FLOW_OK; }

// The sink reads each buffer's video meta (any stride and plane offset). Said to the decoder, it
// lets the decoder render into buffers of its own padded layout; without it a decoder whose
// pictures reach the sink unconverted copies every picture on its own thread.
GstPadProbeReturn OnSinkAllocation(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_PAD_PROBE_HANDLED;
}

// A flushing seek's flush-stop reaches the sink after the run before it has stopped: an end of
// stream that run delivered while the seek went out (its flag set after the seek cleared it,
// on a loaded machine) ends here, so it is never taken for the new run's end.
GstPadProbeReturn OnSinkFlushStop(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) Get(data)->endOfStream.store(false);
    return GST_PAD_PROBE_OK;
}

void OnEos(GstAppSink*, gpointer data) {
    PipelineShared* shared = Get(data);
    shared->endOfStream.store(true);
    std::lock_guard<std::mutex> hold(shared->listenerMutex);
    if (shared->listener) shared->listener->OnEndOfStream();
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Only errors stay on the bus (PollError takes them); nobody reads the rest, which would
    // otherwise pile up for the pipeline's whole life.
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
        gst_message_unref(message);  // a dropped message is the handler's to release
        return GST_BUS_DROP;
    }
    PipelineShared* shared = Get(data);
    shared->error.store(true);
    shared->Wake();
    return GST_BUS_PASS;
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    PipelineShared* shared = Get(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool rawVideo = false;
    if (caps && gst_caps_get_size(caps) > 0) {
        rawVideo = std::strcmp(gst_structure_get_name(gst_caps_get_structure(caps, 0)),
                               "video/x-raw") == 0;
    }
    if (caps) gst_caps_unref(caps);

    if (rawVideo && !shared->haveVideo.load()) {
        GstPad* sinkPad = gst_element_get_static_pad(shared->videoIn, "sink");
        bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
        gst_object_unref(sinkPad);
        if (linked) {
            shared->haveVideo.store(true);
            return;
        }
    }
    // Anything else ends in a fakesink that neither waits for a clock nor holds up preroll.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add(GST_BIN(shared->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

void OnNoMorePads(GstElement*, gpointer data) {
    PipelineShared* shared = Get(data);
    shared->noMorePads.store(true);
    shared->Wake();
}

void OnUnknownType(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
    PipelineShared* shared = Get(data);
    gchar* text = gst_caps_to_string(caps);
    {
        std::lock_guard<std::mutex> hold(shared->infoMutex);
        if (shared->unhandledCaps.empty() && text) {
            shared->unhandledCaps = text;
            size_t comma = shared->unhandledCaps.find(',');
            if (comma != std::string::npos) shared->unhandledCaps.resize(comma);
        }
    }
    g_free(text);
}

gboolean OnAutoplugContinue(GstElement*, GstPad*, GstCaps* caps, gpointer) {
    if (!caps || gst_caps_get_size(caps) == 0) return TRUE;
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    for (const char* prefix : kStopCapsPrefixes) {
        if (StartsWith(name, prefix)) return FALSE;
    }
    return TRUE;
}

int OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (!klass) return kAutoplugSelectTry;
    for (const char* word : kRefusedKlassWords) {
        if (std::strstr(klass, word)) return kAutoplugSelectSkip;
    }
    return kAutoplugSelectTry;
}

template <typename Fn>
void Connect(GstElement* element, const char* signal, Fn fn, const SharedRef& shared) {
    g_signal_connect_data(element, signal, G_CALLBACK(fn), NewRef(shared), DeleteRefClosure,
                          GConnectFlags(0));
}

// AVI stamps each chunk with its decode position; the decoder then stamps B-frame streams
// from a keyframe's decode position after a seek, frames off. Each chunk gets the presentation
// time of its display position instead (avidemux gives the chunk's position as its offset).
GstPadProbeReturn StampDisplayTime(GstPad*, GstPadProbeInfo* info, gpointer data) {
    PipelineShared* shared = Get(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_OFFSET_IS_VALID(buffer) ||
        GST_BUFFER_OFFSET(buffer) >= shared->displayOrder.size()) {
        return GST_PAD_PROBE_OK;
    }
    const uint32_t shown = shared->displayOrder[GST_BUFFER_OFFSET(buffer)];
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(
        FrameNumbering::StartOffsetNs(int64_t(shown) + 1, shared->fpsNum, shared->fpsDen));
    // Without this the decoder takes the decode-order stamp for a B-frame's own time.
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void OnAviPadAdded(GstElement*, GstPad* pad, gpointer data) {
    gchar* name = gst_pad_get_name(pad);
    if (name && StartsWith(name, "video_")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StampDisplayTime,
                          NewRef(*static_cast<SharedRef*>(data)), DeleteRef);
    }
    g_free(name);
}

// A video decoder with a thread setting (the libav ones) gets the pipeline's count.
void LimitDecoderThreads(PipelineShared* shared, GstElement* element, GstElementFactory* factory) {
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (shared->decoderThreads <= 0 || !klass || !std::strstr(klass, "Decoder") ||
        !std::strstr(klass, "Video"))
        return;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    if (!spec || spec->value_type != G_TYPE_INT || !(spec->flags & G_PARAM_WRITABLE)) return;
    // Slice threads share one picture: every core for the memory of one thread.
    GParamSpec* kind = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type");
    if (shared->sliceThreads > 0 && kind && G_IS_PARAM_SPEC_FLAGS(kind) &&
        (kind->flags & G_PARAM_WRITABLE)) {
        gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
        g_object_set(element, "max-threads", shared->sliceThreads, nullptr);
        shared->slicesSet.store(true);
        shared->decoderThreadsSet.store(shared->sliceThreads);
        return;
    }
    g_object_set(element, "max-threads", shared->decoderThreads, nullptr);
    shared->decoderThreadsSet.store(shared->decoderThreads);
}

void OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    PipelineShared* shared = Get(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    LimitDecoderThreads(shared, element, factory);
    if (!shared->displayOrder.empty() &&
        std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avidemux") == 0) {
        Connect(element, "pad-added", OnAviPadAdded, *static_cast<SharedRef*>(data));
    }
    std::lock_guard<std::mutex> hold(shared->infoMutex);
    shared->factoryNames.emplace_back(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
}

// Bytes of one picture in the caps negotiated on an element's pad; 0 when none are.
// The quarter turns of the last image-orientation tag among a pad's sticky tag events.
int PadQuarterTurns(GstPad* pad) {
    int turns = 0;
    gst_pad_sticky_events_foreach(
        pad,
        [](GstPad*, GstEvent** event, gpointer data) -> gboolean {
            if (GST_EVENT_TYPE(*event) != GST_EVENT_TAG) return TRUE;
            GstTagList* tags = nullptr;
            gst_event_parse_tag(*event, &tags);
            gchar* orientation = nullptr;
            if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
                *static_cast<int*>(data) = GstVideoPipeline::QuarterTurnsOfOrientation(orientation);
                g_free(orientation);
            }
            return TRUE;
        },
        &turns);
    return turns;
}

uint64_t NegotiatedBytes(GstElement* element, const char* padName) {
    GstPad* pad = gst_element_get_static_pad(element, padName);
    uint64_t bytes = 0;
    if (GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr) {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps)) bytes = GST_VIDEO_INFO_SIZE(&info);
        gst_caps_unref(caps);
    }
    if (pad) gst_object_unref(pad);
    return bytes;
}

std::string UnhandledCaps(PipelineShared& shared) {
    std::lock_guard<std::mutex> hold(shared.infoMutex);
    return shared.unhandledCaps;
}

std::string TakeBusError(GstBus* bus) {
    // The sync handler raises the error flag before the message is queued: a caller that saw
    // the flag waits a moment for the message, so the reason is not lost.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, kErrorMessageWaitNs, GST_MESSAGE_ERROR);
    if (!message) return {};
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    g_free(debug);
    gst_message_unref(message);
    return text;
}

// Sets the pipeline to NULL and drops it on a helper thread, waiting a bounded time; a pipeline
// stuck in an element is left to finish on that thread instead of hanging the caller.
void TearDown(GstElement* pipeline, GstBus* bus) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([pipeline, bus, done = std::move(done)]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (bus) {
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
        }
        gst_object_unref(pipeline);
        done.set_value();
    });
    if (finished.wait_for(std::chrono::milliseconds(GstVideoPipeline::kTeardownWaitMs)) ==
        std::future_status::ready) {
        worker.join();
    } else {
        std::printf("GStreamer pipeline did not stop in time; it is left to finish alone\n");
        worker.detach();
    }
}

// ---- The steps of Open ---------------------------------------------------------------------

// Decoder threads within the memory limit (every core when it is not known), slice threads for
// a format that cuts pictures into slices, and AVI's display order: all set before any frame
// flows. facts is null when the container could not be read.
void PlanDecoding(PipelineShared* shared, MediaDetector::VideoFacts* facts,
                  const GstVideoPipeline::MemoryLimit& memoryLimit, int cores) {
    const bool intraOnly = facts && facts->intraOnly;
    const uint64_t limit =
        memoryLimit ? memoryLimit(facts ? facts->width : 0, facts ? facts->height : 0) : 0;
    shared->decoderThreads = GstVideoPipeline::DecoderThreadsFor(facts ? facts->pictureBytes : 0,
                                                                 intraOnly, limit, cores);
    if (facts && facts->slicedPictures) shared->sliceThreads = cores;
    if (facts && facts->fpsNum > 0) {
        shared->displayOrder = std::move(facts->displayOrder);
        shared->fpsNum = facts->fpsNum;
        shared->fpsDen = facts->fpsDen;
    }
}

// The pipeline and its elements, not yet added to it; null (and nothing left) when GStreamer
// lacks one of them.
std::unique_ptr<GstVideoPipeline::Impl> MakeElements(const SharedRef& shared) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* narrow = gst_element_factory_make("videoconvert", nullptr);
    GstElement* narrowFilter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !src || !decodebin || !queue || !narrow || !narrowFilter || !convert ||
        !filter || !sink) {
        for (GstElement* e :
             {pipeline, src, decodebin, queue, narrow, narrowFilter, convert, filter, sink}) {
            if (e) gst_object_unref(gst_object_ref_sink(e));
        }
        return nullptr;
    }
    auto impl = std::make_unique<GstVideoPipeline::Impl>();
    impl->shared = shared;
    impl->pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    impl->src = src;
    impl->decodebin = decodebin;
    impl->queue = queue;
    impl->narrow = narrow;
    impl->narrowFilter = narrowFilter;
    impl->convert = convert;
    impl->filter = filter;
    impl->appsink = sink;
    shared->pipeline = impl->pipeline;
    shared->videoIn = queue;
    return impl;
}

// Adds the elements to the pipeline, sets them up, connects every callback and links
//   filesrc ! decodebin   and   queue ! narrow ! narrowFilter ! convert ! filter ! appsink
// (decodebin's video pad links to the queue once it appears); false when they do not link.
bool SetUpAndLink(GstVideoPipeline::Impl& impl, const std::string& path, bool acceptUyvy,
                  int cores) {
    PipelineShared* shared = impl.shared.get();
    GstElement* pipeline = impl.pipeline;
    GstElement* sink = impl.appsink;
    // Frames as fast as they decode: no clock at all.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
    Connect(pipeline, "deep-element-added", OnDeepElementAdded, impl.shared);
    gst_bin_add_many(GST_BIN(pipeline), impl.src, impl.decodebin, impl.queue, impl.narrow,
                     impl.narrowFilter, impl.convert, impl.filter, sink, nullptr);

    g_object_set(impl.src, "location", path.c_str(), nullptr);
    shared->acceptUyvy = acceptUyvy;
    shared->passPictures = gPassPictures.load();
    shared->narrowFilter = impl.narrowFilter;
    shared->filter = impl.filter;
    PassPictureFormat(shared, kConvertYuv);
    {
        GstPad* narrowIn = gst_element_get_static_pad(impl.narrow, "sink");
        gst_pad_add_probe(narrowIn, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnPictureCaps,
                          NewRef(impl.shared), DeleteRef);
        gst_object_unref(narrowIn);
    }
    // The converter works on its own thread, so the decoder is fed meanwhile.
    g_object_set(impl.queue, "max-size-buffers",
                 static_cast<guint>(GstVideoPipeline::kQueuedPictures), "max-size-bytes", 0u,
                 "max-size-time", guint64{0}, nullptr);
    g_object_set(impl.narrow, "n-threads", static_cast<guint>(cores), nullptr);
    g_object_set(impl.convert, "n-threads", static_cast<guint>(cores), nullptr);
    g_object_set(sink, "sync", FALSE, "enable-last-sample", FALSE, "emit-signals", FALSE,
                 "max-buffers", static_cast<guint>(GstVideoPipeline::kSinkBuffers), nullptr);
    GstAppSinkCallbacks callbacks = {};
    callbacks.eos = OnEos;
    callbacks.new_preroll = OnNewPreroll;
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, NewRef(impl.shared), DeleteRef);
    {
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, OnSinkAllocation, nullptr,
                          nullptr);
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, OnSinkFlushStop,
                          NewRef(impl.shared), DeleteRef);
        gst_object_unref(sinkPad);
    }

    Connect(impl.decodebin, "pad-added", OnPadAdded, impl.shared);
    Connect(impl.decodebin, "no-more-pads", OnNoMorePads, impl.shared);
    Connect(impl.decodebin, "unknown-type", OnUnknownType, impl.shared);
    Connect(impl.decodebin, "autoplug-continue", OnAutoplugContinue, impl.shared);
    Connect(impl.decodebin, "autoplug-select", OnAutoplugSelect, impl.shared);

    if (!gst_element_link(impl.src, impl.decodebin) ||
        !gst_element_link_many(impl.queue, impl.narrow, impl.narrowFilter, impl.convert,
                               impl.filter, sink, nullptr)) {
        return false;
    }
    if (GstVideoPipeline::BufferHook hook = gBufferHook.load()) {
        GstPad* pad = gst_element_get_static_pad(impl.convert, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnVideoBuffer,
                          reinterpret_cast<gpointer>(hook), nullptr);
        gst_object_unref(pad);
    }
    impl.bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(impl.bus, OnBusMessage, NewRef(impl.shared), DeleteRef);
    return true;
}

// Asks for PAUSED and waits at most timeoutMs for the video pad to link and the pipeline to
// preroll (the formats are negotiated by then); empty when it did, else the reason.
std::string StartAndWaitForVideo(GstVideoPipeline::Impl& impl, int timeoutMs) {
    PipelineShared* shared = impl.shared.get();
    if (gst_element_set_state(impl.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        std::string why = TakeBusError(impl.bus);
        return why.empty() ? "the pipeline cannot start" : why;
    }
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        GstStateChangeReturn r =
            gst_element_get_state(impl.pipeline, nullptr, nullptr, kStateSliceNs);
        if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) {
            if (shared->haveVideo.load()) return {};
        }
        if (r == GST_STATE_CHANGE_FAILURE || shared->error.load()) {
            std::string why = TakeBusError(impl.bus);
            std::string missing = UnhandledCaps(*shared);
            if (!missing.empty()) why = "no decoder for " + missing;
            return why.empty() ? "the pipeline failed" : why;
        }
        if (shared->noMorePads.load() && !shared->haveVideo.load()) {
            std::string missing = UnhandledCaps(*shared);
            return missing.empty() ? "no video stream" : "no decoder for " + missing;
        }
        auto waited = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() >= timeoutMs) {
            return shared->haveVideo.load() ? "the video does not preroll"
                                            : "no video stream found in time";
        }
    }
}

// The format the appsink negotiated (into *negotiated) and what follows from it and from the
// elements' settings: size, delivered format, stride, frame rate, converter and decoder
// threads, the appsink's queue; false when the caps cannot be read.
bool ReadNegotiatedFormat(GstVideoPipeline::Impl& impl, bool acceptUyvy, GstVideoInfo* negotiated,
                          GstVideoPipeline::Info* info) {
    GstPad* pad = gst_element_get_static_pad(impl.appsink, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    const bool ok = caps && gst_video_info_from_caps(negotiated, caps);
    if (caps) gst_caps_unref(caps);
    if (!ok) return false;
    info->width = GST_VIDEO_INFO_WIDTH(negotiated);
    info->height = GST_VIDEO_INFO_HEIGHT(negotiated);
    // How the picture is shown: its pixel aspect and the stream's orientation tag.
    info->parNum = GST_VIDEO_INFO_PAR_N(negotiated);
    info->parDen = GST_VIDEO_INFO_PAR_D(negotiated);
    GstPad* sinkPad = gst_element_get_static_pad(impl.appsink, "sink");
    info->quarterTurns = PadQuarterTurns(sinkPad);
    gst_object_unref(sinkPad);
    info->format = DeliveredFormat(*negotiated, acceptUyvy);
    info->fused = FusedSource(*negotiated) != PictureConvert::Source::None;
    guint convertThreads = 1;
    g_object_get(impl.convert, "n-threads", &convertThreads, nullptr);
    if (info->fused) {
        // The listener's frames are packed rows of the delivered format.
        info->stride = static_cast<int>(PictureConvert::RowBytes(
            info->format == GstVideoPipeline::PixelFormat::UYVY ? PictureConvert::Target::UYVY
                                                                : PictureConvert::Target::BGRA,
            info->width));
        convertThreads = 1;  // the listener's streaming thread
    } else {
        info->stride = GST_VIDEO_INFO_PLANE_STRIDE(negotiated, 0);
    }
    info->convertThreads = static_cast<int>(convertThreads);
    guint sinkBuffers = 0;
    g_object_get(impl.appsink, "max-buffers", &sinkBuffers, nullptr);
    info->sinkBuffers = static_cast<int>(sinkBuffers);
    info->decoderThreads = impl.shared->decoderThreadsSet.load();
    info->fpsNum = GST_VIDEO_INFO_FPS_N(negotiated);
    info->fpsDen = GST_VIDEO_INFO_FPS_D(negotiated) > 0 ? GST_VIDEO_INFO_FPS_D(negotiated) : 1;
    return true;
}

// What the pipeline holds besides the frame cache (info->heldBytes): the decoder's pictures
// for its threads, the queued pictures and the converted frames in flight, from the formats
// negotiated on each element (factsPictureBytes when the decoder's is not known).
void AddUpHeldBytes(GstVideoPipeline::Impl& impl, const GstVideoInfo& negotiated,
                    uint64_t factsPictureBytes, bool intraOnly, int cores,
                    GstVideoPipeline::Info* info) {
    // The decoder's pictures in the format it negotiated, and the narrowed ones when they were.
    uint64_t pictureBytes = factsPictureBytes;
    if (uint64_t bytes = NegotiatedBytes(impl.queue, "sink")) pictureBytes = bytes;
    uint64_t narrowedBytes = 0;
    GstPad* narrowIn = gst_element_get_static_pad(impl.narrow, "sink");
    GstPad* narrowOut = gst_element_get_static_pad(impl.narrow, "src");
    GstCaps* inCaps = gst_pad_get_current_caps(narrowIn);
    GstCaps* outCaps = gst_pad_get_current_caps(narrowOut);
    info->narrowed = inCaps && outCaps && !gst_caps_is_equal(inCaps, outCaps);
    if (info->narrowed) narrowedBytes = NegotiatedBytes(impl.narrow, "src");
    for (GstCaps* c : {inCaps, outCaps}) {
        if (c) gst_caps_unref(c);
    }
    gst_object_unref(narrowIn);
    gst_object_unref(narrowOut);
    guint queued = 0;
    g_object_get(impl.queue, "max-size-buffers", &queued, nullptr);
    info->queuedPictures = static_cast<int>(queued);
    info->sliceThreads = impl.shared->slicesSet.load();
    const uint64_t decoderBytes =
        info->sliceThreads
            ? GstVideoPipeline::DecoderHeldBytes(pictureBytes, 1, true)
            : GstVideoPipeline::DecoderHeldBytes(
                  pictureBytes, info->decoderThreads > 0 ? info->decoderThreads : cores, intraOnly);
    // Pictures passed unconverted stand in the converted frames' place (the appsink's caps are
    // theirs), and nothing is narrowed.
    info->heldBytes = decoderBytes + uint64_t{queued} * pictureBytes +
                      static_cast<uint64_t>(GstVideoPipeline::kConvertedFramesHeld) *
                          (narrowedBytes + GST_VIDEO_INFO_SIZE(&negotiated));
}

// The first frame's own times (every frame is numbered from its presentation time) and the
// video branch's duration from it.
void ReadFirstFrameAndDuration(GstElement* sink, GstVideoPipeline::Info* info) {
    if (GstSample* first = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 0)) {
        GstBuffer* buffer = gst_sample_get_buffer(first);
        const GstSegment* segment = gst_sample_get_segment(first);
        if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
            info->firstPtsNs = static_cast<int64_t>(GST_BUFFER_PTS(buffer));
            guint64 streamTime = 0;
            const int sign =
                segment ? gst_segment_to_stream_time_full(segment, GST_FORMAT_TIME,
                                                          GST_BUFFER_PTS(buffer), &streamTime)
                        : 0;
            info->firstStreamTimeNs =
                sign < 0 ? -static_cast<int64_t>(streamTime) : static_cast<int64_t>(streamTime);
        }
        gst_sample_unref(first);
    }
    // The video branch's own duration: the pipeline's is that of its longest stream, in stream
    // time, so the part before the first frame does not count.
    gint64 duration = -1;
    if (gst_element_query_duration(sink, GST_FORMAT_TIME, &duration) &&
        duration > info->firstStreamTimeNs) {
        info->durationNs = duration - info->firstStreamTimeNs;
    }
}

// Demuxers answer the duration query with the longest stream's duration (audio may run longer)
// or an estimate (MPEG-TS and -PS, FLV), or not at all, and some streams carry no frame rate:
// the container's facts about the video stream fill in. A length measured from the stream's
// own time stamps wins over any estimate. The keyframes come from the container alone.
void FillInFromContainer(MediaDetector::VideoFacts* facts, GstVideoPipeline::Info* info) {
    info->keyframes = std::move(facts->keyframes);
    if (facts->durationNs > 0 &&
        (facts->durationMeasured || info->durationNs < 0 || facts->durationNs < info->durationNs)) {
        info->durationNs = facts->durationNs;
        info->durationMeasured = facts->durationMeasured;
    }
    if (info->fpsNum <= 0 && facts->fpsNum > 0) {
        info->fpsNum = facts->fpsNum;
        info->fpsDen = facts->fpsDen;
        info->rateFromContainer = true;
    }
}

}  // namespace

bool GstVideoPipeline::InitGStreamer() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok) {
            std::printf("GStreamer could not start: %s\n",
                        err && err->message ? err->message : "unknown error");
        }
        if (err) g_error_free(err);
    });
    return ok;
}

GstVideoPipeline::GstVideoPipeline() = default;

uint64_t GstVideoPipeline::DecoderHeldBytes(uint64_t pictureBytes, int threads, bool intraOnly) {
    const int perThread = intraOnly ? kIntraDecoderPicturesPerThread : kDecoderPicturesPerThread;
    return pictureBytes *
           static_cast<uint64_t>(kDecoderPicturesBase + perThread * std::max(threads, 1));
}

int GstVideoPipeline::DecoderThreadsFor(uint64_t pictureBytes, bool intraOnly, uint64_t limit,
                                        int cores) {
    cores = std::max(cores, 1);
    if (pictureBytes == 0 || limit == 0) return cores;
    int threads = 1;
    while (threads < cores && DecoderHeldBytes(pictureBytes, threads + 1, intraOnly) <= limit)
        ++threads;
    return threads;
}

int GstVideoPipeline::QuarterTurnsOfOrientation(const char* orientation) {
    if (orientation == nullptr) return 0;
    const std::string value = orientation;
    if (value == "rotate-90") return 1;
    if (value == "rotate-180") return 2;
    if (value == "rotate-270") return 3;
    return 0;
}

GstVideoPipeline::~GstVideoPipeline() { Close(); }

bool GstVideoPipeline::IsOpen() const { return impl_ != nullptr; }

bool GstVideoPipeline::Open(const std::string& path, bool acceptUyvy, Listener* listener,
                            int timeoutMs, std::string* error) {
    Close();
    info_ = Info();
    closedFactoryNames_.clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        Close();
        return false;
    };
    // A host path opens only an existing regular file, as a file, and once: non-blocking, so a
    // FIFO in its place cannot hold this thread, and checked on that descriptor.
    if (!path.empty()) file_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (file_ < 0 || fstat(file_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("no such file");
    if (OpenHook hook = gOpenHook.load()) hook(path);
    // Readers open the descriptor's own file, never the path again.
    const std::string opened = MediaDetector::DescriptorPath(file_);
    if (!InitGStreamer()) return fail("GStreamer is not available");
    // The container's facts, before any frame flows (AVI's display order is needed by then).
    MediaDetector::VideoFacts facts;
    const bool haveFacts = MediaDetector::Probe(opened, true, &facts);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const bool intraOnly = haveFacts && facts.intraOnly;

    auto shared = std::make_shared<PipelineShared>();
    shared->listener = listener;
    PlanDecoding(shared.get(), haveFacts ? &facts : nullptr, memoryLimit_, cores);
    impl_ = MakeElements(shared);
    if (!impl_) return fail("a GStreamer element is missing");
    if (!SetUpAndLink(*impl_, opened, acceptUyvy, cores))
        return fail("the pipeline cannot be linked");
    std::string why = StartAndWaitForVideo(*impl_, timeoutMs);
    if (!why.empty()) return fail(why);

    GstVideoInfo negotiated;
    if (!ReadNegotiatedFormat(*impl_, acceptUyvy, &negotiated, &info_))
        return fail("the video caps cannot be read");
    AddUpHeldBytes(*impl_, negotiated, haveFacts ? facts.pictureBytes : 0, intraOnly, cores,
                   &info_);
    ReadFirstFrameAndDuration(impl_->appsink, &info_);
    if (haveFacts) FillInFromContainer(&facts, &info_);
    if (info_.width <= 0 || info_.height <= 0) return fail("the video has no size");
    return true;
}

void GstVideoPipeline::SetBufferHookForTest(BufferHook hook) { gBufferHook.store(hook); }

void GstVideoPipeline::SetPassPicturesForTest(bool pass) { gPassPictures.store(pass); }

void GstVideoPipeline::SetOpenHookForTest(OpenHook hook) { gOpenHook.store(hook); }

void GstVideoPipeline::DetachListener() {
    if (!impl_) return;
    std::lock_guard<std::mutex> hold(impl_->shared->listenerMutex);
    impl_->shared->listener = nullptr;
}

void GstVideoPipeline::Close() {
    if (impl_) {
        DetachListener();
        closedFactoryNames_ = GetElementFactoryNames();
        TearDown(impl_->pipeline, impl_->bus);
        impl_.reset();
    }
    // After the pipeline: its source holds its own descriptor of the file until then.
    if (file_ >= 0) close(file_);
    file_ = -1;
}

bool GstVideoPipeline::SeekAccurate(int64_t positionNs, int timeoutMs) {
    return SendSeekAccurate(positionNs) && WaitSettled(timeoutMs) == Settle::Done;
}

bool GstVideoPipeline::SendSeekAccurate(int64_t positionNs) {
    if (!impl_) return false;
    if (positionNs < 0) positionNs = 0;
    impl_->shared->endOfStream.store(false);
    return gst_element_seek(impl_->pipeline, 1.0, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, positionNs, GST_SEEK_TYPE_NONE, -1);
}

GstVideoPipeline::Settle GstVideoPipeline::WaitSettled(int timeoutMs) {
    if (!impl_) return Settle::Failed;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        GstStateChangeReturn r =
            gst_element_get_state(impl_->pipeline, nullptr, nullptr, kStateSliceNs);
        if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return Settle::Done;
        if (r == GST_STATE_CHANGE_FAILURE || impl_->shared->error.load()) return Settle::Failed;
        auto waited = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() >= timeoutMs)
            return Settle::Pending;
    }
}

bool GstVideoPipeline::Play() {
    return impl_ &&
           gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool GstVideoPipeline::Pause() {
    return impl_ &&
           gst_element_set_state(impl_->pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

bool GstVideoPipeline::PollError(std::string* message) {
    if (!impl_ || !impl_->shared->error.exchange(false)) return false;
    std::string text = TakeBusError(impl_->bus);
    // Several errors at once: the flag stays up for the next call.
    if (GstMessage* more = gst_bus_peek(impl_->bus)) {
        impl_->shared->error.store(true);
        gst_message_unref(more);
    }
    if (message) *message = text.empty() ? "pipeline error" : text;
    return true;
}

bool GstVideoPipeline::AtEndOfStream() const { return impl_ && impl_->shared->endOfStream.load(); }

std::vector<std::string> GstVideoPipeline::GetElementFactoryNames() const {
    if (!impl_) return closedFactoryNames_;
    std::lock_guard<std::mutex> hold(impl_->shared->infoMutex);
    return impl_->shared->factoryNames;
}
