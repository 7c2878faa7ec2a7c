#include "playback/PictureConvert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// Plain loops over a row, written so the compiler vectorises them (this file is built at -O3).
// One thread keeps up (PictureConvert_bench): a 1080p picture takes 0.9-2.3 ms, a 4K one 4-10 ms
// (to B G R A mostly writing its 33 MB), against the decoders' 4 ms and 25 ms a picture.
namespace PictureConvert {
namespace {

// Fixed-point factors of the colour matrix, 2^kShift to one.
constexpr int kShift = 16;
constexpr int32_t kHalf = 1 << (kShift - 1);

// A picture's matrix and range: Kr and Kb, and what one unit of Y' (0..1) and of C' (-0.5..0.5)
// spans in samples of its depth, with their offsets.
struct Scale {
    double kr, kb, kg, y, c;
    int32_t yOff, cOff;
};

Scale ScaleFor(Matrix matrix, bool fullRange, int depth) {
    Scale s;
    s.kr = 0.2126, s.kb = 0.0722;
    if (matrix == Matrix::BT601) s.kr = 0.299, s.kb = 0.114;
    if (matrix == Matrix::BT2020) s.kr = 0.2627, s.kb = 0.0593;
    s.kg = 1.0 - s.kr - s.kb;
    const int up = depth - 8;
    s.y = fullRange ? (1 << depth) - 1 : 219 << up;
    s.c = fullRange ? (1 << depth) - 1 : 224 << up;
    s.yOff = fullRange ? 0 : 16 << up;
    s.cOff = 128 << up;
    return s;
}

int32_t Fix(double v) { return static_cast<int32_t>(v + (v < 0 ? -0.5 : 0.5)); }

struct Coeffs {
    int32_t yOff, cOff;
    int32_t cy, crv, cgu, cgv, cbu;
};

// YUV of `depth` bits to 8-bit R G B: R = Y' + 2(1-Kr) Cr', B = Y' + 2(1-Kb) Cb', G from both, with
// Y' and C' scaled from the range the picture names.
Coeffs CoeffsFor(Matrix matrix, bool fullRange, int depth) {
    const Scale s = ScaleFor(matrix, fullRange, depth);
    const double one = 255.0 * (1 << kShift);
    Coeffs c;
    c.yOff = s.yOff;
    c.cOff = s.cOff;
    c.cy = Fix(one / s.y);
    c.crv = Fix(one * 2 * (1 - s.kr) / s.c);
    c.cbu = Fix(one * 2 * (1 - s.kb) / s.c);
    c.cgu = Fix(one * 2 * s.kb * (1 - s.kb) / s.kg / s.c);
    c.cgv = Fix(one * 2 * s.kr * (1 - s.kr) / s.kg / s.c);
    return c;
}

// Samples of `depth` bits in the picture's matrix and range to 8-bit BT.601 limited range, the
// colours packed 4:2:2 frames hold (their textures' conversion takes them so): luma from all
// three components, chroma from both chroma components, each less its offset.
struct Recode {
    int32_t yOff, cOff;
    int32_t yy, yu, yv;      // output luma from input Y, U, V
    int32_t uu, uv, vu, vv;  // output chroma from input U, V
};

Recode RecodeFor(Matrix matrix, bool fullRange, int depth) {
    const Scale s = ScaleFor(matrix, fullRange, depth);
    // Y' and C' through R'G'B' to BT.601's Y' and C'.
    auto to601 = [&](double y, double cb, double cr, double out[3]) {
        const double r = y + 2 * (1 - s.kr) * cr, b = y + 2 * (1 - s.kb) * cb,
                     g = (y - s.kr * r - s.kb * b) / s.kg;
        const double y601 = 0.299 * r + 0.587 * g + 0.114 * b;
        out[0] = y601;
        out[1] = (b - y601) / (2 * (1 - 0.114));
        out[2] = (r - y601) / (2 * (1 - 0.299));
    };
    double fromY[3], fromU[3], fromV[3];
    to601(1, 0, 0, fromY);
    to601(0, 1, 0, fromU);
    to601(0, 0, 1, fromV);
    const double one = double(1 << kShift);
    Recode c;
    c.yOff = s.yOff;
    c.cOff = s.cOff;
    c.yy = Fix(one * 219 * fromY[0] / s.y);
    c.yu = Fix(one * 219 * fromU[0] / s.c);
    c.yv = Fix(one * 219 * fromV[0] / s.c);
    c.uu = Fix(one * 224 * fromU[1] / s.c);
    c.uv = Fix(one * 224 * fromV[1] / s.c);
    c.vu = Fix(one * 224 * fromU[2] / s.c);
    c.vv = Fix(one * 224 * fromV[2] / s.c);
    return c;
}

[[gnu::always_inline]] inline uint8_t Clamp8(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A 10-bit sample to 8 bits: widened to 16 bits as GStreamer's converter widens it, then rounded.
[[gnu::always_inline]] inline uint8_t Narrow10(uint16_t s) {
    const int32_t v = s & 0x3ff;
    return Clamp8((((v << 6) | (v >> 4)) + 128) >> 8);
}

// One row's chroma, a sample per pixel less its offset: each sample sits on the first pixel of
// its pair, the second pixel takes the mean of it and the next (the last pair repeats its own).
// `step` is the distance between a plane's samples (2 for interleaved pairs).
template <typename T>
[[gnu::always_inline]] inline void WidenChroma(const T* __restrict u, const T* __restrict v,
                                               int step, int width, int32_t mask, int32_t off,
                                               int16_t* __restrict uo, int16_t* __restrict vo) {
    const int samples = (width + 1) / 2;
    for (int i = 0; i + 1 < samples; ++i) {
        const int32_t u0 = u[i * step] & mask, u1 = u[(i + 1) * step] & mask;
        const int32_t v0 = v[i * step] & mask, v1 = v[(i + 1) * step] & mask;
        uo[2 * i] = static_cast<int16_t>(u0 - off);
        uo[2 * i + 1] = static_cast<int16_t>(((u0 + u1 + 1) >> 1) - off);
        vo[2 * i] = static_cast<int16_t>(v0 - off);
        vo[2 * i + 1] = static_cast<int16_t>(((v0 + v1 + 1) >> 1) - off);
    }
    const int last = samples - 1;
    for (int x = 2 * last; x < width; ++x) {
        uo[x] = static_cast<int16_t>((u[last * step] & mask) - off);
        vo[x] = static_cast<int16_t>((v[last * step] & mask) - off);
    }
}

// Pixels as whole words (B G R A in memory order on a little-endian machine): one store each,
// which vectorises far better than four interleaved byte stores (the memcpy is that store).
template <typename T>
[[gnu::always_inline]] inline void BgraRow(const T* __restrict y, const int16_t* __restrict u,
                                           const int16_t* __restrict v, int width, int32_t mask,
                                           const Coeffs& c, uint8_t* __restrict out) {
    const int32_t yOff = c.yOff, cy = c.cy, crv = c.crv, cgu = c.cgu, cgv = c.cgv, cbu = c.cbu;
    for (int x = 0; x < width; ++x) {
        const int32_t l = ((y[x] & mask) - yOff) * cy + kHalf;
        const uint32_t b = Clamp8((l + cbu * u[x]) >> kShift);
        const uint32_t g = Clamp8((l - cgu * u[x] - cgv * v[x]) >> kShift);
        const uint32_t r = Clamp8((l + crv * v[x]) >> kShift);
        const uint32_t word = b | g << 8 | r << 16 | 0xff000000u;
        std::memcpy(out + 4 * size_t(x), &word, 4);
    }
}

// 8-bit planes to U Y0 V Y1; an odd width repeats its last luma in the last pair.
[[gnu::always_inline]] inline void UyvyRow8(const uint8_t* __restrict y,
                                            const uint8_t* __restrict u,
                                            const uint8_t* __restrict v, int step, int width,
                                            uint8_t* __restrict out) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        out[4 * i + 0] = u[i * step];
        out[4 * i + 1] = y[2 * i];
        out[4 * i + 2] = v[i * step];
        out[4 * i + 3] = y[2 * i + 1];
    }
    if (width & 1) {
        uint8_t* last = out + 4 * pairs;
        last[0] = u[pairs * step];
        last[1] = last[3] = y[width - 1];
        last[2] = v[pairs * step];
    }
}

[[gnu::always_inline]] inline void UyvyRow10(const uint16_t* __restrict y,
                                             const uint16_t* __restrict u,
                                             const uint16_t* __restrict v, int width,
                                             uint8_t* __restrict out) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        out[4 * i + 0] = Narrow10(u[i]);
        out[4 * i + 1] = Narrow10(y[2 * i]);
        out[4 * i + 2] = Narrow10(v[i]);
        out[4 * i + 3] = Narrow10(y[2 * i + 1]);
    }
    if (width & 1) {
        uint8_t* last = out + 4 * pairs;
        last[0] = Narrow10(u[pairs]);
        last[1] = last[3] = Narrow10(y[width - 1]);
        last[2] = Narrow10(v[pairs]);
    }
}

// Planes (8 or 10 bits) to U Y0 V Y1 in BT.601 limited range from any other matrix or range; an
// odd width repeats its last luma in the last pair.
template <typename T>
[[gnu::always_inline]] inline void UyvyRecodeRow(const T* __restrict y, const T* __restrict u,
                                                 const T* __restrict v, int step, int width,
                                                 int32_t mask, const Recode& c,
                                                 uint8_t* __restrict out) {
    const int32_t yOff = c.yOff, cOff = c.cOff, yy = c.yy, yu = c.yu, yv = c.yv;
    const int32_t uu = c.uu, uv = c.uv, vu = c.vu, vv = c.vv;
    const int32_t lumaBase = (16 << kShift) + kHalf, chromaBase = (128 << kShift) + kHalf;
    // Each pair as one word (U Y0 V Y1 in memory order on a little-endian machine), as BgraRow.
    auto pair = [&](int i, int32_t y0, int32_t y1) {
        const int32_t cu = (u[i * step] & mask) - cOff, cv = (v[i * step] & mask) - cOff;
        const int32_t fromChroma = yu * cu + yv * cv + lumaBase;
        const uint32_t word = uint32_t(Clamp8((uu * cu + uv * cv + chromaBase) >> kShift)) |
                              uint32_t(Clamp8((yy * (y0 - yOff) + fromChroma) >> kShift)) << 8 |
                              uint32_t(Clamp8((vu * cu + vv * cv + chromaBase) >> kShift)) << 16 |
                              uint32_t(Clamp8((yy * (y1 - yOff) + fromChroma) >> kShift)) << 24;
        std::memcpy(out + 4 * size_t(i), &word, 4);
    };
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) pair(i, y[2 * i] & mask, y[2 * i + 1] & mask);
    if (width & 1) pair(pairs, y[width - 1] & mask, y[width - 1] & mask);
}

int Planes(Source format) {
    switch (format) {
        case Source::I422_10:
        case Source::I422:
        case Source::I420:
            return 3;
        case Source::NV12:
            return 2;
        case Source::UYVY:
            return 1;
        case Source::None:
            break;
    }
    return 0;
}

int BytesPerSample(Source format) { return format == Source::I422_10 ? 2 : 1; }
bool Subsampled420(Source format) { return format == Source::I420 || format == Source::NV12; }

// Bytes of one row of a plane, and its rows.
int64_t PlaneRowBytes(Source format, int plane, int width) {
    const int64_t chroma = (int64_t(width) + 1) / 2;
    if (format == Source::UYVY) return chroma * 4;
    if (plane == 0) return int64_t(width) * BytesPerSample(format);
    return format == Source::NV12 ? chroma * 2 : chroma * BytesPerSample(format);
}
int64_t PlaneRows(Source format, int plane, int height) {
    return plane == 0 || !Subsampled420(format) ? height : (int64_t(height) + 1) / 2;
}

template <typename T>
const T* Row(const Picture& p, int plane, int64_t row) {
    return reinterpret_cast<const T*>(p.data + p.offset[plane] + row * p.stride[plane]);
}

// `wide` holds two rows of p.width int16 (B G R A only), three for packed 4:2:2 pictures.
[[gnu::always_inline]] inline void ConvertRowsBody(const Picture& p, Target target, uint8_t* dest,
                                                   size_t destRowBytes, int16_t* wide) {
    if (p.format == Source::UYVY) {
        // To B G R A only: luma gathered into a row of its own, chroma widened as for planes.
        const Coeffs c = CoeffsFor(p.matrix, p.fullRange, 8);
        int16_t* luma = wide + 2 * size_t(p.width);
        for (int r = 0; r < p.height; ++r) {
            const uint8_t* row = Row<uint8_t>(p, 0, r);
            for (int x = 0; x < p.width; ++x) luma[x] = row[2 * x + 1];
            WidenChroma(row, row + 2, 4, p.width, 0xff, c.cOff, wide, wide + p.width);
            BgraRow(luma, wide, wide + p.width, p.width, 0xff, c, dest + size_t(r) * destRowBytes);
        }
        return;
    }
    const bool deep = p.format == Source::I422_10;
    const bool sub = Subsampled420(p.format);
    const bool nv12 = p.format == Source::NV12;
    const int step = nv12 ? 2 : 1;
    const int vPlane = nv12 ? 1 : 2;
    const size_t vStart = nv12 ? 1 : 0;  // V follows U in each interleaved pair
    const Coeffs c = CoeffsFor(p.matrix, p.fullRange, deep ? 10 : 8);
    // BT.601 limited range is packed as it is (10 bits narrowed); anything else is re-coded.
    const bool recode = target == Target::UYVY && (p.matrix != Matrix::BT601 || p.fullRange);
    const Recode rc = RecodeFor(p.matrix, p.fullRange, deep ? 10 : 8);
    for (int r = 0; r < p.height; ++r) {
        const int64_t cr = sub ? r / 2 : r;
        uint8_t* out = dest + size_t(r) * destRowBytes;
        if (deep) {
            const uint16_t* y = Row<uint16_t>(p, 0, r);
            const uint16_t* u = Row<uint16_t>(p, 1, cr);
            const uint16_t* v = Row<uint16_t>(p, 2, cr);
            if (recode) {
                UyvyRecodeRow(y, u, v, 1, p.width, 0x3ff, rc, out);
            } else if (target == Target::UYVY) {
                UyvyRow10(y, u, v, p.width, out);
            } else {
                WidenChroma(u, v, 1, p.width, 0x3ff, c.cOff, wide, wide + p.width);
                BgraRow(y, wide, wide + p.width, p.width, 0x3ff, c, out);
            }
        } else {
            const uint8_t* y = Row<uint8_t>(p, 0, r);
            const uint8_t* u = Row<uint8_t>(p, 1, cr);
            const uint8_t* v = Row<uint8_t>(p, vPlane, cr) + vStart;
            if (recode) {
                UyvyRecodeRow(y, u, v, step, p.width, 0xff, rc, out);
            } else if (target == Target::UYVY) {
                UyvyRow8(y, u, v, step, p.width, out);
            } else {
                WidenChroma(u, v, step, p.width, 0xff, c.cOff, wide, wide + p.width);
                BgraRow(y, wide, wide + p.width, p.width, 0xff, c, out);
            }
        }
    }
}

// Built twice, for the baseline and for AVX2 (twice the lanes and a 32-bit multiply), and chosen
// by the processor on the first call. Not by an ifunc (target_clones): its resolver runs before
// a sanitizer's runtime is up and crashed the ThreadSanitizer build at load.
__attribute__((target("avx2"))) void ConvertRowsAvx2(const Picture& p, Target target, uint8_t* dest,
                                                     size_t destRowBytes, int16_t* wide) {
    ConvertRowsBody(p, target, dest, destRowBytes, wide);
}

void ConvertRowsBaseline(const Picture& p, Target target, uint8_t* dest, size_t destRowBytes,
                         int16_t* wide) {
    ConvertRowsBody(p, target, dest, destRowBytes, wide);
}

void ConvertRows(const Picture& p, Target target, uint8_t* dest, size_t destRowBytes,
                 int16_t* wide) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? ConvertRowsAvx2 : ConvertRowsBaseline)(p, target, dest, destRowBytes, wide);
}

}  // namespace

bool Fits(const Picture& p) {
    const int planes = Planes(p.format);
    if (planes == 0 || !p.data || p.width <= 0 || p.height <= 0) return false;
    if (BytesPerSample(p.format) == 2 && reinterpret_cast<uintptr_t>(p.data) % 2) return false;
    for (int i = 0; i < planes; ++i) {
        const int64_t rowBytes = PlaneRowBytes(p.format, i, p.width);
        const int64_t rows = PlaneRows(p.format, i, p.height);
        // 16-bit samples are read as such: their rows must stay aligned to them.
        if (p.stride[i] < rowBytes ||
            (BytesPerSample(p.format) == 2 && (p.stride[i] % 2 || p.offset[i] % 2))) {
            return false;
        }
        if (p.offset[i] > p.size) return false;
        const uint64_t end =
            uint64_t(p.offset[i]) + uint64_t(p.stride[i]) * uint64_t(rows - 1) + uint64_t(rowBytes);
        if (end > p.size) return false;
    }
    return true;
}

size_t RowBytes(Target target, int width) {
    if (width <= 0) return 0;
    return target == Target::UYVY ? (size_t(width) + 1) / 2 * 4 : size_t(width) * 4;
}

bool Convert(const Picture& p, Target target, uint8_t* dest, size_t destRowBytes) {
    if (!dest || !Fits(p) || destRowBytes < RowBytes(target, p.width)) return false;
    if (p.format == Source::UYVY && target != Target::BGRA) return false;
    // Row scratch for B G R A; without the memory nothing is written.
    std::unique_ptr<int16_t[]> wide;
    if (target == Target::BGRA) {
        wide.reset(new (std::nothrow)
                       int16_t[size_t(p.width) * (p.format == Source::UYVY ? 3 : 2)]);
        if (!wide) return false;
    }
    ConvertRows(p, target, dest, destRowBytes, wide.get());
    return true;
}

void RepeatLastLuma(uint8_t* rows, size_t rowBytes, int width, int height) {
    if (rows == nullptr || width < 1 || height < 1 || (width & 1) == 0) return;
    const size_t last = size_t(width / 2) * 4;
    if (rowBytes < last + 4) return;
    for (int r = 0; r < height; ++r) {
        uint8_t* pair = rows + size_t(r) * rowBytes + last;
        pair[3] = pair[1];
    }
}

}  // namespace PictureConvert
