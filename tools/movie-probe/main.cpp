// movie-probe: opens a movie file with a chosen back-end through the engine's movie player and
// plays a script of positions at 60 Hz, as the render thread would: 1x forward, 2x forward, a
// jump, and a scratch back and forth. Each tick prints the wanted frame (the play position's)
// and the delivered one (the cached frame the renderer would draw); the end prints the
// exact-hit ratio, the largest lag, the longest stall and the decode rate per phase.
//
//   movie-probe [--backend auto|gst|ffmpeg] [--threads N] [--script all|forward,double,jump,scratch] [--gl]
//               [--quiet] [--budget MB] [--check] <file>
//
// --threads sets the FFmpeg back-end's frame threads (0, the default, uses every core).
//
// Without --gl no context is made and frames stand in for textures unread; with --gl a hidden
// GLFW window's context uploads them (run under xvfb-run -a without a display). --check makes
// the exit status say whether forward play kept up (after a warm-up every tick shows the
// wanted frame or the one before it), nothing stalled beyond 2 s of play and the scratch
// decoded almost nothing after its first cycle. So that these are properties of the cache and
// its policy, not of the machine's speed or load, --check plays in lockstep: before each tick
// is looked at, the probe waits until the decode thread has run a whole step that found
// nothing more to decode for the position. Without --check the probe plays in real time and
// its figures (hits, lag, stalls, decode rate) measure the machine.

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "playback/DecodeRequest.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/QFXMovie.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager2Tier.h"
#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/QFXMovieGst.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTickHz = 60.0;
constexpr double kWarmUpSeconds = 0.5;
constexpr double kMaxStallSeconds = 2.0;
// Hang guards, generous: a loaded machine is slow, not broken.
constexpr int kOpenWaitMs = 30000;
constexpr int kSettleWaitMs = 30000;
// The deck's byte budget for decoded frames unless --budget says otherwise (MB).
constexpr int kDefaultBudgetMB = 256;
// Scratch: a swing of this many seconds either side, one cycle per period.
constexpr double kScratchAmplitude = 0.5;
constexpr double kScratchPeriod = 1.0;
constexpr int kScratchCycles = 4;
// After its first cycle a scratch may decode at most this share of a cycle's frames anew.
constexpr double kScratchNewShare = 0.25;

// Marks textures filled without GL: the probe looks at frame numbers, not pixels.
class NoGLUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj*, bool) override { texture->SetValidData(true); }
    void Delete(GLTextureObj*) override {}
};

// --backend gst or ffmpeg: that back-end only. The other back-end's slot gets a base movie,
// which refuses without a second line about the same file (a GStreamer slot's refusal hands
// the file on to FFmpeg).
QFXMovie* MakeGstMovie(int type, uint32_t budget) {
    return type == QFXMovie::kTypeGst ? QFXMovieGst::Make(budget) : new QFXMovie(budget, true, type);
}
QFXMovie* MakeFFmpegMovie(int type, uint32_t budget) {
    return type == QFXMovie::kTypeFFmpeg ? QFXMovieFFmpeg::Make(budget) : new QFXMovie(budget, true, type);
}

// Set by the player's load-complete callback (decode thread), opened or refused.
std::atomic<bool> gLoadDone{false};
void OnLoadDone(void*) { gLoadDone.store(true); }

struct Phase {
    std::string name;
    double seconds;
    // Position at time t into the phase, from its start position p0 (and the movie's length).
    double (*position)(double t, double p0, double length);
    double (*rate)(double t);
};

double Forward(double t, double p0, double) { return p0 + t; }
double Double(double t, double p0, double) { return p0 + 2 * t; }
double Jump(double t, double p0, double length) { return t < 1.0 ? p0 + t : length * 0.6 + (t - 1.0); }
// Around the middle of the movie, first forward, then back below where it started.
double Scratch(double t, double, double length) {
    return length / 2 + kScratchAmplitude * std::sin(2 * M_PI * t / kScratchPeriod);
}
double RateOne(double) { return 1.0; }
double RateTwo(double) { return 2.0; }
double RateScratch(double t) {
    return 2 * M_PI * kScratchAmplitude / kScratchPeriod * std::cos(2 * M_PI * t / kScratchPeriod);
}

struct PhaseResult {
    int ticks = 0;
    int hits = 0;
    int behindByOne = 0;
    int badAfterWarmUp = 0;  // forward phases: neither the wanted frame nor the one before
    long largestLag = 0;
    double longestStall = 0;
    double longestLookupMs = 0;  // the render thread's longest GetFrameTextures (waits on the cache)
    uint64_t decoded = 0;
    uint64_t decodedAfterFirstCycle = 0;
    int backwardBatches = 0;
    double seconds = 0;
};

uint64_t DecodedSoFar(VideoBufferManager2Tier* cache) {
    auto c = cache->GetCounters();
    return c.allocations + c.recycles;
}

// Waits until the decode thread has run a step that saw the current position (set before this
// call) and found nothing to decode; false when that takes longer than the hang guard.
bool WaitUntilSettled(VideoBufferManager2Tier* cache) {
    const uint64_t before = cache->GetCounters().idleSteps;
    const auto start = Clock::now();
    while (cache->GetCounters().idleSteps == before) {
        if (Clock::now() - start > std::chrono::milliseconds(kSettleWaitMs)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the script ("all" or names joined by commas) asks for the phase.
bool Wants(const std::string& script, const std::string& phase) {
    if (script == "all") return true;
    size_t at = 0;
    while (at <= script.size()) {
        const size_t comma = std::min(script.find(',', at), script.size());
        if (script.compare(at, comma - at, phase) == 0) return true;
        at = comma + 1;
    }
    return false;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: movie-probe [--backend auto|gst|ffmpeg] [--threads N] "
                 "[--script all|forward,double,jump,scratch] [--gl] [--quiet] [--budget MB] [--check] <file>\n");
}

}  // namespace

// LeakSanitizer: GLib replaces its quark table as it grows and never frees the old one; its
// frames carry no frame pointers, so GLib's allocations are exempt as a whole here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string backend = "gst", script = "all", path;
    bool gl = false, quiet = false, check = false;
    int budgetMB = kDefaultBudgetMB;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--backend" && i + 1 < argc) {
            backend = argv[++i];
        } else if (a == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            DecoderFFmpeg::SetDefaultThreadCount(std::atoi(argv[++i]));
        } else if (a == "--budget" && i + 1 < argc) {
            budgetMB = std::atoi(argv[++i]);
        } else if (a == "--gl") {
            gl = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--check") {
            check = true;
        } else if (!a.empty() && a[0] != '-' && path.empty()) {
            path = a;
        } else {
            Usage();
            return 2;
        }
    }
    if (path.empty() || (backend != "auto" && backend != "gst" && backend != "ffmpeg")) {
        Usage();
        return 2;
    }

    GLFWwindow* window = nullptr;
    if (gl) {
        if (!glfwInit()) {
            std::fprintf(stderr, "movie-probe: no display (run under xvfb-run -a)\n");
            return 1;
        }
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "movie-probe", nullptr, nullptr);
        if (!window) {
            std::fprintf(stderr, "movie-probe: no GL context\n");
            glfwTerminate();
            return 1;
        }
        glfwMakeContextCurrent(window);
        InitGLTextureCaps();
    } else {
        RectangleTexturesSupported.store(true);
    }

    InitMovieSystem();
    if (backend == "gst") SetMovieMaker(&MakeGstMovie);
    if (backend == "ffmpeg") SetMovieMaker(&MakeFFmpegMovie);
    NoGLUploader noGL;
    int exitCode = 0;
    {
        MoviePlayer player;
        player.Start();
        auto* cache = dynamic_cast<VideoBufferManager2Tier*>(player.GetBufferManager());
        if (!cache) {
            std::fprintf(stderr, "movie-probe: the player has no two-tier frame cache\n");
            return 1;
        }
        if (!gl) cache->SetTextureUploader(&noGL);
        player.SetBufferBudget(std::clamp(budgetMB, 1, 2047) * 1024 * 1024);

        auto openStart = Clock::now();
        player.SetLoadCallback(&OnLoadDone, nullptr);
        player.LoadFile(path.c_str());
        // The load's end, opened or refused, is reported as it comes (the wait only bounds a
        // back-end that never answers).
        while (!gLoadDone.load() && Clock::now() - openStart < std::chrono::milliseconds(kOpenWaitMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        player.SetLoadCallback(nullptr, nullptr);
        double length = 0, fps = 0;
        int frames = 0, width = 0, height = 0;
        player.VisitMovie([&](QFXMovie* m) {
            length = m->GetLength();
            fps = m->GetFrameRate();
            frames = m->GetFrameCount();
            width = m->GetWidth();
            height = m->GetHeight();
        });
        const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
        if (!player.IsOpen()) {
            // A refusal has printed its reason already; only a load that never ended is said here.
            if (!gLoadDone.load()) std::printf("%s: no answer after %.3f s\n", path.c_str(), openSeconds);
            std::printf("%s: not open (%.3f s)\n", path.c_str(), openSeconds);
            return 1;
        }
        std::printf("%s: %dx%d, %d frames at %.4f fps, %.3f s; open in %.3f s\n", path.c_str(), width, height,
                    frames, fps, length, openSeconds);

        std::vector<Phase> phases;
        const double playSeconds = std::min(4.0, length * 0.6);
        if (Wants(script, "forward")) phases.push_back({"forward 1x", playSeconds, Forward, RateOne});
        if (Wants(script, "double")) phases.push_back({"forward 2x", playSeconds / 2, Double, RateTwo});
        if (Wants(script, "jump")) phases.push_back({"jump", 2.0, Jump, RateOne});
        if (Wants(script, "scratch")) {
            phases.push_back({"scratch", kScratchCycles * kScratchPeriod, Scratch, RateScratch});
        }
        if (phases.empty()) {
            Usage();
            return 2;
        }

        std::vector<PhaseResult> results;
        for (const Phase& phase : phases) {
            PhaseResult r;
            // Each phase starts from the start of the movie with an empty cache, so phases do not
            // profit from each other.
            player.VisitMovie([](QFXMovie* m) { m->FlushBuffers(); });
            const double p0 = 0.0;
            const uint64_t decodedAtStart = DecodedSoFar(cache);
            uint64_t decodedAtFirstCycle = decodedAtStart;
            int64_t lastStart = -1;
            uint32_t lastDelivered = 0;
            double lastChange = 0;
            const auto start = Clock::now();
            const int ticks = static_cast<int>(phase.seconds * kTickHz);
            for (int tick = 0; tick < ticks; ++tick) {
                if (!check) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                              static_cast<int64_t>(tick * 1e6 / kTickHz)));
                }
                const double t = tick / kTickHz;
                const double rate = phase.rate(t);
                player.Seek(phase.position(t, p0, length), &rate);
                if (check && !WaitUntilSettled(cache)) {
                    std::printf("CHECK FAILED: %s tick %d: the decode thread did not settle within %d ms\n",
                                phase.name.c_str(), tick, kSettleWaitMs);
                    exitCode = 1;
                    break;
                }
                uint32_t wanted = 0, delivered = 0;
                player.VisitMovie([&](QFXMovie* m) {
                    GLTextureObj* before = nullptr;
                    GLTextureObj* after = nullptr;
                    double mix = 0;
                    const auto lookup = Clock::now();
                    m->GetFrameTextures(&before, &after, &mix);
                    r.longestLookupMs = std::max(
                        r.longestLookupMs, std::chrono::duration<double, std::milli>(Clock::now() - lookup).count());
                    wanted = m->GetCurrentFrame();
                    if (before) delivered = before->frameNumber;
                    if (before) before->itemLock.Unlock();
                    if (after) after->itemLock.Unlock();
                });
                cache->LockAll();
                const DecodeRequest* request = cache->GetDecodeRequest();
                if (request->backward && request->startFrame != lastStart) ++r.backwardBatches;
                lastStart = request->startFrame;
                cache->UnlockAll();

                ++r.ticks;
                const long lag = std::labs(long(wanted) - long(delivered));
                if (delivered == wanted) ++r.hits;
                if (delivered + 1 == wanted) ++r.behindByOne;
                if (t >= kWarmUpSeconds) r.largestLag = std::max(r.largestLag, delivered == 0 ? long(wanted) : lag);
                if (phase.rate == RateOne && t >= kWarmUpSeconds && phase.position != Jump &&
                    !(delivered == wanted || delivered + 1 == wanted)) {
                    ++r.badAfterWarmUp;
                }
                if (delivered != lastDelivered || delivered == wanted) {
                    lastDelivered = delivered;
                    lastChange = t;
                }
                r.longestStall = std::max(r.longestStall, t - lastChange);
                if (phase.position == Scratch && tick == static_cast<int>(kScratchPeriod * kTickHz)) {
                    decodedAtFirstCycle = DecodedSoFar(cache);
                }
                if (!quiet) {
                    std::printf("%-10s tick %4d  t %6.3f  wanted %6u  delivered %6u%s\n", phase.name.c_str(), tick, t,
                                wanted, delivered, delivered == wanted ? "" : lag == 1 ? "  (-1)" : "  MISS");
                }
            }
            r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            r.decoded = DecodedSoFar(cache) - decodedAtStart;
            if (phase.position == Scratch) r.decodedAfterFirstCycle = DecodedSoFar(cache) - decodedAtFirstCycle;
            results.push_back(r);
        }

        std::printf("\n");
        for (size_t i = 0; i < phases.size(); ++i) {
            const Phase& p = phases[i];
            const PhaseResult& r = results[i];
            std::printf("%-10s exact hits %d/%d (%.1f%%), one behind %d, largest lag %ld frames after the "
                        "warm-up, longest stall %.3f s, decoded %llu frames (%.1f per second), longest frame "
                        "lookup %.2f ms",
                        p.name.c_str(), r.hits, r.ticks, r.ticks ? 100.0 * r.hits / r.ticks : 0.0, r.behindByOne,
                        r.largestLag, r.longestStall, static_cast<unsigned long long>(r.decoded),
                        r.seconds > 0 ? r.decoded / r.seconds : 0.0, r.longestLookupMs);
            if (p.position == Scratch) {
                std::printf(", backward batches %d, decoded after the first cycle %llu", r.backwardBatches,
                            static_cast<unsigned long long>(r.decodedAfterFirstCycle));
            }
            std::printf("\n");
            if (!check) continue;
            if (r.longestStall > kMaxStallSeconds) {
                std::printf("CHECK FAILED: %s stalled %.3f s\n", p.name.c_str(), r.longestStall);
                exitCode = 1;
            }
            if (p.rate == RateOne && p.position == Forward && r.badAfterWarmUp > 0) {
                std::printf("CHECK FAILED: %s: %d ticks after the warm-up showed neither the wanted frame nor the one "
                            "before\n",
                            p.name.c_str(), r.badAfterWarmUp);
                exitCode = 1;
            }
            if (p.position == Scratch) {
                const double cycleFrames = 2 * 2 * kScratchAmplitude * fps;
                if (r.backwardBatches == 0) {
                    std::printf("CHECK FAILED: scratch made no backward batch\n");
                    exitCode = 1;
                }
                if (r.decodedAfterFirstCycle > cycleFrames * kScratchNewShare) {
                    std::printf("CHECK FAILED: scratch decoded %llu frames after its first cycle\n",
                                static_cast<unsigned long long>(r.decodedAfterFirstCycle));
                    exitCode = 1;
                }
            }
        }
        if (!gl) cache->SetTextureUploader(nullptr);
    }
    ShutdownMovieSystem();
    if (window) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
        glfwTerminate();
    }
    return exitCode;
}
