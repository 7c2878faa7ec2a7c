// Decode throughput of the FFmpeg back-end against the ffmpeg tool on the same clips and thread
// counts, and the frames a settled seek decodes:
//   playback_bench --benchmark_filter=FFmpeg --benchmark_counters_tabular=true
// The clips (1080p H.264 with B-frames and a keyframe every 2 s, 1080p ProRes 4:2:2 10-bit) are
// made with the ffmpeg tool into $TMPDIR/tv_ffmpeg_bench on the first run. Each row decodes the
// whole clip through a movie into a small frame cache (BGRA, as the deck gets it), then runs
// `ffmpeg -threads N -filter_threads N -i clip -an -pix_fmt bgra -f null -`; "ratio" is our
// frames per second over the tool's, "cpu_ms" and "tool_cpu_ms" the CPU time each spent a frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/GLTextureCaps.h"
#include "playback/DecodeRequest.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCacheFrames = 8;
constexpr int kSettledSeeks = 40;

struct BenchClip {
    const char* name;
    const char* encode;  // ffmpeg arguments after the source
};

constexpr BenchClip kClips[] = {
    {"h264_1080p.mp4",
     "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -bf 3 -g 50 -sc_threshold 0"},
    {"prores_1080p.mov", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"},
};

std::string ClipDir() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tv_ffmpeg_bench";
}

// Makes the clip once; empty when the tool failed.
std::string EnsureClip(const BenchClip& clip) {
    const std::string dir = ClipDir();
    const std::string path = dir + "/" + clip.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    ::mkdir(dir.c_str(), 0700);
    // Written under another name first, so an interrupted run leaves no half clip behind.
    const std::string part = dir + "/part_" + clip.name;
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=8 " +
        std::string(clip.encode) + " '" + part + "' && mv '" + part + "' '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// CPU seconds used so far by this process (all its threads) or by its finished children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

int Threads(int64_t arg) {
    return arg > 0 ? int(arg) : int(std::max(1u, std::thread::hardware_concurrency()));
}

// Frames per second of the ffmpeg tool decoding (and converting to BGRA) the whole clip, and the
// CPU milliseconds it spent per frame.
double ToolFps(const std::string& path, int threads, int frames, double* cpuMsPerFrame) {
    const std::string command = "ffmpeg -nostdin -v error -threads " + std::to_string(threads) +
                                " -filter_threads " + std::to_string(threads) + " -i '" + path +
                                "' -an -pix_fmt bgra -f null -";
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpuMsPerFrame = (CpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000 / frames;
    return frames / seconds;
}

struct Rig {
    explicit Rig(int threads) : movie(0, true) {
        InitQuickTime();
        RectangleTexturesSupported.store(true);
        DecoderFFmpeg::SetDefaultThreadCount(threads);
        movie.SetBufferManager(&cache);
    }
    ~Rig() { movie.SetBufferManager(nullptr); }
    void Batch(uint32_t first, uint32_t last) {
        DecodeRequest request;
        request.startFrame = first;
        request.endFrame = last;
        request.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagUrgent;
        request.manager = &cache;
        request.policy = cache.GetDecodePolicy();
        movie.Decode(&request);
    }
    FakeFrameCache cache{nullptr};
    QFXMovieFFmpeg movie;
};

void BM_FFmpegDecodeAgainstTool(benchmark::State& state) {
    const BenchClip& clip = kClips[state.range(0)];
    const int threads = Threads(state.range(1));
    const std::string path = EnsureClip(clip);
    if (path.empty()) {
        state.SkipWithError("the ffmpeg tool could not make the clip");
        return;
    }
    state.SetLabel(std::string(clip.name) + ", " + std::to_string(threads) + " threads");
    double ours = 0, tool = 0, ourCpu = 0, toolCpu = 0;
    for (auto _ : state) {
        Rig rig(threads);
        if (rig.movie.Open(path.c_str()) != QFXMovie::kOpenOk) {
            state.SkipWithError("the movie does not open");
            return;
        }
        const int frames = rig.movie.GetFrameCount();
        rig.cache.SetPixelBufferCount(kCacheFrames);
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        rig.Batch(1, uint32_t(frames));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double decoded = double(rig.movie.GetFFmpegDecoder()->GetDecodedCount());
        ours = decoded / seconds;
        ourCpu = (CpuSeconds(RUSAGE_SELF) - cpu) * 1000 / decoded;
        tool = ToolFps(path, threads, frames, &toolCpu);

        // Settled seeks: a one-frame batch at a random frame, the cache emptied first.
        std::mt19937 random(7);
        const uint64_t before = rig.movie.GetFFmpegDecoder()->GetDecodedCount();
        for (int i = 0; i < kSettledSeeks; ++i) {
            rig.movie.FlushBuffers();
            const uint32_t f = 1 + random() % uint32_t(frames);
            rig.Batch(f, f);
        }
        state.counters["per_seek"] =
            double(rig.movie.GetFFmpegDecoder()->GetDecodedCount() - before) / kSettledSeeks;
    }
    state.counters["fps"] = ours;
    state.counters["tool_fps"] = tool;
    state.counters["ratio"] = tool > 0 ? ours / tool : 0;
    // On a busy machine the wall-clock rates wander; CPU time per frame is steadier.
    state.counters["cpu_ms"] = ourCpu;
    state.counters["tool_cpu_ms"] = toolCpu;
}
BENCHMARK(BM_FFmpegDecodeAgainstTool)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"clip", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
