#include "engine/EngineMain.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/EngineContext.h"
#include "engine/OutputUnit.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"
#include "platform/Application.h"
#include "platform/Application_GLFW.h"
#include "platform/CrashReport.h"
#include "platform/DataFolders.h"
#include "platform/Localization.h"
#include "platform/MonotonicClock.h"
#include "platform/StartupStatics.h"
#include "platform/Windowing.h"

namespace {
constexpr int kWindowX = 500;
constexpr int kWindowY = 500;
constexpr int kWindowSide = 400;
constexpr int kFollowRefresh = 0;
constexpr int kQuitPollMs = 20;

// Ends the process when the orderly end after a quit signal takes too long (a frame of a huge
// picture on a software renderer, a decoder that does not stop): the engine's block name is
// removed so the host sees the engine gone, then the process exits with status 0 as the
// orderly end would. A process that ends in time never reaches the exit here.
void WatchQuit() {
    while (!Application_GLFW::IsQuitPosted()) MonotonicClock::SleepMs(kQuitPollMs);
    MonotonicClock::SleepMs(kOrderlyEndMs);
    std::printf("The engine did not end in order within %d ms of the quit signal; it exits now\n",
                kOrderlyEndMs);
    CommsUnlinkCreatedNamesForExit();
    // Stuck because a thread crashed: the end is the crash's, never a clean 0.
    CrashReport::EndIfCrashed();
    ::_exit(0);
}
}  // namespace

void StartQuitWatch() { std::thread(WatchQuit).detach(); }

void ShutdownAtExit() { EngineContext::Shutdown(); }

int EngineMain() {
    // The host may read our standard output through a pipe and die: a line printed then must
    // not end the engine. Failed writes are simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    StartQuitWatch();
    StartupStatics::Build();
    std::atexit(ShutdownAtExit);
    DataFolders::SetRootFromExecutable();
    EngineContext::Instance()->SetApplication(new Application_GLFW());  // lives to the end
    return EngineRun();
}

int EngineRun() {
    std::atexit(ShutdownAtExit);
    Localization::Load();
    EngineContext* engine = EngineContext::Instance();
    engine->Setup();
    if (UnitGraph* graph = UnitGraph::Existing(); graph && graph->OwnBlockRefused())
        return kExitNoOwnBlock;

    const std::u16string title = Localization::GetString(u"titleOutputString");
    Windowing* window = Application::CreateAppWindow(
        kWindowX, kWindowY, kWindowSide, kWindowSide, title, true, true, true, kFollowRefresh,
        EngineContext::OnRenderThreadStart, EngineContext::OnRenderThreadEnd);
    if (!window) {
        std::printf(
            "The output window could not be opened (no display or no OpenGL); "
            "the engine stops.\n");
        return kExitNoWindow;
    }
    window->SetRenderThreadPriority(Windowing::kRenderThreadPriority);
    engine->SetWindow(window);
    Application::StartAllWindows();
    engine->ConnectWindow();
    std::printf("Entering event loop\n");
    return engine->RunLoop();
}
