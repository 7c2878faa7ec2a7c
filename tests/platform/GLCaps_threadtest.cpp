/*
 * Checks that CanUseFramebuffers computes its answer once, on the one thread with a context, while
 * four reader threads without one poll it. Readers may see false until the render thread finishes.
 * Once a reader has seen true, or the render thread has signalled, every later call must give
 * true. vendorReads shows that the vendor was read exactly once.
 */
#include "platform/GLCaps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A driver with framebuffers; only threads told so have a "context".
class ThreadCaps : public GLCapsSource {
public:
    std::atomic<int> vendorReads{0};
    // thread_local, so only the render thread, which sets it, sees a context; readers get false
    // from the source and can only get true from the cache.
    static thread_local bool hasContext;
    bool HasCurrentContext() override { return hasContext; }
    bool HasExtension(GLExtension) override { return true; }
    unsigned VideoMemoryMB() override { return 256; }
    const char* Vendor() override {
        ++vendorReads;
        return "Mesa/X.org";
    }
    int MaxTextureSize() override { return 4096; }
};
thread_local bool ThreadCaps::hasContext = false;

TEST(GLCapsThreads, RenderThreadComputesOthersReadTheCachedAnswer) {
    ThreadCaps caps;
    GLCaps::Forget();
    GLCaps::SetSource(&caps);
    std::atomic<bool> computed{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // Without a context a reader gets false until the render thread has answered,
            // then the cached true for good.
            bool seenTrue = false;
            while (!computed.load()) {
                const bool now = GLCaps::CanUseFramebuffers();
                if (seenTrue && !now) ++wrong;
                seenTrue = seenTrue || now;
            }
            for (int k = 0; k < 1000; ++k)
                if (!GLCaps::CanUseFramebuffers()) ++wrong;
        });
    }
    std::thread render([&] {
        ThreadCaps::hasContext = true;
        const bool usable = GLCaps::CanUseFramebuffers();
        computed.store(true);
        EXPECT_TRUE(usable);
    });
    render.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(caps.vendorReads.load(), 1);
    GLCaps::SetSource(nullptr);
    GLCaps::Forget();
}

}  // namespace
