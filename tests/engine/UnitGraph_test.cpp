// The unit graph over a host block laid out by hostsim: the tree, the order of the engine's
// block, previews only while building and only when they fit, and the bounded build over
// hostile layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostSimPeer.h"
#include "engine/FaderUnit.h"
#include "engine/FramePublisher.h"
#include "engine/OutputUnit.h"
#include "engine/UnitFactory.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

// Each test lays out its own host block, builds the singleton graph beside it and inspects the
// engine's own channel. TearDown destroys the graph and resets the channels, so no state carries
// over.
class UnitGraphTest : public testing::Test {
protected:
    void SetUp() override { tvtest::UseOwnShmPrefix(); }
    void TearDown() override {
        UnitGraph::DestroyInstance();
        CommsResetForTest();
    }

    // Builds the graph beside a host laid out by `layout`; the engine's printed lines land
    // in `printed`.
    OutputUnit* BuildBeside(tvtest::HostSimPeer& host, const std::string& layout) {
        EXPECT_TRUE(host.Run(layout)) << host.Log();
        testing::internal::CaptureStdout();
        // Build returns the output unit at the root of the tree, or null when there is no host
        // block; its printed lines are kept in `printed` for the checks.
        OutputUnit* root = UnitGraph::Instance()->Build();
        printed = testing::internal::GetCapturedStdout();
        return root;
    }

    uint32_t* Own(uint32_t id, uint32_t instance) {
        // Finds a container the engine laid out in its own channel, or null when it was never laid
        // out.
        return CommsFindContainer(UnitGraph::Instance()->OwnChannel(), id, instance);
    }

    static FaderUnit* AsFader(BaseUnit* unit) { return dynamic_cast<FaderUnit*>(unit); }

    std::string printed;
};

TEST_F(UnitGraphTest, FaderOverTwoDecksWithPreviewsLaysOutTheEngineBlockInBuildOrder) {
    tvtest::HostSimPeer host;
    ASSERT_TRUE(host.Started());
    // Each unit line gives a name, a kind, the unit it feeds and a record number. Ids follow the
    // order the units are made, so out is 0, fader 1, a 2 and b 3, as the input ids and container
    // instances below show.
    OutputUnit* root = BuildBeside(host,
                                   "output\n"
                                   "unit fader fader out 1281\n"
                                   "unit a deck fader 1025\n"
                                   "unit b deck fader 1026\n"
                                   "finish\n"
                                   "set out 81 int 16\n"
                                   "set fader 81 int 16\n"
                                   "set a 81 int 8\n");
    ASSERT_NE(root, nullptr) << printed;
    EXPECT_FALSE(UnitGraph::Instance()->IsBuilding());

    FaderUnit* fader = AsFader(root->GetInput());
    ASSERT_NE(fader, nullptr);
    EXPECT_EQ(fader->ContainerId(), 1024);
    ASSERT_NE(fader->GetInputA(), nullptr);
    ASSERT_NE(fader->GetInputB(), nullptr);
    EXPECT_EQ(fader->GetInputA()->GetId(), 2);
    EXPECT_EQ(fader->GetInputB()->GetId(), 3);
    EXPECT_EQ(root->GetSourceUnit(), fader);

    // Previews exactly for the units whose record 81 is above 0, with that edge.
    ASSERT_NE(root->Preview(), nullptr);
    // out and fader asked for 16 and a for 8; b never set record 81, so it gets no preview.
    EXPECT_EQ(root->Preview()->Width(), 16);
    ASSERT_NE(fader->Preview(), nullptr);
    ASSERT_NE(fader->GetInputA()->Preview(), nullptr);
    EXPECT_EQ(fader->GetInputA()->Preview()->Height(), 8);
    EXPECT_EQ(fader->GetInputB()->Preview(), nullptr);

    // Depth-first build order: previews when a unit is made, a deck's reply right after it,
    // the output's reply after its whole tree.
    const std::vector<uint32_t*> order = {
        Own(wire::kPreviewContainer, 0),   Own(wire::kPreviewContainer, 1),
        Own(wire::kPreviewContainer, 2),   Own(wire::kDeckReplyContainer, 2),
        Own(wire::kDeckReplyContainer, 3), Own(wire::kOutputReplyContainer, wire::kOutputInstance)};
    // Containers laid out later sit at higher addresses in the block, so strictly rising pointers
    // prove the build order.
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_NE(order[i], nullptr) << "container " << i;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << "container " << i;
        }
    }
    // b has no preview, and the fader, not being a deck, has no deck reply.
    EXPECT_EQ(Own(wire::kPreviewContainer, 3), nullptr);
    EXPECT_EQ(Own(wire::kDeckReplyContainer, 1), nullptr);

    // A preview asked for after the build lays out nothing.
    EXPECT_EQ(UnitGraph::Instance()->AddPreview(9, 8, 8), nullptr);
    EXPECT_EQ(Own(wire::kPreviewContainer, 9), nullptr);
}

TEST_F(UnitGraphTest, WithoutAHostBlockTheEngineBlockIsStillPublishedWithoutUnits) {
    testing::internal::CaptureStdout();
    // No host ran, so Build finds no host block, says so and returns null. The engine's channel
    // with its effect list and ring must still exist, while the output reply and the overlay,
    // which need units, are absent.
    EXPECT_EQ(UnitGraph::Instance()->Build(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no host block"), std::string::npos);
    const int own = UnitGraph::Instance()->OwnChannel();
    ASSERT_NE(own, 0);
    EXPECT_NE(CommsFindRecord(own, wire::kEngineEffectListRecord), nullptr) << "the effect list";
    EXPECT_NE(CommsFindRecord(own, wire::kEngineEffectRing), nullptr) << "the effect list's ring";
    EXPECT_EQ(Own(wire::kOutputReplyContainer, wire::kOutputInstance), nullptr);
    EXPECT_EQ(UnitGraph::Instance()->CreateOverlay(), nullptr);

    // Two destroys in a row do no harm, and afterwards no graph exists.
    UnitGraph::DestroyInstance();
    UnitGraph::DestroyInstance();  // finds nothing
    EXPECT_EQ(UnitGraph::Existing(), nullptr);
}

// One hostile layout, together with the line the engine must print when it refuses a part and a
// check that the rest of the tree was still built.
struct HostileCase {
    const char* name;
    const char* layout;
    const char* line;  // what the engine prints
    // Checks the tree below the root.
    void (*check)(OutputUnit* root);
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// The fader below the given one.
FaderUnit* InputFader(BaseUnit* unit) {
    return dynamic_cast<FaderUnit*>(unit ? unit->GetInput() : nullptr);
}
BaseUnit* Input(BaseUnit* unit) { return unit ? unit->GetInput() : nullptr; }

// Counts the units below the given one but not the unit itself: output to fx1 to fx2 gives 2.
int ChainLength(BaseUnit* unit) {
    int length = 0;
    for (BaseUnit* u = unit ? unit->GetInput() : nullptr; u; u = u->GetInput()) ++length;
    return length;
}

// An output over a chain of effects fx1 to fxN, each below the one before; with 40 the chain is
// deeper than the build allows, and it stops at kMaxBuildDepth - 1 units below the output.
std::string LongChain(int effects) {
    std::string layout = "output\nunit fx1 effect out 1281\n";
    for (int i = 2; i <= effects; ++i)
        layout += "unit fx" + std::to_string(i) + " effect fx" + std::to_string(i - 1) + " 769\n";
    return layout + "finish\n";
}

class HostileLayoutTest : public UnitGraphTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileLayoutTest, IsRefusedWithALineAndTheRestIsBuilt) {
    const HostileCase& c = GetParam();
    tvtest::HostSimPeer host;
    ASSERT_TRUE(host.Started());
    // The name "chain" picks the 40-effect chain, too long to write out in the case table.
    const std::string layout = std::string(c.layout) == "chain" ? LongChain(40) : c.layout;
    OutputUnit* root = BuildBeside(host, layout);
    ASSERT_NE(root, nullptr) << printed;
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    // Whatever part was refused, the output's reply container is laid out.
    EXPECT_NE(Own(wire::kOutputReplyContainer, wire::kOutputInstance), nullptr)
        << "the output's reply container";
    c.check(root);
}

// The ids in the expected lines follow build order, with the output as unit 0; each case sets one
// record after finish so that a unit points somewhere it may not.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HostileLayoutTest,
    testing::Values(
        HostileCase{
            "EffectNamesItself",
            "output\nunit fx effect out 1281\nunit deck deck fx 769\nfinish\nset fx 769 int 1\n",
            "unit 1 names unit 1 as its input, which is above it",
            [](OutputUnit* root) {
                // fx is kept, but its input, which was pointed at fx itself, is refused and left
                // empty.
                ASSERT_NE(Input(root), nullptr);
                EXPECT_EQ(Input(root)->GetInput(), nullptr);
            }},
        HostileCase{"TwoEffectsFeedEachOther",
                    "output\nunit fx1 effect out 1281\nunit fx2 effect fx1 769\nfinish\n"
                    "set fx2 769 int 1\n",
                    "unit 2 names unit 1 as its input, which is above it",
                    [](OutputUnit* root) { EXPECT_EQ(ChainLength(root), 2); }},
        HostileCase{"EffectNamesTheOutput",
                    "output\nunit fx effect out 1281\nfinish\nset fx 769 int 0\n",
                    "unit 1 names unit 0 as its input, which is above it",
                    [](OutputUnit* root) { EXPECT_EQ(ChainLength(root), 1); }},
        HostileCase{"FaderTakesOneDeckTwice",
                    "output\nunit fader fader out 1281\nunit a deck fader 1025\nfinish\n"
                    "set fader 1026 int 2\n",
                    "unit 1 names unit 2 as its input, which already has an output",
                    [](OutputUnit* root) {
                        // Record 1026 was set to 2, the deck already on side A, so the second side
                        // is refused and stays empty.
                        FaderUnit* fader = InputFader(root);
                        ASSERT_NE(fader, nullptr);
                        EXPECT_NE(fader->GetInputA(), nullptr);
                        EXPECT_EQ(fader->GetInputB(), nullptr);
                    }},
        HostileCase{"OutputInputMissing", "output\nfinish\nset out 1281 int 7\n",
                    "no deck, effect or fader unit 7",
                    [](OutputUnit* root) { EXPECT_EQ(root->GetInput(), nullptr); }},
        HostileCase{
            "ChainDeeperThanTheCap", "chain", "deeper than 32 units",
            [](OutputUnit* root) { EXPECT_EQ(ChainLength(root), UnitGraph::kMaxBuildDepth - 1); }},
        HostileCase{"PreviewEdgesTooLarge",
                    "output\nunit deck deck out 1281\nfinish\nset out 81 int 1000\n"
                    "set deck 81 int 2147483647\n",
                    "no room in the engine's block for a 1000 x 1000 preview of unit 0",
                    [](OutputUnit* root) {
                        // The 1000 edge does not fit in the engine's block, so the output has no
                        // preview; the deck's edge of 2147483647 is refused too, while the deck
                        // itself is still built.
                        EXPECT_EQ(root->Preview(), nullptr);
                        ASSERT_NE(root->GetInput(), nullptr);
                        EXPECT_EQ(root->GetInput()->Preview(), nullptr);
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The seam: a factory that refuses to take a fader input leaves nothing behind (ASan).
class NoInputsFactory : public UnitFactory {
public:
    // Takes nothing, so every unit handed to it stays with the graph, which must delete it or
    // AddressSanitizer reports the leak.
    void SetFaderInput(BaseUnit*, int, BaseUnit*) override {}
};

TEST_F(UnitGraphTest, InputsTheFactoryDoesNotTakeAreDeleted) {
    NoInputsFactory factory;
    UnitFactory::Install(&factory);
    tvtest::HostSimPeer host;
    ASSERT_TRUE(host.Started());
    OutputUnit* root = BuildBeside(host,
                                   "output\nunit fader fader out 1281\nunit a deck fader 1025\n"
                                   "unit b deck fader 1026\nfinish\n");
    // Uninstalled before any ASSERT can return early, so a failure here does not leave the factory
    // in place for the next test.
    UnitFactory::Install(nullptr);
    ASSERT_NE(root, nullptr);
    // Side A was never stored, yet the decks were still made and their reply containers laid out.
    EXPECT_EQ(factory.GetFaderInput(root->GetInput(), UnitFactory::kSideA), nullptr);
    // The decks' reply containers were laid out all the same.
    EXPECT_NE(Own(wire::kDeckReplyContainer, 2), nullptr);
}

}  // namespace
