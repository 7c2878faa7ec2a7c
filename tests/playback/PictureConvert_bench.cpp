// Speed of the one-pass picture conversion into cache frames, per picture size, source format
// and cache format (the decoders deliver 1080p at up to ~250 pictures a second, 4K at ~40):
//   playback_bench --benchmark_filter=BM_PictureConvert
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "playback/PictureConvert.h"

namespace {

using PictureConvert::Source;
using PictureConvert::Target;

// A picture of mid-grey noise-free ramps, tightly packed planes, in BT.709 limited range (packed
// 4:2:2 re-codes it).
struct Planes {
    // Lays out tightly packed Y, U, V planes one after another. For I420 at 1920x1080: chroma is
    // 960x540, plane 1 starts at byte 2073600, plane 2 at 2592000, and the picture ends at
    // 3110400.
    Planes(Source format, int width, int height) {
        const bool deep = format == Source::I422_10;
        const int bytes = deep ? 2 : 1;
        const bool fullHeight = deep || format == Source::I422;
        // Chroma width halves, rounding up; the 4:2:2 sources keep full height, while 4:2:0 halves
        // it too.
        const int cw = (width + 1) / 2, ch = fullHeight ? height : (height + 1) / 2;
        picture.format = format;
        picture.width = width;
        picture.height = height;
        picture.stride[0] = width * bytes;
        picture.offset[1] = size_t(picture.stride[0]) * height;
        // NV12 interleaves U and V in one plane, so a chroma row is two bytes per pair and there
        // is no third plane.
        if (format == Source::NV12) {
            picture.stride[1] = cw * 2;
        } else {
            picture.stride[1] = picture.stride[2] = cw * bytes;
            picture.offset[2] = picture.offset[1] + size_t(picture.stride[1]) * ch;
        }
        const size_t size =
            picture.offset[1] + size_t(format == Source::NV12 ? 1 : 2) * picture.stride[1] * ch;
        // Samples are 16-bit, so half the byte count, rounded up, covers every byte.
        samples.resize((size + 1) / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = uint16_t(deep ? i % 1024 : (i % 256) * 0x101);
        picture.data = reinterpret_cast<const uint8_t*>(samples.data());
        picture.size = size;
    }
    std::vector<uint16_t> samples;
    PictureConvert::Picture picture;
};

void BM_PictureConvert(benchmark::State& state) {
    const Source format = static_cast<Source>(state.range(0));
    const Target target = static_cast<Target>(state.range(1));
    // A 16:9 picture: 1920 gives 1080 rows, 3840 gives 2160.
    const int width = int(state.range(2)), height = width * 9 / 16;
    Planes planes(format, width, height);
    const size_t rowBytes = PictureConvert::RowBytes(target, width);
    std::vector<uint8_t> frame(rowBytes * height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            PictureConvert::Convert(planes.picture, target, frame.data(), rowBytes));
        // Keeps the writes into the frame from being dropped as unused.
        benchmark::ClobberMemory();
    }
    // kIsRate divides the iteration count by the elapsed time, giving pictures per second.
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Four sources, two targets and two widths: 16 runs.
void Sizes(benchmark::internal::Benchmark* b) {
    for (Source s : {Source::I422_10, Source::I422, Source::I420, Source::NV12}) {
        for (Target t : {Target::UYVY, Target::BGRA}) {
            for (int w : {1920, 3840}) b->Args({int64_t(s), int64_t(t), w});
        }
    }
    b->ArgNames({"source", "target", "width"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PictureConvert)->Apply(Sizes);

}  // namespace
