// movie-probe: opens movie files with a chosen back-end through the engine's movie player and
// plays a script of positions at 60 Hz, as the render thread would: 1x forward, 2x forward, a
// jump, and a scratch back and forth. With --decks N it plays N players at once (each with its
// own decode thread and frame cache, as a mix of decks runs), looking up every deck's frame in
// turn each tick as the render thread does. Each tick prints the wanted frame (the play
// position's) and the delivered one (the cached frame the renderer would draw); the end prints
// per deck and phase the exact share, the exact-or-previous share, the largest lag, the longest
// stall, the decode rate and the longest frame lookup, then the process's peak resident memory.
//
//   movie-probe [--backend auto|gst|ffmpeg] [--threads N] [--script
//   all|forward,double,jump,scratch] [--gl]
//               [--quiet] [--budget MB] [--check] [--decks N] [--flat-out | --chase] <file>
//               [<file>...]
//
// --threads sets the FFmpeg back-end's frame threads (0, the default, uses every core).
// --decks N: deck i plays file i modulo the files given, its positions moved on by
// i x 40 % of its movie's length / N, so that decks of one file never want the same frames.
// --flat-out: no script; each deck's movie (no player, no policy) decodes its whole file in one
// forward batch into a deck frame cache of the budget's size, as fast as it goes (the decode,
// the conversion and the copy into the cache a deck's decode thread runs), and prints the
// frames per second, the process's CPU time per frame (every deck's, when several run), the
// cached pixel format and the decoder's threads. `auto` takes the GStreamer back-end there.
//
// Decks cache packed frames as the engine's do. Without --gl no context is made and frames stand
// in for textures unread, a packed frame converted to B G R A as it would be for textures that
// take only R G B (its cost counts in the frame lookups); with --gl a hidden
// GLFW window's context uploads them (run under xvfb-run -a without a display). --check makes
// the exit status say whether forward play kept up (after a warm-up every tick shows the
// wanted frame or the one before it), no tick showed a frame after the wanted one, nothing
// stalled beyond 2 s of play and the scratch decoded almost nothing after its first cycle, for
// every deck. So that these are properties of the cache and its policy, not of the machine's
// speed or load, --check plays in lockstep: each tick looks at every deck's new position once
// (as the render thread draws it), waits until every deck's decode thread has run a whole step
// that found nothing more to decode for its position, and then counts a second look. Without
// --check the probe plays in real time and its figures (hits, lag, stalls, decode rate)
// measure the machine; each phase then starts from decks cued at its first position (standing
// still until they show their frame, at most 10 s, the time printed), as a host's decks stand
// cued before play.
//
// --chase: no script; each deck plays from its first frame as fast as its decode thread
// delivers (the position moves on to the last of the frames cached in a row after the one
// shown, the rate given as the pace so far), through the player, the decode policy and its
// batches, and prints frames per second and how much faster than the movie's own rate that is.

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "playback/DecodeRequest.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/PixelBufferCache.h"
#include "playback/QFXMovie.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager2Tier.h"
#include "playback/ffmpeg/DecoderFFmpeg.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/DecoderGst.h"
#include "playback/gst/QFXMovieGst.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTickHz = 60.0;
constexpr double kWarmUpSeconds = 0.5;
constexpr double kMaxStallSeconds = 2.0;
// Hang guards, generous: a loaded machine is slow, not broken.
constexpr int kOpenWaitMs = 30000;
constexpr int kSettleWaitMs = 30000;
// A phase starts once every deck, standing still at its start, shows its frame (as a host's
// deck stands cued before play), or after this long.
constexpr double kCueWaitSeconds = 10.0;
// The deck's byte budget for decoded frames unless --budget says otherwise (MB).
constexpr int kDefaultBudgetMB = 256;
// Scratch: a swing of this many seconds either side, one cycle per period.
constexpr double kScratchAmplitude = 0.5;
constexpr double kScratchPeriod = 1.0;
constexpr int kScratchCycles = 4;
// After its first cycle a scratch may decode at most this share of a cycle's frames anew.
constexpr double kScratchNewShare = 0.25;
// Decks of one file start this share of its length apart in all (forward play covers at most
// 60 % of the shortest movie, so no deck runs past its end).
constexpr double kDeckSpread = 0.4;
constexpr int kMaxDecks = 16;

// Marks textures filled without GL: the probe looks at frame numbers, not pixels. A packed frame
// is converted to B G R A as GL's uploader converts it for textures that take only R G B, so
// that the render thread's lookups include what that costs.
class NoGLUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool) override {
        if (buffer && buffer->formatCode == PixelBufferObj::kFormatUYVY)
            PackedFrameToBgra(buffer, &rgb_);
        texture->SetValidData(true);
    }
    void Delete(GLTextureObj*) override {}

private:
    PixelBufferObj rgb_;
};

// --backend gst or ffmpeg: that back-end only. The other back-end's slot gets a base movie,
// which refuses without a second line about the same file (a GStreamer slot's refusal hands
// the file on to FFmpeg).
QFXMovie* MakeGstMovie(int type, uint32_t budget) {
    return type == QFXMovie::kTypeGst ? QFXMovieGst::Make(budget)
                                      : new QFXMovie(budget, true, type);
}
QFXMovie* MakeFFmpegMovie(int type, uint32_t budget) {
    return type == QFXMovie::kTypeFFmpeg ? QFXMovieFFmpeg::Make(budget)
                                         : new QFXMovie(budget, true, type);
}

struct Phase {
    std::string name;
    double seconds;
    // Position at time t into the phase, from its start position p0 (and the movie's length).
    double (*position)(double t, double p0, double length);
    double (*rate)(double t);
};

double Forward(double t, double p0, double) { return p0 + t; }
double Double(double t, double p0, double) { return p0 + 2 * t; }
double Jump(double t, double p0, double length) {
    return t < 1.0 ? p0 + t : length * 0.6 + (t - 1.0);
}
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
    int later = 0;           // a frame after the wanted one: never right
    int badAfterWarmUp = 0;  // forward phases: neither the wanted frame nor the one before
    int ticksAfterWarmUp = 0;
    int hitsAfterWarmUp = 0;
    int hitsOrPreviousAfterWarmUp = 0;
    int ticksAfterFirstCycle = 0;  // scratch
    int hitsOrPreviousAfterFirstCycle = 0;
    long largestLag = 0;
    double longestStall = 0;
    double longestLookupMs =
        0;  // the render thread's longest GetFrameTextures (waits on the cache)
    double longestLockWaitMs = 0;  // of which the longest wait for the cache's locks
    uint64_t decoded = 0;
    uint64_t decodedAfterFirstCycle = 0;
    int backwardBatches = 0;
    double seconds = 0;
    double cueSeconds =
        -1;  // until the deck, standing at the phase's start, showed its frame (-1: never)
};

// One player and what the probe learnt of it. Probe thread only, but for openSeconds and
// loadDone (set by the load-complete callback on the player's decode thread, openSeconds first).
struct Deck {
    int number = 0;  // 1-based, for the lines
    std::string path;
    std::unique_ptr<MoviePlayer> player;
    VideoBufferManager2Tier* cache = nullptr;
    Clock::time_point openStart;
    std::atomic<bool> loadDone{false};
    double openSeconds = 0;  // written by the callback before loadDone
    double length = 0, fps = 0, offset = 0;
    int frames = 0, width = 0, height = 0;
    // The frame cache's frames and the most they take, and what the decoder holds apart from it.
    int cacheFrames = 0;
    uint64_t cacheBytes = 0, decoderBytes = 0;
    double longestLookupMs = 0;
    double longestLockWaitMs = 0;
    std::vector<PhaseResult> results;
    // The running phase's state.
    uint64_t decodedAtStart = 0;
    uint64_t decodedAtFirstCycle = 0;
    int64_t lastStart = -1;
    uint32_t lastDelivered = 0;
    double lastChange = 0;
};

void OnLoadDone(void* argument) {
    auto* deck = static_cast<Deck*>(argument);
    deck->openSeconds = std::chrono::duration<double>(Clock::now() - deck->openStart).count();
    deck->loadDone.store(true);
}

// The render thread's frame lookup for a deck: the wanted and the delivered frame (0: none);
// *longestMs grows to the lookup's time.
std::pair<uint32_t, uint32_t> Look(Deck& deck, double* longestMs) {
    uint32_t wanted = 0, delivered = 0;
    deck.player->VisitMovie([&](QFXMovie* m) {
        GLTextureObj* before = nullptr;
        GLTextureObj* after = nullptr;
        double mix = 0;
        const auto lookup = Clock::now();
        m->GetFrameTextures(&before, &after, &mix);
        *longestMs = std::max(
            *longestMs, std::chrono::duration<double, std::milli>(Clock::now() - lookup).count());
        wanted = m->GetCurrentFrame();
        if (before) delivered = before->frameNumber;
        if (before) before->itemLock.Unlock();
        if (after) after->itemLock.Unlock();
    });
    return {wanted, delivered};
}

uint64_t DecodedSoFar(VideoBufferManager2Tier* cache) {
    auto c = cache->GetCounters();
    return c.allocations + c.recycles;
}

double Percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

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

// For a deck that does not settle: the batch its decoder was last given and the frames its
// cache holds, as ranges ("1-20 31-40").
std::string DescribeCache(VideoBufferManager2Tier* cache, int frames) {
    std::string held;
    cache->LockAll();
    const DecodeRequest* request = cache->GetDecodeRequest();
    const std::string batch = "last batch " + std::to_string(request->startFrame) + "-" +
                              std::to_string(request->endFrame) +
                              (request->backward ? " backward" : " forward");
    cache->UnlockAll();
    int from = 0;
    for (int f = 1; f <= frames + 1; ++f) {
        const bool has = f <= frames && cache->HasFrame(uint32_t(f));
        if (has && from == 0) from = f;
        if (!has && from != 0) {
            held += (held.empty() ? "" : " ") + std::to_string(from) +
                    (f - 1 > from ? "-" + std::to_string(f - 1) : "");
            from = 0;
        }
    }
    return batch + ", cached " + (held.empty() ? "nothing" : held);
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

// The process's peak resident memory in MB (VmHWM), 0 when the system does not say.
double PeakRssMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// CPU seconds this process has used so far, all its threads (GStreamer's too).
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

const char* FormatName(int code) {
    switch (code) {
        case PixelBufferObj::kFormatBGRA:
            return "BGRA";
        case PixelBufferObj::kFormatUYVY:
            return "UYVY";
        case PixelBufferObj::kFormatYUY2:
            return "YUY2";
        case PixelBufferObj::kFormatRGBA:
            return "RGBA";
        case PixelBufferObj::kFormatABGR:
            return "ABGR";
        case PixelBufferObj::kFormatBGR:
            return "BGR";
        case PixelBufferObj::kFormatRGB:
            return "RGB";
        default:
            return "other";
    }
}

// One deck's flat-out run: its own movie and deck frame cache, no player; the whole file as one
// forward batch through the movie's Decode, the call a decode step makes. False when the file
// does not open or delivers nothing.
bool FlatOut(int number, const std::string& backend, const std::string& path, uint32_t budget) {
    NoGLUploader noGL;
    auto cache = std::make_unique<VideoBufferManager2Tier>(
        MoviePlayer::kFrameCachePixelBuffers, MoviePlayer::kFrameCacheTextures, nullptr);
    cache->SetTextureUploader(&noGL);
    std::unique_ptr<QFXMovie> movie(backend == "ffmpeg" ? QFXMovieFFmpeg::Make(budget)
                                                        : QFXMovieGst::Make(budget));
    movie->SetBufferManager(cache.get());
    bool ok = false;
    const auto openStart = Clock::now();
    if (movie->Open(path.c_str()) != QFXMovie::kOpenOk) {
        std::printf("deck %d %s: not open\n", number, path.c_str());
    } else {
        const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
        const int frames = movie->GetFrameCount();
        const uint64_t before = DecodedSoFar(cache.get());
        DecodeRequest request;
        request.startFrame = 1;
        request.endFrame = frames;
        request.flags = DecodeRequest::kFlagRunToEnd | DecodeRequest::kFlagUrgent;
        request.manager = cache.get();
        request.policy = cache->GetDecodePolicy();
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        movie->Decode(&request);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpuSeconds = CpuSeconds() - cpuStart;
        const uint64_t decoded = DecodedSoFar(cache.get()) - before;
        const char* format = "none";
        cache->LockAll();
        if (PixelBufferObj* b =
                cache->GetPixelBufferCache()->NearestAtOrBefore(uint32_t(frames), nullptr, false)) {
            format = FormatName(b->formatCode);
        }
        cache->UnlockAll();
        // A comparison with another decoder is fair on as many decoder threads as the deck's got.
        int threads = 0;
        if (auto* gst = dynamic_cast<QFXMovieGst*>(movie.get()))
            threads = gst->GetGstDecoder()->GetDecoderThreads();
        std::printf(
            "deck %d flat out: %s: %dx%d, decoded %llu of %d frames in %.3f s (%.1f per second), "
            "CPU %.2f ms "
            "a frame, format %s, cache of %d frames, decoder threads %d; open in %.3f s\n",
            number, path.c_str(), movie->GetWidth(), movie->GetHeight(),
            static_cast<unsigned long long>(decoded), frames, seconds,
            seconds > 0 ? decoded / seconds : 0.0,
            decoded > 0 ? cpuSeconds * 1000 / double(decoded) : 0.0, format,
            cache->GetPixelBufferCapacity(), threads, openSeconds);
        ok = decoded > 0;
    }
    movie->Close();
    // The movie flushes the cache it is attached to when it goes, so the cache goes after it.
    movie.reset();
    cache->SetTextureUploader(nullptr);
    return ok;
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: movie-probe [--backend auto|gst|ffmpeg] [--threads N] "
        "[--script all|forward,double,jump,scratch] [--gl] [--quiet] [--budget MB] [--check] "
        "[--decks N] [--flat-out | --chase] <file> [<file>...]\n");
}

// --chase: every deck from its first frame as fast as its decode thread delivers, all at once;
// 1 when a deck got stuck (nothing new for the hang guard's time), else 0.
int Chase(std::vector<std::unique_ptr<Deck>>& decks) {
    struct Run {
        uint32_t frame = 1;
        bool done = false;
        bool stuck = false;
        double seconds = 0;
        double longestLookupMs = 0;
        uint64_t decodedAtStart = 0;
        Clock::time_point lastProgress;
    };
    std::vector<Run> runs(decks.size());
    const auto start = Clock::now();
    for (size_t d = 0; d < decks.size(); ++d) {
        decks[d]->player->VisitMovie([](QFXMovie* m) { m->FlushBuffers(); });
        runs[d].decodedAtStart = DecodedSoFar(decks[d]->cache);
        runs[d].lastProgress = start;
    }
    for (size_t left = decks.size(); left > 0;) {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        for (size_t d = 0; d < decks.size(); ++d) {
            Deck& deck = *decks[d];
            Run& run = runs[d];
            if (run.done) continue;
            // The middle of the frame; the pace so far tells the policy how fast the deck moves.
            const double position = (run.frame - 0.5) / deck.fps;
            const double rate = std::max(1.0, elapsed > 0 ? position / elapsed : 1.0);
            deck.player->Seek(position, &rate);
            Look(deck, &run.longestLookupMs);
            uint32_t f = run.frame;
            while (f < uint32_t(deck.frames) && deck.cache->HasFrame(f + 1)) ++f;
            if (f != run.frame) {
                run.frame = f;
                run.lastProgress = now;
            }
            const bool atEnd = run.frame >= uint32_t(deck.frames);
            if (atEnd || now - run.lastProgress > std::chrono::milliseconds(kSettleWaitMs)) {
                run.done = true;
                run.stuck = !atEnd;
                run.seconds = std::chrono::duration<double>(run.lastProgress - start).count();
                --left;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int exitCode = 0;
    for (size_t d = 0; d < decks.size(); ++d) {
        const Deck& deck = *decks[d];
        const Run& run = runs[d];
        const double fps = run.seconds > 0 ? run.frame / run.seconds : 0.0;
        std::printf(
            "deck %d chase: %u of %d frames in %.3f s (%.1f per second, %.2fx the movie's rate), "
            "decoded %llu "
            "frames, longest frame lookup %.2f ms%s\n",
            deck.number, run.frame, deck.frames, run.seconds, fps,
            deck.fps > 0 ? fps / deck.fps : 0.0,
            static_cast<unsigned long long>(DecodedSoFar(deck.cache) - run.decodedAtStart),
            run.longestLookupMs, run.stuck ? ", stuck" : "");
        if (run.stuck) exitCode = 1;
    }
    return exitCode;
}

// Plays the script on every deck at once and prints the figures; the exit code.
// Stands every deck still at the phase's start until it shows its frame there (a deck cued
// before play: a start inside a long group of pictures decodes from its keyframe first), at
// most kCueWaitSeconds; each deck's time goes into its phase result.
void CueDecks(std::vector<std::unique_ptr<Deck>>& decks, const Phase& phase) {
    const double still = 0.0;
    for (auto& deck : decks)
        deck->player->Seek(deck->offset + phase.position(0.0, 0.0, deck->length), &still);
    const auto start = Clock::now();
    size_t left = decks.size();
    for (int tick = 0; left > 0; ++tick) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (t > kCueWaitSeconds) break;
        for (auto& deck : decks) {
            PhaseResult& r = deck->results.back();
            if (r.cueSeconds >= 0) continue;
            double ignored = 0;
            const auto [wanted, delivered] = Look(*deck, &ignored);
            if (wanted != 0 && delivered == wanted) {
                r.cueSeconds = t;
                --left;
            }
        }
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<int64_t>((tick + 1) * 1e6 / kTickHz)));
    }
}

int RunScript(std::vector<std::unique_ptr<Deck>>& decks, const std::string& script, double shortest,
              bool check, bool quiet) {
    std::vector<Phase> phases;
    const double playSeconds = std::min(4.0, shortest * 0.6);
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
    int exitCode = 0;

    for (const Phase& phase : phases) {
        // Each phase starts from the deck's start position with an empty cache, so phases do
        // not profit from each other.
        for (auto& deck : decks) {
            deck->player->VisitMovie([](QFXMovie* m) { m->FlushBuffers(); });
            deck->cache->ResetLongestLockWait();
            deck->results.emplace_back();
            deck->decodedAtStart = DecodedSoFar(deck->cache);
            deck->decodedAtFirstCycle = deck->decodedAtStart;
            deck->lastStart = -1;
            deck->lastDelivered = 0;
            deck->lastChange = 0;
        }
        if (!check) CueDecks(decks, phase);
        const auto start = Clock::now();
        const int ticks = static_cast<int>(phase.seconds * kTickHz);
        bool settled = true;
        for (int tick = 0; tick < ticks && settled; ++tick) {
            if (!check) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<int64_t>(tick * 1e6 / kTickHz)));
            }
            const double t = tick / kTickHz;
            const double rate = phase.rate(t);
            for (auto& deck : decks)
                deck->player->Seek(deck->offset + phase.position(t, 0.0, deck->length), &rate);
            // Lockstep: the render thread looks at each deck's new position at once (so the
            // cache knows which frames the deck shows), then every deck's decode thread
            // catches up before the look that counts.
            if (check) {
                for (auto& deck : decks) Look(*deck, &deck->results.back().longestLookupMs);
            }
            for (auto& deck : decks) {
                if (check && !WaitUntilSettled(deck->cache)) {
                    std::printf(
                        "CHECK FAILED: deck %d %s tick %d: the decode thread did not settle within "
                        "%d ms "
                        "(frame %u; %s)\n",
                        deck->number, phase.name.c_str(), tick, kSettleWaitMs,
                        deck->cache->GetCurrentFrame(),
                        DescribeCache(deck->cache, deck->frames).c_str());
                    exitCode = 1;
                    settled = false;
                    break;
                }
            }
            if (!settled) break;
            for (auto& deck : decks) {
                PhaseResult& r = deck->results.back();
                VideoBufferManager2Tier* cache = deck->cache;
                const auto [wanted, delivered] = Look(*deck, &r.longestLookupMs);
                cache->LockAll();
                const DecodeRequest* request = cache->GetDecodeRequest();
                if (request->backward && request->startFrame != deck->lastStart)
                    ++r.backwardBatches;
                deck->lastStart = request->startFrame;
                cache->UnlockAll();

                ++r.ticks;
                const long lag = std::labs(long(wanted) - long(delivered));
                const bool exact = delivered == wanted;
                const bool exactOrPrevious = exact || delivered + 1 == wanted;
                if (exact) ++r.hits;
                if (delivered + 1 == wanted) ++r.behindByOne;
                if (delivered > wanted) ++r.later;
                if (t >= kWarmUpSeconds) {
                    r.largestLag = std::max(r.largestLag, delivered == 0 ? long(wanted) : lag);
                    ++r.ticksAfterWarmUp;
                    if (exact) ++r.hitsAfterWarmUp;
                    if (exactOrPrevious) ++r.hitsOrPreviousAfterWarmUp;
                }
                if (phase.rate == RateOne && t >= kWarmUpSeconds && phase.position != Jump &&
                    !exactOrPrevious) {
                    ++r.badAfterWarmUp;
                }
                if (phase.position == Scratch && t >= kScratchPeriod) {
                    ++r.ticksAfterFirstCycle;
                    if (exactOrPrevious) ++r.hitsOrPreviousAfterFirstCycle;
                }
                if (delivered != deck->lastDelivered || exact) {
                    deck->lastDelivered = delivered;
                    deck->lastChange = t;
                }
                r.longestStall = std::max(r.longestStall, t - deck->lastChange);
                if (phase.position == Scratch &&
                    tick == static_cast<int>(kScratchPeriod * kTickHz)) {
                    deck->decodedAtFirstCycle = DecodedSoFar(cache);
                }
                if (!quiet) {
                    std::printf("deck %d %-10s tick %4d  t %6.3f  wanted %6u  delivered %6u%s\n",
                                deck->number, phase.name.c_str(), tick, t, wanted, delivered,
                                exact      ? ""
                                : lag == 1 ? "  (-1)"
                                           : "  MISS");
                }
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& deck : decks) {
            PhaseResult& r = deck->results.back();
            r.seconds = seconds;
            r.decoded = DecodedSoFar(deck->cache) - deck->decodedAtStart;
            if (phase.position == Scratch)
                r.decodedAfterFirstCycle = DecodedSoFar(deck->cache) - deck->decodedAtFirstCycle;
            deck->longestLookupMs = std::max(deck->longestLookupMs, r.longestLookupMs);
            r.longestLockWaitMs = deck->cache->GetCounters().longestLockWaitUs / 1000.0;
            deck->longestLockWaitMs = std::max(deck->longestLockWaitMs, r.longestLockWaitMs);
        }
        if (!settled) break;
    }

    std::printf("\n");
    for (auto& deck : decks) {
        for (size_t i = 0; i < deck->results.size(); ++i) {
            const Phase& p = phases[i];
            const PhaseResult& r = deck->results[i];
            std::printf(
                "deck %d %s: exact %d/%d (%.1f%%), after the warm-up exact %.1f%% and exact or "
                "previous "
                "%.1f%%, one behind %d, later than wanted %d, largest lag %ld frames after the "
                "warm-up, "
                "longest stall %.3f s, decoded %llu frames (%.1f per second), longest frame lookup "
                "%.2f ms, "
                "longest lock wait %.2f ms",
                deck->number, p.name.c_str(), r.hits, r.ticks, Percent(r.hits, r.ticks),
                Percent(r.hitsAfterWarmUp, r.ticksAfterWarmUp),
                Percent(r.hitsOrPreviousAfterWarmUp, r.ticksAfterWarmUp), r.behindByOne, r.later,
                r.largestLag, r.longestStall, static_cast<unsigned long long>(r.decoded),
                r.seconds > 0 ? r.decoded / r.seconds : 0.0, r.longestLookupMs,
                r.longestLockWaitMs);
            if (r.cueSeconds >= 0)
                std::printf(", cued in %.2f s", r.cueSeconds);
            else if (!check)
                std::printf(", not cued in %.0f s", kCueWaitSeconds);
            if (p.position == Scratch) {
                std::printf(
                    ", after the first cycle exact or previous %.1f%%, backward batches %d, "
                    "decoded after "
                    "the first cycle %llu",
                    Percent(r.hitsOrPreviousAfterFirstCycle, r.ticksAfterFirstCycle),
                    r.backwardBatches, static_cast<unsigned long long>(r.decodedAfterFirstCycle));
            }
            std::printf("\n");
            if (!check) continue;
            if (r.longestStall > kMaxStallSeconds) {
                std::printf("CHECK FAILED: deck %d %s stalled %.3f s\n", deck->number,
                            p.name.c_str(), r.longestStall);
                exitCode = 1;
            }
            if (r.later > 0) {
                std::printf(
                    "CHECK FAILED: deck %d %s: %d ticks showed a frame after the wanted one\n",
                    deck->number, p.name.c_str(), r.later);
                exitCode = 1;
            }
            if (p.rate == RateOne && p.position == Forward && r.badAfterWarmUp > 0) {
                std::printf(
                    "CHECK FAILED: deck %d %s: %d ticks after the warm-up showed neither the "
                    "wanted frame "
                    "nor the one before\n",
                    deck->number, p.name.c_str(), r.badAfterWarmUp);
                exitCode = 1;
            }
            if (p.position == Scratch) {
                const double cycleFrames = 2 * 2 * kScratchAmplitude * deck->fps;
                // A decoder that stood below the window and decoded on through it left nothing for
                // a backward batch: that scratch showed every frame without one.
                const bool allShown = r.ticksAfterFirstCycle > 0 && r.decodedAfterFirstCycle == 0 &&
                                      r.hitsOrPreviousAfterFirstCycle == r.ticksAfterFirstCycle;
                if (r.backwardBatches == 0 && !allShown) {
                    std::printf("CHECK FAILED: deck %d scratch made no backward batch\n",
                                deck->number);
                    exitCode = 1;
                }
                if (r.decodedAfterFirstCycle > cycleFrames * kScratchNewShare) {
                    std::printf(
                        "CHECK FAILED: deck %d scratch decoded %llu frames after its first cycle\n",
                        deck->number, static_cast<unsigned long long>(r.decodedAfterFirstCycle));
                    exitCode = 1;
                }
            }
        }
    }
    // The whole run's figures per deck: the render thread's longest lookup and lock wait, and
    // the cache's counters.
    for (auto& deck : decks) {
        const auto counters = deck->cache->GetCounters();
        std::printf("deck %d: longest frame lookup %.2f ms, longest lock wait %.2f ms; cache: %s\n",
                    deck->number, deck->longestLookupMs, deck->longestLockWaitMs,
                    VideoBufferManager2Tier::FormatCounters(counters).c_str());
    }
    return exitCode;
}

}  // namespace

// LeakSanitizer: GLib replaces its quark table as it grows and never frees the old one; its
// frames carry no frame pointers, so GLib's allocations are exempt as a whole here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

int main(int argc, char** argv) {
    // Decks cache packed frames as the engine's do, whatever textures take.
    PackedFramesForRGBTextures.store(true);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string backend = "gst", script = "all";
    std::vector<std::string> paths;
    bool gl = false, quiet = false, check = false, flatOut = false, chase = false;
    int budgetMB = kDefaultBudgetMB, deckCount = 1;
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
        } else if (a == "--decks" && i + 1 < argc) {
            deckCount = std::atoi(argv[++i]);
        } else if (a == "--gl") {
            gl = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--flat-out") {
            flatOut = true;
        } else if (a == "--chase") {
            chase = true;
        } else if (!a.empty() && a[0] != '-') {
            paths.push_back(a);
        } else {
            Usage();
            return 2;
        }
    }
    if (paths.empty() || deckCount < 1 || deckCount > kMaxDecks ||
        (backend != "auto" && backend != "gst" && backend != "ffmpeg")) {
        Usage();
        return 2;
    }
    const uint32_t budget = uint32_t(std::clamp(budgetMB, 1, 2047)) * 1024 * 1024;

    if (flatOut) {
        // No GL: nothing is drawn, the textures stand in unread.
        RectangleTexturesSupported.store(true);
        InitMovieSystem();
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        for (int d = 0; d < deckCount; ++d) {
            threads.emplace_back([&, d] {
                if (!FlatOut(d + 1, backend, paths[size_t(d) % paths.size()], budget))
                    failed.fetch_add(1);
            });
        }
        for (auto& t : threads) t.join();
        ShutdownMovieSystem();
        std::printf("peak RSS %.1f MB (VmHWM)\n", PeakRssMB());
        return failed.load() ? 1 : 0;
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
        // Decks cache packed frames either way; textures take them or get them converted.
        std::printf("GL: decks cache UYVY frames, %s\n", YUVTexturesAccepted.load()
                                                             ? "drawn as packed textures"
                                                             : "converted to BGRA as uploaded");
    } else {
        RectangleTexturesSupported.store(true);
    }

    InitMovieSystem();
    if (backend == "gst") SetMovieMaker(&MakeGstMovie);
    if (backend == "ffmpeg") SetMovieMaker(&MakeFFmpegMovie);
    NoGLUploader noGL;
    int exitCode = 0;
    {
        std::vector<std::unique_ptr<Deck>> decks;
        for (int d = 0; d < deckCount; ++d) {
            auto deck = std::make_unique<Deck>();
            deck->number = d + 1;
            deck->path = paths[size_t(d) % paths.size()];
            deck->player = std::make_unique<MoviePlayer>();
            deck->player->Start();
            deck->cache = dynamic_cast<VideoBufferManager2Tier*>(deck->player->GetBufferManager());
            if (!deck->cache) {
                std::fprintf(stderr, "movie-probe: the player has no two-tier frame cache\n");
                return 1;
            }
            if (!gl) deck->cache->SetTextureUploader(&noGL);
            deck->player->SetBufferBudget(int(budget));
            decks.push_back(std::move(deck));
        }
        // Every deck loads at once, as a host loading both decks; each load's end, opened or
        // refused, is reported as it comes (the wait only bounds a back-end that never answers).
        const auto openStart = Clock::now();
        for (auto& deck : decks) {
            deck->openStart = openStart;
            deck->player->SetLoadCallback(&OnLoadDone, deck.get());
            deck->player->LoadFile(deck->path.c_str());
        }
        bool allOpen = true;
        double shortest = 0;
        for (auto& deck : decks) {
            while (!deck->loadDone.load() &&
                   Clock::now() - openStart < std::chrono::milliseconds(kOpenWaitMs)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            deck->player->SetLoadCallback(nullptr, nullptr);
            if (!deck->loadDone.load())
                deck->openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
            deck->player->VisitMovie([&](QFXMovie* m) {
                deck->length = m->GetLength();
                deck->fps = m->GetFrameRate();
                deck->frames = m->GetFrameCount();
                deck->width = m->GetWidth();
                deck->height = m->GetHeight();
                deck->cacheFrames = m->ComputeBufferCount();
                deck->cacheBytes =
                    uint64_t(deck->cacheFrames) *
                    (QFXMovie::FrameBytes(deck->width, deck->height, m->GetCachesUyvy(),
                                          RectangleTexturesSupported.load()) +
                     QFXMovie::kFrameOverheadBytes);
                deck->decoderBytes = m->GetDecoderBytes();
            });
            if (!deck->player->IsOpen()) {
                // A refusal has printed its reason already; only a load that never ended is said
                // here.
                if (!deck->loadDone.load()) {
                    std::printf("%s: no answer after %.3f s\n", deck->path.c_str(),
                                deck->openSeconds);
                }
                std::printf("%s: not open (%.3f s)\n", deck->path.c_str(), deck->openSeconds);
                allOpen = false;
                continue;
            }
            // A chase runs every deck from its first frame.
            deck->offset =
                chase ? 0.0 : (deck->number - 1) * kDeckSpread * deck->length / deckCount;
            shortest = shortest == 0 ? deck->length : std::min(shortest, deck->length);
            std::printf(
                "deck %d %s: %dx%d, %d frames at %.4f fps, %.3f s; open in %.3f s; positions from "
                "%.3f s\n",
                deck->number, deck->path.c_str(), deck->width, deck->height, deck->frames,
                deck->fps, deck->length, deck->openSeconds, deck->offset);
            // The budget is the cache's; the decoder's pictures come on top of it.
            std::printf(
                "deck %d memory: cache %d frames, at most %.1f MB; decoder %.1f MB besides\n",
                deck->number, deck->cacheFrames, deck->cacheBytes / 1048576.0,
                deck->decoderBytes / 1048576.0);
        }
        if (!allOpen) return 1;

        const int scriptCode =
            chase ? Chase(decks) : RunScript(decks, script, shortest, check, quiet);
        if (scriptCode != 0) exitCode = scriptCode;
        if (scriptCode == 2) return 2;
        for (auto& deck : decks) {
            if (!gl) deck->cache->SetTextureUploader(nullptr);
        }
        // The players (their decode threads) end before the movie system.
        decks.clear();
    }
    ShutdownMovieSystem();
    std::printf("peak RSS %.1f MB (VmHWM)\n", PeakRssMB());
    if (window) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
        glfwTerminate();
    }
    return exitCode;
}
