// The engine context without a unit tree (no host): every callback does nothing, the window
// keeps its state, and the exit handler tears down once however often it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "HostSimPeer.h"
#include "engine/EngineContext.h"
#include "engine/EngineMain.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"
#include "support/FakeWindowing.h"

namespace {

TEST(EngineContextTest, WithoutARootTheCallbacksDoNothingAndTheExitHandlerRunsTwice) {
    const std::string prefix = tvtest::UseOwnShmPrefix();
    EngineContext* engine = EngineContext::Instance();
    testing::internal::CaptureStdout();
    engine->Setup();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("no host block"), std::string::npos) << printed;
    EXPECT_EQ(engine->GetRoot(), nullptr);
    EXPECT_EQ(engine->GetOverlay(), nullptr);
    ASSERT_NE(UnitGraph::Existing(), nullptr) << "the graph (and the engine's block) exists";

    auto* window = new tvtest::FakeWindowing(MonitorTable({{{0, 0, 1920, 1080}, 60.0}}, 0));
    window->PostVisible(true);
    window->Pass();
    engine->SetWindow(window);
    engine->ConnectWindow();

    window->OnNativeChar('f', false, false, false);
    window->OnNativeButton(Windowing::kButtonLeft, true, 5, 5, 100);
    window->OnNativeButton(Windowing::kButtonLeft, true, 5, 5, 150);
    window->OnNativeClose();
    EngineContext::OnRenderFrame(2.0);
    EngineContext::OnWindowReshape(300, 200, 1, 2);
    EngineContext::OnWindowChanged();
    EXPECT_TRUE(window->Pass().empty());
    EXPECT_FALSE(window->IsFullscreen());
    EXPECT_TRUE(window->IsVisible());

    struct stat info;
    const std::string block = "/dev/shm/" + prefix + "orvanta_sharing";
    EXPECT_EQ(stat(block.c_str(), &info), 0) << "the engine's block is published";
    ShutdownAtExit();  // deletes the window, the graph and the context, removes the block
    EXPECT_EQ(EngineContext::Existing(), nullptr);
    EXPECT_EQ(UnitGraph::Existing(), nullptr);
    EXPECT_NE(stat(block.c_str(), &info), 0) << "the engine's block name is gone";
    ShutdownAtExit();  // finds nothing
}

}  // namespace
