// Commands posted from other threads (the render thread posts in the engine) while the main
// thread runs the queue and reports window events; the render thread's reads of the geometry go
// on at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/FakeWindowing.h"

namespace {

TEST(WindowCommandsThreadTest, PostingWhileTheMainThreadRunsTheQueue) {
    tvtest::FakeWindowing window(
        MonitorTable({{{0, 0, 1920, 1080}, 60.0}, {{1920, 0, 3840, 1080}, 75.0}}, 0));
    constexpr int kPosters = 3;
    constexpr int kPosts = 3000;
    std::atomic<int> running{kPosters};
    std::atomic<long> reads{0};
    std::atomic<int> passes{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            const int passesAtStart = passes.load();
            for (int k = 0; k < kPosts; ++k) {
                window.PostSize(200 + k % 50, 150 + k % 40);
                window.PostPosition(k % 100, p * 10);
                if (k % 97 == 0) window.PostAspectRatio(k % 2 ? 1.7778 : -1.0);
                if (k % 89 == 0) window.PostMonitor(k % 2);
                window.PostVisible(k % 2 == 0);
                window.PostVSync(k % 3 == 0);
                int x = 0, y = 0;
                window.GetPositionOnMonitor(x, y);
                reads +=
                    window.GetMonitorIndex() + window.IsVisible() + (window.GetRefreshRate() > 0);
            }
            // However the threads are scheduled, at least one whole pass of the queue runs
            // while this poster is live (the main thread passes until every poster is done).
            while (passes.load() < passesAtStart + 2) std::this_thread::yield();
            --running;
        });
    }
    while (running.load() > 0) {
        window.Pass();
        window.OnNativeMoved(window.X(), window.Y());
        window.OnNativeResized(window.Width(), window.Height());
        ++passes;
    }
    for (std::thread& t : posters) t.join();
    // Drain: a pass may end at a position or aspect command without a native call, so the
    // queue counts as empty after a long run of passes without any.
    int quiet = 0, total = 0;
    for (; quiet < 1000 && total < 1000000; ++total) quiet = window.Pass().empty() ? quiet + 1 : 0;
    EXPECT_EQ(quiet, 1000) << "the queue never drained";
    EXPECT_GE(passes.load(), 2);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GE(window.Width(), 110);
    EXPECT_LE(window.Width(), 249);
}

}  // namespace
