#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/GLTextureObj.h"
#include "platform/MonotonicClock.h"
#include "platform/Sync.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager2Tier.h"
#include "playback/doubles/FakeFrameCache.h"
#include "playback/doubles/SyntheticMovie.h"
#include "playback/doubles/TempDir.h"

namespace {

constexpr int kTimeoutMs = 5000;
// A bound on a call that must not wait for the decode thread's work: a hang guard, generous.
constexpr int kHangGuardMs = 20000;
constexpr double kFps = 25.0;
constexpr int kFrames = 250;

// What the load-complete callback saw, on the decode thread.
struct LoadLog {
    MoviePlayer* player = nullptr;
    std::atomic<int> count{0};
    std::mutex mutex;
    std::vector<bool> open;                  // mutex
    std::vector<std::pair<int, int>> sizes;  // mutex
    Sync done;
    std::vector<std::string> nextPaths;  // queued, in order, from inside the first callback

    static void OnLoad(void* argument) {
        auto* log = static_cast<LoadLog*>(argument);
        int w = -1, h = -1;
        log->player->GetSize(&w, &h);
        const bool open = log->player->IsOpen();
        {
            std::lock_guard<std::mutex> hold(log->mutex);
            log->open.push_back(open);
            log->sizes.emplace_back(w, h);
        }
        if (log->count.fetch_add(1) == 0) {
            for (const std::string& next : log->nextPaths) log->player->LoadFile(next.c_str());
        }
        log->done.Set();
    }
    bool WaitFor(int loads) {
        const uint64_t end = MonotonicClock::NowMs() + kTimeoutMs;
        while (count.load() < loads) {
            if (MonotonicClock::NowMs() > end) return false;
            done.Wait(50);
        }
        return true;
    }
    bool OpenAt(size_t i) {
        std::lock_guard<std::mutex> hold(mutex);
        return i < open.size() && open[i];
    }
};

// Holds a load once, where the new movie is handed the budget given during the load: its
// position, output size and budget handed over, the load not yet ended.
Sync& LoadHeld() {
    static Sync held;
    return held;
}
Sync& LoadGoesOn() {
    static Sync goOn;
    return goOn;
}
void HoldTheLoad() {
    SyntheticMovie::SetBudgetHook(nullptr);
    LoadHeld().Set();
    LoadGoesOn().Wait(kHangGuardMs);
}

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        SetMovieMaker(&SyntheticMovie::Make);
        SyntheticFile plain;
        ASSERT_TRUE(plain.Write(dir.File("plain.syn")));
        SyntheticFile other;
        other.frames = 500;  // 20 s
        other.width = 32;
        other.height = 18;
        other.refuse = "gst";
        ASSERT_TRUE(other.Write(dir.File("long.syn")));
        SyntheticFile empty;
        empty.frames = 0;
        ASSERT_TRUE(empty.Write(dir.File("empty.syn")));
        savedBudget = GetDefaultBufferBudget();
        player = std::make_unique<MoviePlayer>(CacheMaker());
        log.player = player.get();
        player->SetLoadCallback(&LoadLog::OnLoad, &log);
    }
    void TearDown() override {
        SyntheticMovie::SetBudgetHook(nullptr);
        LoadGoesOn().Set();  // a load a failed check left held goes on
        player.reset();
        SetMovieMaker(nullptr);
        SetDefaultBufferBudget(savedBudget);  // process-wide: a player's budget sets it
    }
    virtual MoviePlayer::FrameCacheMaker CacheMaker() { return &FakeFrameCache::Make; }
    void RunLoadsDuringPlayback();
    FakeFrameCache& Cache() { return *static_cast<FakeFrameCache*>(player->GetBufferManager()); }
    std::string FileName() {
        std::string name;
        player->VisitMovie([&](QFXMovie* m) { name = m->GetFileName(); });
        return name;
    }

    TempDir dir;
    LoadLog log;
    std::unique_ptr<MoviePlayer> player;
    uint32_t savedBudget = 0;
};

TEST_F(Player, AnswersWithoutAMovieBeforeStartAndGetsOneAtStart) {
    int w = 7, h = 7;
    player->GetSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(player->IsOpen());
    EXPECT_EQ(player->GetBufferCount(), 0);
    EXPECT_EQ(player->GetMissCount(), 0);
    player->Seek(3.0, nullptr);  // no movie: only the requested position
    EXPECT_DOUBLE_EQ(player->GetRequestedPosition(), 3.0);

    player->Start();
    bool visited = false;
    EXPECT_TRUE(player->VisitMovie([&](QFXMovie* m) {
        visited = true;
        EXPECT_EQ(m->GetTypeCode(), QFXMovie::kTypeGst);
        EXPECT_EQ(Cache().CurrentMovie(), m);
    }));
    EXPECT_TRUE(visited);
    EXPECT_FALSE(player->IsOpen());
    EXPECT_EQ(player->GetBufferCount(), QFXMovie::kMinBufferCount);
    EXPECT_EQ(log.count.load(), 0);
}

TEST_F(Player, LoadCallsBackWithTheStateOfTheNewMovie) {
    player->Start();
    player->LoadFile(dir.File("plain.syn").c_str());
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(log.OpenAt(0));
    {
        std::lock_guard<std::mutex> hold(log.mutex);
        EXPECT_EQ(log.sizes[0], std::make_pair(64, 36));
    }
    EXPECT_TRUE(player->IsOpen());

    // A file the first back-end refuses: the movie is replaced, the cache follows it.
    player->LoadFile(dir.File("long.syn").c_str());
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_TRUE(log.OpenAt(1));
    player->VisitMovie([&](QFXMovie* m) {
        EXPECT_EQ(m->GetTypeCode(), QFXMovie::kTypeFFmpeg);
        EXPECT_EQ(Cache().CurrentMovie(), m);
        EXPECT_EQ(m->GetPositionPointer(), m->GetPositionPointer());
        EXPECT_EQ(m->GetDataStore(), player->GetDataStore());
    });
}

TEST_F(Player, FailedLoadCallsBackWithTheMovieNotOpen) {
    player->Start();
    player->LoadFile(dir.File("plain.syn").c_str());
    ASSERT_TRUE(log.WaitFor(1));
    const std::string failures[] = {dir.File("empty.syn"), dir.File("missing.syn"), dir.Path()};
    int expected = 1;
    for (const std::string& path : failures) {
        player->LoadFile(path.c_str());
        ASSERT_TRUE(log.WaitFor(++expected)) << path;
        EXPECT_FALSE(log.OpenAt(expected - 1)) << path;
        EXPECT_FALSE(player->IsOpen()) << path;
    }
}

TEST_F(Player, TwoLoadsWithinOneWaitLoadOnlyTheSecondOnce) {
    // The two later loads are queued from inside the first load's callback, on the decode
    // thread itself, so both certainly arrive before it looks for a pending load again.
    const std::string first = dir.File("long.syn"), dropped = dir.File("empty.syn"),
                      kept = dir.File("plain.syn");
    log.nextPaths = {dropped, kept};
    player->Start();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    player->LoadFile(first.c_str());
    ASSERT_TRUE(log.WaitFor(2));
    MonotonicClock::SleepMs(100);  // room for a wrong third load
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.count.load(), 2);
    const std::string line = "Attempting to Load: ";
    const size_t firstLine = out.find(line + first + "\n");
    const size_t keptLine = out.find(line + kept + "\n");
    EXPECT_NE(firstLine, std::string::npos) << out;
    EXPECT_NE(keptLine, std::string::npos) << out;
    EXPECT_EQ(out.find(line + dropped), std::string::npos) << out;
    EXPECT_EQ(out.find(line, firstLine + 1), keptLine) << out;
    EXPECT_EQ(out.rfind(line), keptLine) << out;
    EXPECT_EQ(FileName(), kept);
}

TEST_F(Player, SeekDuringAPendingLoadStartsTheNewMovieThere) {
    player->Start();
    player->LoadFile(dir.File("long.syn").c_str());
    const double rate = 1.0;
    player->Seek(12.5, &rate);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_DOUBLE_EQ(player->GetSharedPosition(), 12.5);
    player->VisitMovie([&](QFXMovie* m) { EXPECT_DOUBLE_EQ(m->GetPosition(), 12.5); });

    // After the load, seeks go to the movie, which wraps them.
    player->Seek(21.0, &rate);
    EXPECT_DOUBLE_EQ(player->GetSharedPosition(), 1.0);
    EXPECT_DOUBLE_EQ(player->GetRequestedPosition(), 21.0);
    player->Seek(NAN, &rate);
    EXPECT_DOUBLE_EQ(player->GetSharedPosition(), 1.0);
}

// A seek, an output size and a budget that come while a load ends, after it handed the new movie
// the ones it had, reach the new movie all the same.
TEST_F(Player, WhatComesWhileALoadEndsReachesTheNewMovie) {
    LoadHeld().Wait(0);  // no signal left from an earlier run
    LoadGoesOn().Wait(0);
    player->SetBufferBudget(32 << 20);  // no movie yet: handed to the first one loaded
    player->Start();
    SyntheticMovie::SetBudgetHook(&HoldTheLoad);
    player->LoadFile(dir.File("long.syn").c_str());
    ASSERT_EQ(LoadHeld().Wait(kHangGuardMs), Sync::kWaitSignalled);
    const double rate = 1.0;
    player->Seek(12.5, &rate);
    player->SetOutputSize(320, 180);
    player->SetBufferBudget(48 << 20);
    LoadGoesOn().Set();
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_DOUBLE_EQ(player->GetSharedPosition(), 12.5);
    EXPECT_TRUE(player->VisitMovie([&](QFXMovie* m) {
        EXPECT_DOUBLE_EQ(m->GetPosition(), 12.5);
        auto* movie = static_cast<SyntheticMovie*>(m);
        EXPECT_EQ(movie->OutputWidth(), 320);
        EXPECT_EQ(movie->OutputHeight(), 180);
        EXPECT_EQ(m->GetBudget(), 48u << 20);
    }));
}

TEST_F(Player, CallbackMayQueueTheNextLoad) {
    const std::string next = dir.File("long.syn");
    log.nextPaths = {next};
    player->Start();
    player->LoadFile(dir.File("plain.syn").c_str());
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(FileName(), next);
}

TEST_F(Player, PathOf511BytesLoadsWholeLongerIsRefused) {
    // Folders of 100 bytes until the file's path has exactly 511 bytes.
    std::string folder = dir.Path();
    const std::string name = "/f.syn";
    while (folder.size() + 101 + name.size() <= 511) {
        folder += "/" + std::string(100, 'd');
    }
    const size_t rest = 511 - folder.size() - name.size() - 1;
    ASSERT_GT(rest, 0u);
    folder += "/" + std::string(rest, 'e');
    std::filesystem::create_directories(folder);
    const std::string path = folder + name;
    ASSERT_EQ(path.size(), 511u);
    SyntheticFile file;
    ASSERT_TRUE(file.Write(path));

    player->Start();
    player->LoadFile(path.c_str());
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(log.OpenAt(0));
    EXPECT_EQ(FileName(), path);

    const std::string tooLong = folder + "/gg.syn";
    ASSERT_EQ(tooLong.size(), 512u);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    player->LoadFile(tooLong.c_str());
    player->LoadFile(nullptr);
    // A refused path ends as a failed open: the clip is closed and the callback says so.
    ASSERT_TRUE(log.WaitFor(2));
    MonotonicClock::SleepMs(100);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("too long"), std::string::npos) << out;
    EXPECT_NE(out.find("No movie path given"), std::string::npos) << out;
    EXPECT_EQ(out.find("Attempting to Load"), std::string::npos) << out;
    EXPECT_EQ(out.find("Not a regular file"), std::string::npos) << out;
    EXPECT_FALSE(log.OpenAt(log.count.load() - 1));
    EXPECT_FALSE(player->IsOpen());
}

struct SettleCase {
    const char* name;
    double seconds;   // seek target
    double approach;  // settled here first when not NaN (as playback reaches the end)
    uint32_t before;  // frame at or before the position once settled
    uint32_t after;   // the next frame, 0 at the end
    double mix;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

// Uploads without GL for the deck's real frame cache: remembers which synthetic frame each
// texture entry received.
class SyntheticUploader : public TextureUploader {
public:
    void Upload(GLTextureObj* texture, PixelBufferObj* buffer, bool) override {
        std::lock_guard<std::mutex> hold(mutex_);
        content_[texture] = SyntheticFrame::FrameInBuffer(buffer);
        texture->SetValidData(true);
    }
    void Delete(GLTextureObj*) override {}
    uint32_t ContentOf(GLTextureObj* texture) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = content_.find(texture);
        return it != content_.end() ? it->second : 0;
    }
    static SyntheticUploader& Instance() {
        static SyntheticUploader uploader;
        return uploader;
    }

private:
    std::mutex mutex_;
    std::map<GLTextureObj*, uint32_t> content_;
};

VideoBufferManager* MakeDeckCacheWithoutGL(ThreadedTask* task) {
    auto* cache = new VideoBufferManager2Tier(MoviePlayer::kFrameCachePixelBuffers,
                                              MoviePlayer::kFrameCacheTextures, task);
    cache->SetTextureUploader(&SyntheticUploader::Instance());
    return cache;
}

// Runs on the fake cache and on the deck's real two-tier cache (uploads without GL).
class Settle : public Player, public ::testing::WithParamInterface<std::tuple<SettleCase, bool>> {
protected:
    bool RealCache() const { return std::get<1>(GetParam()); }
    MoviePlayer::FrameCacheMaker CacheMaker() override {
        return RealCache() ? &MakeDeckCacheWithoutGL : &FakeFrameCache::Make;
    }
    // The frames two handed-out textures hold, their locks released.
    void FramesOf(GLTextureObj* before, GLTextureObj* after, uint32_t* beforeFrame,
                  uint32_t* afterFrame) {
        if (!RealCache()) {
            Cache().FramesOfAndUnlock(before, after, beforeFrame, afterFrame);
            return;
        }
        *beforeFrame = before != nullptr ? SyntheticUploader::Instance().ContentOf(before) : 0;
        *afterFrame = after != nullptr ? SyntheticUploader::Instance().ContentOf(after) : 0;
        if (before != nullptr) before->itemLock.Unlock();
        if (after != nullptr) after->itemLock.Unlock();
    }
};

// Frame n (from 1) shows from (n - 1) / fps: half-way through it the earlier cached frame is
// n, the later n + 1, weight 0.5; at the last frame there is no later one, weight 0.
TEST_P(Settle, FrameBeforeThePositionOnceTheCacheIsIdle) {
    const SettleCase& c = std::get<0>(GetParam());
    VideoBufferManager* cache = player->GetBufferManager();
    player->Start();
    player->LoadFile(dir.File("plain.syn").c_str());
    ASSERT_TRUE(log.WaitFor(1));
    const double rate = 0.0;
    if (!std::isnan(c.approach)) {
        const uint32_t frame = static_cast<uint32_t>(std::floor(c.approach * kFps)) + 1;
        const uint64_t end = MonotonicClock::NowMs() + kTimeoutMs;
        while (!cache->HasFrame(frame + 1) && MonotonicClock::NowMs() < end) {
            player->Seek(c.approach, &rate);
            MonotonicClock::SleepMs(5);
        }
    }
    uint32_t before = 0, after = 0;
    double mix = -1;
    const uint64_t end = MonotonicClock::NowMs() + kTimeoutMs;
    while (MonotonicClock::NowMs() < end) {
        player->Seek(c.seconds, &rate);
        player->VisitMovie([&](QFXMovie* m) {
            GLTextureObj* b = nullptr;
            GLTextureObj* a = nullptr;
            m->GetFrameTextures(&b, &a, &mix);
            FramesOf(b, a, &before, &after);
        });
        if (before == c.before && after == c.after) break;
        MonotonicClock::SleepMs(5);
    }
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(after, c.after);
    EXPECT_NEAR(mix, c.mix, 1e-9);
}

std::vector<SettleCase> SettleCases() {
    // The decode policy plans from the frame after the current one, so the last frame is
    // fetched while play approaches it, not after a jump onto it.
    const double nearEnd = (kFrames - 3.5) / kFps;
    std::vector<SettleCase> cases = {
        {"first_frame", 0.5 / kFps, NAN, 1, 2, 0.5},
        {"last_frame", (kFrames - 0.5) / kFps, nearEnd, kFrames, 0, 0.0},
        {"past_the_end_wraps_to_the_first", (kFrames + 0.5) / kFps, NAN, 1, 2, 0.5},
        {"before_the_start_wraps_to_the_last", -0.5 / kFps, nearEnd, kFrames, 0, 0.0},
        {"two_lengths_on", (2 * kFrames + 41.5) / kFps, NAN, 42, 43, 0.5},
    };
    std::mt19937 random(20260101);
    static const char* names[] = {"random_a", "random_b", "random_c", "random_d"};
    for (const char* name : names) {
        const uint32_t k = 1 + random() % (kFrames - 1);
        cases.push_back({name, (k - 0.5) / kFps, NAN, k, k + 1, 0.5});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Settle,
                         ::testing::Combine(::testing::ValuesIn(SettleCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_two_tier_cache" : "_fake_cache");
                         });

TEST_F(Player, DestroyingMidBatchDoesNotWaitForTheFrame) {
    SyntheticFile slow;
    // One frame takes far longer than the hang guard below: a teardown that waited for it
    // could not pass, however loaded the machine.
    slow.delayMs = 60000;
    ASSERT_TRUE(slow.Write(dir.File("slow.syn")));
    player->Start();
    player->LoadFile(dir.File("slow.syn").c_str());
    ASSERT_TRUE(log.WaitFor(1));
    const int steps = Cache().DecodeStepCount();
    const double rate = 1.0;
    player->Seek(0.5 / kFps, &rate);
    const uint64_t end = MonotonicClock::NowMs() + kTimeoutMs;
    while (Cache().DecodeStepCount() == steps && MonotonicClock::NowMs() < end) {
        MonotonicClock::SleepMs(5);
    }
    MonotonicClock::SleepMs(50);  // inside the batch's wait
    const uint64_t start = MonotonicClock::NowMs();
    player.reset();
    EXPECT_LT(MonotonicClock::NowMs() - start, uint64_t{kHangGuardMs});
}

TEST_F(Player, DestroyingAnIdlePlayerReturnsPromptly) {
    player->Start();
    MonotonicClock::SleepMs(30);
    const uint64_t start = MonotonicClock::NowMs();
    player.reset();
    EXPECT_LT(MonotonicClock::NowMs() - start, uint64_t{kHangGuardMs});
}

TEST_F(Player, DestroyingWithALoadPendingOrNeverStarted) {
    player->Start();
    player->LoadFile(dir.File("plain.syn").c_str());
    player.reset();
    MoviePlayer neverStarted(&FakeFrameCache::Make);
    neverStarted.LoadFile(dir.File("plain.syn").c_str());
}

// Loads that replace the movie (the files alternate back-ends) while this thread calls the
// player as the renderer does; the sanitizers see any access to a movie being replaced.
void Player::RunLoadsDuringPlayback() {
    // Without a context the source takes the path without framebuffers: it holds a texture
    // of the movie from one render to the next.
    player->CreateEffectSource();
    ASSERT_NE(player->GetEffectSource(), nullptr);
    player->Start();
    std::atomic<bool> done{false};
    const std::string paths[] = {dir.File("plain.syn"), dir.File("long.syn"), dir.File("empty.syn"),
                                 dir.File("missing.syn")};
    std::thread loader([&] {
        for (int i = 0; i < 60 && !done.load(); ++i) {
            player->LoadFile(paths[i % 4].c_str());
            MonotonicClock::SleepMs(7 + i % 13);
        }
        done.store(true);
    });
    const uint64_t end = MonotonicClock::NowMs() + 3000;
    double t = 0;
    while (!done.load() && MonotonicClock::NowMs() < end) {
        t += 1.0 / 60;
        const double rate = 1.0;
        player->Seek(t, &rate);
        int w, h;
        player->GetSize(&w, &h);
        player->IsOpen();
        player->GetBufferCount();
        player->GetMissCount();
        player->SetOutputSize(640, 360);
        player->SetBufferBudget(64 << 20);
        player->SetTextureMode(1);
        player->SetAspectMode(int(t) % 4);
        player->SetOutputAspect(1.0 + (int(t) % 3));
        player->RenderSource(t);
        player->GetSourceValue();
        player->VisitMovie([&](QFXMovie* m) {
            GLTextureObj* b = nullptr;
            GLTextureObj* a = nullptr;
            double mix;
            m->GetFrameTextures(&b, &a, &mix);
            if (b != nullptr) b->itemLock.Unlock();
            if (a != nullptr) a->itemLock.Unlock();
        });
    }
    done.store(true);
    loader.join();
    // The decode thread may not have ended a load while the loader ran: waited for, not counted.
    EXPECT_TRUE(log.WaitFor(1)) << "no load ended";
    player.reset();  // with loads possibly still queued
}

TEST_F(Player, LoadsDuringPlaybackNeverReachAMovieBeingReplaced) { RunLoadsDuringPlayback(); }

class PlayerOnDeckCache : public Player {
protected:
    MoviePlayer::FrameCacheMaker CacheMaker() override { return &MakeDeckCacheWithoutGL; }
};

TEST_F(PlayerOnDeckCache, LoadsDuringPlaybackNeverReachAMovieBeingReplaced) {
    RunLoadsDuringPlayback();
}

}  // namespace
