#include "engine/EngineMain.h"

#include <cstdio>
#include <cstdlib>

#include "engine/EngineContext.h"
#include "engine/OutputUnit.h"
#include "platform/Application.h"
#include "platform/Application_GLFW.h"
#include "platform/DataFolders.h"
#include "platform/Localization.h"
#include "platform/StartupStatics.h"
#include "platform/Windowing.h"

namespace {
constexpr int kWindowX = 500;
constexpr int kWindowY = 500;
constexpr int kWindowSide = 400;
constexpr int kFollowRefresh = 0;
}  // namespace

void ShutdownAtExit() { EngineContext::Shutdown(); }

int EngineMain() {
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

    const std::u16string title = Localization::GetString(u"titleOutputString");
    Windowing* window = Application::CreateAppWindow(
        kWindowX, kWindowY, kWindowSide, kWindowSide, title, true, true, true, kFollowRefresh,
        EngineContext::OnRenderThreadStart, EngineContext::OnRenderThreadEnd);
    if (!window) {
        std::printf("The output window could not be opened (no display or no OpenGL); "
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
