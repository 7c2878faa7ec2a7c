// The deck unit's reply ring and records from two threads at once, as in the running engine:
// the decode thread reports each finished load (messages 1 and 2) while the render thread
// answers budget requests (message 2) and draws frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "HostSimPeer.h"
#include "engine/MovieUnit.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "playback/MoviePlayer.h"
#include "playback/MovieSystem.h"
#include "playback/doubles/SyntheticMovie.h"
#include "support/PngFixture.h"

namespace wire = hostlink::wire;

namespace {

TEST(MovieUnitThreadTest, LoadCompletionsAndRenderThreadRepliesDoNotRace) {
    tvtest::UseOwnShmPrefix();
    SetMovieMaker(&SyntheticMovie::Make);
    const int own = CommsCreateChannel(wire::kEngineKind);
    ASSERT_NE(own, 0);
    ASSERT_TRUE(CommsAddMovieUnitContainer(own, 1));
    ASSERT_TRUE(CommsFinishLayout(own));
    tvtest::TempFolder dir;
    SyntheticFile clip;
    clip.frames = 20;
    ASSERT_TRUE(clip.Write(dir.File("a.syn")));
    clip.width = 32;
    ASSERT_TRUE(clip.Write(dir.File("b.syn")));
    // The last load has a width of its own: a report of an earlier load is never taken for it.
    clip.width = 48;
    ASSERT_TRUE(clip.Write(dir.File("last.syn")));
    auto reply = [&](uint32_t id) {
        int32_t value = -1;
        CommsGetInt(own,
                    CommsFindChild(own, CommsFindContainer(own, wire::kDeckReplyContainer, 1), id),
                    &value);
        return value;
    };
    {
        MovieUnit unit(wire::kHostKind, 1);  // no host block: its reads give defaults
        ASSERT_TRUE(unit.CreateOwnBlock());
        unit.GetPlayer()->Start();
        for (int i = 0; i < 200; ++i) {
            if (i % 10 == 0)
                unit.GetPlayer()->LoadFile(dir.File(i % 20 == 0 ? "a.syn" : "b.syn").c_str());
            unit.HandleRequest(MovieUnit::kRequestBufferBudget, 0, 0, 0, nullptr);
            unit.Update(i * 0.01);
        }
        // The decode thread takes the latest request when it is free: once the last load is
        // reported, no other load comes after it.
        unit.GetPlayer()->LoadFile(dir.File("last.syn").c_str());
        for (int wait = 0; wait < 500 && reply(MovieUnit::kWidthReply) != 48; ++wait) {
            unit.Update(2.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The last load was reported whole. (The writing side cannot read its own ring back; the
    // thread sanitizer build checks that the writes never overlap.)
    EXPECT_EQ(reply(MovieUnit::kOpenReply), 1);
    EXPECT_EQ(reply(MovieUnit::kWidthReply), 48);
    EXPECT_GT(reply(MovieUnit::kBufferCountReply), 0);
    CommsReleaseCreatedChannel(own);
    CommsDestroyAll();
    SetMovieMaker(nullptr);
}

}  // namespace
