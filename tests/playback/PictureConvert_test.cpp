#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "playback/PictureConvert.h"
#include "playback/gst/GstVideoPipeline.h"

namespace {

using PictureConvert::Matrix;
using PictureConvert::Source;
using PictureConvert::Target;

constexpr uint8_t kCanary = 0xa5;
// Bytes past each converted row and rows past the last one that must stay untouched.
constexpr size_t kRowSlack = 12;
constexpr int kSlackRows = 2;

struct Case {
    GstVideoFormat format;
    GstVideoColorMatrix matrix;
    bool fullRange;
    int width;
    int height;
    Target target;
};

std::string Name(const Case& c) {
    return std::string(gst_video_format_to_string(c.format)) + " " +
           (c.matrix == GST_VIDEO_COLOR_MATRIX_BT601   ? "bt601"
            : c.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? "bt709"
                                                       : "bt2020") +
           (c.fullRange ? " full " : " limited ") + std::to_string(c.width) + "x" +
           std::to_string(c.height) + (c.target == Target::UYVY ? " to UYVY" : " to BGRA");
}

GstVideoInfo InfoFor(const Case& c) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, c.format, c.width, c.height);
    info.colorimetry.matrix = c.matrix;
    info.colorimetry.range =
        c.fullRange ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    info.fps_n = 25;
    info.fps_d = 1;
    return info;
}

// A smooth picture: luma and both chroma components drift across and down the frame by at
// most about a level a pixel.
GstBuffer* SmoothPicture(const GstVideoInfo& info) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_WRITE))
        return buffer;
    const GstVideoFormatInfo* finfo = info.finfo;
    const int depth = GST_VIDEO_FORMAT_INFO_DEPTH(finfo, 0);
    const double top = double((1 << depth) - 1);
    for (int comp = 0; comp < 3; ++comp) {
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&frame, comp),
                  h = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, comp);
        uint8_t* base = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, comp));
        const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, comp);
        const int pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comp);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Gentle slopes in levels of 8 bits per pixel, whatever the picture's size.
                const double px = double(x << GST_VIDEO_FORMAT_INFO_W_SUB(finfo, comp));
                const double py = double(y << GST_VIDEO_FORMAT_INFO_H_SUB(finfo, comp));
                double v = comp == 0   ? (40 + 0.9 * px + 0.7 * py) / 255
                           : comp == 1 ? (128 + 50 * std::sin(px / 90 + py / 70 + 0.3)) / 255
                                       : (128 - 45 * std::cos(py / 60 + px / 110)) / 255;
                const int s = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * top));
                uint8_t* p = base + y * stride + x * pstride;
                if (depth > 8) {
                    p[0] = uint8_t(s & 0xff);
                    p[1] = uint8_t(s >> 8);
                } else {
                    p[0] = uint8_t(s);
                }
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return buffer;
}

// The engine's old branch for the same picture: deep samples narrowed to an 8-bit format, then
// converted to the delivered one by videoconvert with its defaults (packed 4:2:2 in BT.601
// limited range, as the engine asks for it).
std::vector<uint8_t> ThroughVideoconvert(const GstVideoInfo& info, GstBuffer* picture,
                                         Target target, int* stride) {
    const char* out = target == Target::UYVY ? "UYVY" : "BGRA";
    std::string launch = std::string(
                             "appsrc name=src format=time ! videoconvert ! "
                             "video/x-raw,format=(string){I420,YV12,NV12,Y42B,"
                             "UYVY,BGRA} ! videoconvert ! video/x-raw,format=") +
                         out + (target == Target::UYVY ? ",colorimetry=(string)bt601" : "") +
                         " ! appsink name=sink sync=false";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &err);
    if (err) {
        ADD_FAILURE() << err->message;
        g_error_free(err);
        return {};
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = gst_video_info_to_caps(const_cast<GstVideoInfo*>(&info));
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GST_BUFFER_PTS(picture) = 0;
    GST_BUFFER_DURATION(picture) = GST_SECOND / 25;
    gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_ref(picture));
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    std::vector<uint8_t> bytes;
    if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstVideoInfo outInfo;
        gst_video_info_from_caps(&outInfo, gst_sample_get_caps(sample));
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &outInfo, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            *stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const uint8_t* data =
                static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            bytes.assign(data, data + size_t(*stride) * info.height);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    } else {
        ADD_FAILURE() << "videoconvert gave no frame";
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return bytes;
}

// What the converter must give, worked out in floating point from the same samples: chroma on
// the first pixel of each pair, the second pixel's the rounded mean of its neighbours (B G R A
// only), a 4:2:0 chroma row for both its picture rows; the matrix and range the case names,
// re-coded to BT.601 limited range for packed 4:2:2.
std::vector<uint8_t> Exact(const GstVideoInfo& info, GstBuffer* picture, const Case& c,
                           size_t rowBytes) {
    std::vector<uint8_t> out(rowBytes * c.height);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), picture, GST_MAP_READ))
        return out;
    const int depth = GST_VIDEO_FORMAT_INFO_DEPTH(info.finfo, 0);
    auto sample = [&](int comp, int x, int y) {
        x = std::min(x, GST_VIDEO_FRAME_COMP_WIDTH(&frame, comp) - 1);
        const uint8_t* p = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, comp)) +
                           y * GST_VIDEO_FRAME_COMP_STRIDE(&frame, comp) +
                           x * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comp);
        return depth > 8 ? int(p[0] | (p[1] << 8)) : int(p[0]);
    };
    const int vsub = GST_VIDEO_FORMAT_INFO_H_SUB(info.finfo, 1);
    const double top = double((1 << depth) - 1), up = double(1 << (depth - 8));
    auto narrow = [&](int v) { return uint8_t(std::lround(v * 255.0 / top)); };
    double kr = 0.2126, kb = 0.0722;
    if (c.matrix == GST_VIDEO_COLOR_MATRIX_BT601) kr = 0.299, kb = 0.114;
    if (c.matrix == GST_VIDEO_COLOR_MATRIX_BT2020) kr = 0.2627, kb = 0.0593;
    const double kg = 1 - kr - kb;
    for (int y = 0; y < c.height; ++y) {
        uint8_t* row = out.data() + size_t(y) * rowBytes;
        const int cy = y >> vsub;
        for (int x = 0; x < c.width; ++x) {
            const int luma = sample(0, x, y);
            const double yn = c.fullRange ? luma / top : (luma - 16 * up) / (219 * up);
            const double cs = c.fullRange ? top : 224 * up;
            const bool recode = c.matrix != GST_VIDEO_COLOR_MATRIX_BT601 || c.fullRange;
            if (c.target == Target::UYVY && recode) {
                // Through R'G'B' to BT.601's Y' and C', with the pair's own chroma.
                const double u = (sample(1, x / 2, cy) - 128 * up) / cs,
                             v = (sample(2, x / 2, cy) - 128 * up) / cs;
                const double r = yn + 2 * (1 - kr) * v, b = yn + 2 * (1 - kb) * u,
                             g = (yn - kr * r - kb * b) / kg;
                const double y601 = 0.299 * r + 0.587 * g + 0.114 * b;
                auto level = [](double base, double scale, double value) {
                    return uint8_t(std::lround(std::clamp(base + scale * value, 0.0, 255.0)));
                };
                if (x % 2 == 0) {
                    row[2 * x] = level(128, 224, (b - y601) / 1.772);
                    row[2 * x + 2] = level(128, 224, (r - y601) / 1.402);
                    row[2 * x + 3] = level(16, 219, y601);  // filler of an odd row's last pair
                }
                row[2 * x + 1] = level(16, 219, y601);
                continue;
            }
            if (c.target == Target::UYVY) {
                if (x % 2 == 0) {
                    row[2 * x] = narrow(sample(1, x / 2, cy));
                    row[2 * x + 2] = narrow(sample(2, x / 2, cy));
                    row[2 * x + 3] = narrow(luma);  // filler of an odd row's last pair
                }
                row[2 * x + 1] = narrow(luma);
                continue;
            }
            auto chroma = [&](int comp) {
                const int a = sample(comp, x / 2, cy);
                return x % 2 == 0 ? a : (a + sample(comp, x / 2 + 1, cy) + 1) / 2;
            };
            const double u = (chroma(1) - 128 * up) / cs, v = (chroma(2) - 128 * up) / cs;
            const double rgb[3] = {yn + 2 * (1 - kb) * u,
                                   yn - 2 * kb * (1 - kb) / kg * u - 2 * kr * (1 - kr) / kg * v,
                                   yn + 2 * (1 - kr) * v};  // B, G, R
            for (int i = 0; i < 3; ++i)
                row[4 * x + i] = uint8_t(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255));
            row[4 * x + 3] = 255;
        }
    }
    gst_video_frame_unmap(&frame);
    return out;
}

// The picture as the converter takes it, from GStreamer's layout of the same buffer.
PictureConvert::Picture Describe(const GstVideoInfo& info, const GstMapInfo& map, const Case& c) {
    PictureConvert::Picture p;
    p.format = c.format == GST_VIDEO_FORMAT_I422_10LE ? Source::I422_10
               : c.format == GST_VIDEO_FORMAT_Y42B    ? Source::I422
               : c.format == GST_VIDEO_FORMAT_NV12    ? Source::NV12
                                                      : Source::I420;
    p.width = c.width;
    p.height = c.height;
    p.data = map.data;
    p.size = map.size;
    const int planes = p.format == Source::NV12 ? 2 : 3;
    for (int i = 0; i < planes; ++i) {
        // Components Y, U, V: YV12's planes come in U, V order this way.
        const int plane = GST_VIDEO_FORMAT_INFO_PLANE(info.finfo, i);
        p.offset[i] = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
        p.stride[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
    }
    p.matrix = c.matrix == GST_VIDEO_COLOR_MATRIX_BT601   ? Matrix::BT601
               : c.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? Matrix::BT709
                                                          : Matrix::BT2020;
    p.fullRange = c.fullRange;
    return p;
}

std::vector<Case> Table() {
    std::vector<Case> cases;
    for (GstVideoFormat format :
         {GST_VIDEO_FORMAT_I422_10LE, GST_VIDEO_FORMAT_Y42B, GST_VIDEO_FORMAT_I420,
          GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12}) {
        for (GstVideoColorMatrix matrix :
             {GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_COLOR_MATRIX_BT709,
              GST_VIDEO_COLOR_MATRIX_BT2020}) {
            for (bool full : {false, true}) {
                for (auto [w, h] : {std::pair{96, 64}, std::pair{37, 19}}) {
                    for (Target target : {Target::UYVY, Target::BGRA})
                        cases.push_back({format, matrix, full, w, h, target});
                }
            }
        }
    }
    return cases;
}

// Every format, matrix, range, even and odd size and target: within rounding of the exact
// values, the same picture as videoconvert gives (whose 8-bit matrix leaves R, G and B a few
// levels darker), and nothing written past the frame's rows.
TEST(PictureConvert, MatchesVideoconvertAndWritesOnlyTheFrame) {
    ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
    for (const Case& c : Table()) {
        SCOPED_TRACE(Name(c));
        const GstVideoInfo info = InfoFor(c);
        GstBuffer* picture = SmoothPicture(info);
        int refStride = 0;
        const std::vector<uint8_t> ref = ThroughVideoconvert(info, picture, c.target, &refStride);
        ASSERT_FALSE(ref.empty());

        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(picture, &map, GST_MAP_READ));
        const PictureConvert::Picture p = Describe(info, map, c);
        const size_t rowBytes = PictureConvert::RowBytes(c.target, c.width);
        const size_t destRowBytes = rowBytes + kRowSlack;
        std::vector<uint8_t> out(destRowBytes * (c.height + kSlackRows), kCanary);
        ASSERT_TRUE(PictureConvert::Convert(p, c.target, out.data(), destRowBytes));
        gst_buffer_unmap(picture, &map);

        const std::vector<uint8_t> exact = Exact(info, picture, c, rowBytes);
        gst_buffer_unref(picture);
        for (int y = 0; y < c.height; ++y) {
            for (size_t x = rowBytes; x < destRowBytes; ++x)
                ASSERT_EQ(out[y * destRowBytes + x], kCanary) << y;
        }
        for (size_t i = destRowBytes * c.height; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary);

        // Against the exact values: within rounding. Against videoconvert: within 2 once its
        // 8-bit matrix's constant offset (B G R A only) is taken out.
        int worstExact = 0;
        double offset[4] = {};  // of each byte of a pixel
        int colourPixels = 0;
        for (int y = 0; y < c.height; ++y) {
            for (size_t x = 0; x < rowBytes; ++x) {
                const int ours = out[y * destRowBytes + x];
                worstExact = std::max(worstExact, std::abs(ours - int(exact[y * rowBytes + x])));
                if (c.target == Target::BGRA && x % 4 != 3)
                    offset[x % 4] += ours - int(ref[size_t(y) * refStride + x]);
                if (x % 4 == 0) ++colourPixels;
            }
        }
        for (double& o : offset) o /= colourPixels;
        EXPECT_LE(worstExact, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(offset[i], -0.5) << i;
            EXPECT_LE(offset[i], c.target == Target::BGRA ? 4.5 : 0.5) << i;
        }
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < c.height; ++y) {
            for (size_t x = 0; x < rowBytes; ++x) {
                // The last pair of an odd UYVY row holds one pixel: its second luma is filler.
                if (c.target == Target::UYVY && (c.width & 1) && x == rowBytes - 1) continue;
                const double shift = c.target == Target::BGRA ? offset[x % 4] : 0;
                const int d = int(std::lround(
                    std::abs(out[y * destRowBytes + x] - ref[size_t(y) * refStride + x] - shift)));
                if (d > worst) worst = d, worstX = int(x), worstY = y;
            }
        }
        // Its darkening varies a little with the value (its 8-bit matrix truncates each term;
        // 10-bit pictures are narrowed first, as in the old branch) and its chroma is not
        // interpolated. Packed 4:2:2 from another matrix it re-codes within 3; from BT.601 in
        // full range it keeps the full-range samples (a range change alone it leaves undone),
        // so there the exact values are the only reference.
        const bool recoded =
            c.target == Target::UYVY && (c.matrix != GST_VIDEO_COLOR_MATRIX_BT601 || c.fullRange);
        if (c.target == Target::UYVY && c.matrix == GST_VIDEO_COLOR_MATRIX_BT601 && c.fullRange)
            continue;
        EXPECT_LE(worst, c.target == Target::BGRA ? 5
                         : recoded                ? 3
                                                  : 2)
            << "at byte " << worstX << " of row " << worstY << ", offsets " << offset[0] << " "
            << offset[1] << " " << offset[2];
    }
}

// A packed frame converted to B G R A for a texture that takes only R G B shows the colours the
// picture converted straight to B G R A has, within its extra rounding, for any matrix and range
// (the packed frame holds them re-coded to BT.601 limited range). A packed target is refused.
TEST(PictureConvert, PackedFramesConvertToThePicturesColours) {
    ASSERT_TRUE(GstVideoPipeline::InitGStreamer());
    for (const Case& c : Table()) {
        if (c.target != Target::BGRA) continue;
        SCOPED_TRACE(Name(c));
        const GstVideoInfo info = InfoFor(c);
        GstBuffer* buffer = SmoothPicture(info);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        const PictureConvert::Picture p = Describe(info, map, c);
        const size_t packedRow =
            PictureConvert::RowBytes(Target::UYVY, c.width) + 8;  // padded rows
        const size_t rgbRow = PictureConvert::RowBytes(Target::BGRA, c.width);
        std::vector<uint8_t> packed(packedRow * c.height), direct(rgbRow * c.height),
            viaPacked(rgbRow * c.height);
        ASSERT_TRUE(PictureConvert::Convert(p, Target::UYVY, packed.data(), packedRow));
        ASSERT_TRUE(PictureConvert::Convert(p, Target::BGRA, direct.data(), rgbRow));
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);

        PictureConvert::Picture frame;
        frame.format = Source::UYVY;
        frame.width = c.width;
        frame.height = c.height;
        frame.data = packed.data();
        frame.size = packed.size();
        frame.stride[0] = int(packedRow);
        frame.matrix = Matrix::BT601;
        ASSERT_TRUE(PictureConvert::Convert(frame, Target::BGRA, viaPacked.data(), rgbRow));
        EXPECT_FALSE(PictureConvert::Convert(frame, Target::UYVY, packed.data(), packedRow));
        int worst = 0;
        for (size_t i = 0; i < direct.size(); ++i)
            worst = std::max(worst, std::abs(int(direct[i]) - int(viaPacked[i])));
        // Half a level of rounding in the packed Cb moves B by one: within 3.
        EXPECT_LE(worst, 3);
    }
}

// A picture whose planes do not fit in its bytes, or a destination row too short, is refused
// with nothing written.
TEST(PictureConvert, RefusesLayoutsOutsideTheirBytes) {
    const int w = 33, h = 17;
    std::vector<uint16_t> samples(w * h * 3, 512);
    PictureConvert::Picture good;
    good.format = Source::I422_10;
    good.width = w;
    good.height = h;
    good.data = reinterpret_cast<const uint8_t*>(samples.data());
    good.size = samples.size() * 2;
    const int chromaStride = (w + 1) / 2 * 2;
    good.offset[0] = 0;
    good.stride[0] = w * 2;
    good.offset[1] = size_t(w) * 2 * h;
    good.stride[1] = chromaStride;
    good.offset[2] = good.offset[1] + size_t(chromaStride) * h;
    good.stride[2] = chromaStride;
    ASSERT_LE(good.offset[2] + size_t(chromaStride) * h, good.size);
    good.size = good.offset[2] + size_t(chromaStride) * h;  // the last row ends the bytes
    ASSERT_TRUE(PictureConvert::Fits(good));

    struct Bad {
        const char* what;
        void (*spoil)(PictureConvert::Picture&);
    } bads[] = {
        {"last chroma row past the end", [](PictureConvert::Picture& p) { p.size -= 1; }},
        {"stride shorter than a row", [](PictureConvert::Picture& p) { p.stride[0] -= 2; }},
        {"odd stride of 16-bit samples", [](PictureConvert::Picture& p) { p.stride[1] += 1; }},
        {"plane offset past the end", [](PictureConvert::Picture& p) { p.offset[2] = p.size + 4; }},
        {"no size", [](PictureConvert::Picture& p) { p.height = 0; }},
        {"huge height", [](PictureConvert::Picture& p) { p.height = 1 << 30; }},
        {"unknown format", [](PictureConvert::Picture& p) { p.format = Source::None; }},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        PictureConvert::Picture p = good;
        bad.spoil(p);
        EXPECT_FALSE(PictureConvert::Fits(p));
        std::vector<uint8_t> out(w * 4 * h, kCanary);
        EXPECT_FALSE(PictureConvert::Convert(p, Target::BGRA, out.data(), w * 4));
        EXPECT_EQ(std::count(out.begin(), out.end(), kCanary), long(out.size()));
    }
    std::vector<uint8_t> out(w * 4 * h, kCanary);
    EXPECT_FALSE(PictureConvert::Convert(good, Target::BGRA, out.data(), w * 4 - 1));
    EXPECT_FALSE(PictureConvert::Convert(good, Target::UYVY, out.data(), (w + 1) / 2 * 4 - 1));
    EXPECT_TRUE(PictureConvert::Convert(good, Target::UYVY, out.data(), (w + 1) / 2 * 4));
}

}  // namespace
