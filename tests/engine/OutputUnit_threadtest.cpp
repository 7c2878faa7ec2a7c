// The output unit from two threads at once, as in the running engine: the main thread's
// callbacks (full screen, visibility, geometry) and the render thread's frames and reshapes
// write the same reply ring and records, and read the shared fields.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HostSimPeer.h"
#include "engine/OutputUnit.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "support/FakeWindowing.h"

namespace wire = hostlink::wire;

namespace {

TEST(OutputUnitThreadTest, MainAndRenderThreadCallsDoNotRace) {
    tvtest::UseOwnShmPrefix();
    const int own = CommsCreateChannel(wire::kEngineKind);
    ASSERT_NE(own, 0);
    ASSERT_TRUE(CommsAddOutputUnitContainer(own, wire::kOutputInstance));
    ASSERT_TRUE(CommsFinishLayout(own));
    tvtest::FakeWindowing window(MonitorTable({{{0, 0, 1920, 1080}, 60.0}}, 0));
    {
        OutputUnit unit(wire::kHostKind, 0);  // no host block: its reads give defaults
        ASSERT_TRUE(unit.CreateOwnBlock());
        unit.SetWindow(&window);

        constexpr int kRounds = 2000;
        std::atomic<bool> renderDone{false};
        std::thread render([&] {
            for (int i = 0; i < kRounds; ++i) {
                unit.SetWindowRect(640 + i % 3, 360, i, 0);
                unit.Update(i * 0.01);
                unit.HandleRequest(OutputUnit::kRequestShow, 0, 0, 0, nullptr);
                unit.HandleRequest(OutputUnit::kRequestAspect, 0, 0, 0, nullptr);
            }
            renderDone = true;
        });
        bool on = false;
        while (!renderDone.load()) {
            on = !on;
            unit.SetFullscreen(on);
            unit.SetWindowVisible(true);
            unit.NotifyGeometry();
            window.Pass();
        }
        render.join();
        window.Pass();
        EXPECT_EQ(unit.IsFullscreen(), on);
        int32_t reported = -1;
        CommsGetInt(
            own,
            CommsFindChild(
                own, CommsFindContainer(own, wire::kOutputReplyContainer, wire::kOutputInstance),
                wire::kOutputFullscreenReply),
            &reported);
        EXPECT_EQ(reported, on ? 1 : 0);
    }
    CommsReleaseCreatedChannel(own);
    CommsDestroyAll();
}

}  // namespace
