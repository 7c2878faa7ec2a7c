// The quit watch: an engine whose orderly end hangs after a quit signal still exits with
// status 0 and removes its block name, so the host sees it gone.
#include "engine/EngineMain.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "HostSimPeer.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/Application_GLFW.h"

namespace wire = hostlink::wire;

namespace {

constexpr int kExitGuardMs = 60000;  // hang guard: the watch ends the process long before

TEST(QuitWatch, AStuckEndAfterAQuitSignalExitsZeroAndRemovesTheBlockName) {
    const std::string prefix = tvtest::UseOwnShmPrefix();
    const std::string block = "/dev/shm/" + prefix + "orvanta_sharing";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The engine: its block published, the watch running, a quit posted, then an end that
        // never comes.
        const int own = CommsCreateChannel(wire::kEngineKind);
        if (own == 0 || !CommsFinishLayout(own)) _exit(3);
        StartQuitWatch();
        Application_GLFW::PostQuit();
        for (;;) pause();
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kExitGuardMs)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the process did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    EXPECT_NE(::stat(block.c_str(), &st), 0) << block << " is left behind";
}

}  // namespace
