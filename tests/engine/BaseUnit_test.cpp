// The base unit's request loop and single-input plumbing, against a host block from hostsim.
#include <gtest/gtest.h>

#include <vector>

#include "HostSimPeer.h"
#include "engine/BaseUnit.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

// An effect-container unit that records what reaches it.
class RecordingUnit : public BaseUnit {
public:
    explicit RecordingUnit(int instance) : BaseUnit(kHostKind, instance) {
        containerId_ = wire::kEffectContainer;
        inputRecordId_ = wire::kEffectInputRecord;
        AttachToHost();
    }
    // Keeps only the first word of each request, in arrival order, and reports every request
    // handled.
    bool HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) override {
        codes.push_back(a);
        return true;
    }
    // Counting resyncs lets tests tell an overrun or a Prepare from a normal frame.
    void Resync() override { ++resyncs; }

    std::vector<uint32_t> codes;
    int resyncs = 0;
};

class BaseUnitTest : public testing::Test {
protected:
    // The script starts an output, adds the units fx and deck, finishes, then sets fx's record 81
    // to the int 32 that AttachesAndReadsItsRecords reads back as the preview edge.
    void SetUp() override {
        tvtest::UseOwnShmPrefix();
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(
            host.Run("output\nunit fx effect out 1281\nunit deck deck fx 769\nfinish\n"
                     "set fx 81 int 32\n"))
            << host.Log();
    }
    // Resetting the comms after each test lets the next one attach from scratch.
    void TearDown() override { CommsResetForTest(); }

    tvtest::HostSimPeer host;
};

TEST_F(BaseUnitTest, AttachesAndReadsItsRecords) {
    RecordingUnit unit(1);
    EXPECT_TRUE(unit.IsAttached());
    EXPECT_TRUE(unit.HasRequestRing());
    EXPECT_EQ(unit.GetInputId(), 2);
    EXPECT_EQ(unit.ReadHostInt(wire::kPreviewEdgeRecord), 32);
    // No graph is building: the preview the host asks for is not made.
    EXPECT_EQ(unit.Preview(), nullptr);
    double value = -1.0;
    EXPECT_TRUE(unit.ReadHostDouble(wire::kEffectValueRecord, value));
    // The value record holds 0, while reading the int input record as a double fails instead of
    // converting.
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(unit.ReadHostDouble(wire::kEffectInputRecord, value))
        << "an int record is not a double";
}

TEST_F(BaseUnitTest, HandlesEveryWaitingRequestInOrderInOneFrame) {
    RecordingUnit unit(1);
    // All three requests queued before the frame are handled by one Update, in queue order; the
    // second Update finds none left.
    ASSERT_TRUE(host.Run("request fx 3\nrequest fx 1\nrequest fx 2\n"));
    unit.Update(0.0);
    EXPECT_EQ(unit.codes, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(unit.resyncs, 0);
    unit.Update(0.1);
    EXPECT_EQ(unit.codes.size(), 3u);
}

TEST_F(BaseUnitTest, AMessageWithABodyEndsTheFrameUnhandled) {
    RecordingUnit unit(1);
    // The loop stops at the request with a body without passing it to HandleRequest; the next
    // frame goes on with 3, so the bodied request is never handled.
    ASSERT_TRUE(host.Run("request fx 1\nrequest fx 2 1 body\nrequest fx 3\n"));
    unit.Update(0.0);
    EXPECT_EQ(unit.codes, (std::vector<uint32_t>{1}));
    unit.Update(0.1);
    EXPECT_EQ(unit.codes, (std::vector<uint32_t>{1, 3}));
}

TEST_F(BaseUnitTest, AnOverrunRingResyncsOnce) {
    RecordingUnit unit(1);
    // 400 requests of code 7 overrun the ring: one Update resyncs once and handles fewer than 400,
    // and the next frame does not resync again.
    ASSERT_TRUE(host.Run("request fx 7 400\n"));
    unit.Update(0.0);
    EXPECT_EQ(unit.resyncs, 1);
    const size_t handled = unit.codes.size();
    EXPECT_LT(handled, 400u) << "overwritten requests were handled";
    unit.Update(0.1);
    EXPECT_EQ(unit.resyncs, 1);
}

TEST_F(BaseUnitTest, AUnitWithoutInputAnswersItselfAndForwardsNothing) {
    RecordingUnit unit(1);
    EXPECT_EQ(unit.GetInput(), nullptr);
    EXPECT_EQ(unit.GetSourceUnit(), &unit);
    EXPECT_EQ(unit.GetDataStore(), nullptr);
    EXPECT_EQ(unit.GetOutputEffect(), nullptr);
    // Each setter and ReleaseInputs must return quietly when there is no input.
    unit.SetOutputSize(64, 64);
    unit.SetOutputAspect(1.0);
    unit.SetSecondSource(nullptr);
    unit.ReleaseInputs();

    // With an input, the source is the bottom of the chain and Prepare reaches it first.
    auto* input = new RecordingUnit(2);  // a deck container: not found as 768, unattached
    EXPECT_FALSE(input->IsAttached());
    unit.SetInput(input);
    EXPECT_EQ(unit.GetSourceUnit(), input);
    unit.Prepare();
    EXPECT_EQ(input->resyncs, 1);
    EXPECT_EQ(unit.resyncs, 1);
    unit.ReleaseInputs();
    EXPECT_EQ(unit.GetInput(), nullptr);
}

// With no host block running, attaching fails: there is no request ring, the input id reads 0,
// ReadHostInt returns the given default 5 and Update handles nothing.
TEST(BaseUnitWithoutHostTest, StaysUnattachedAndReadsDefaults) {
    tvtest::UseOwnShmPrefix();
    RecordingUnit unit(1);
    EXPECT_FALSE(unit.IsAttached());
    EXPECT_FALSE(unit.HasRequestRing());
    EXPECT_EQ(unit.GetInputId(), 0);
    EXPECT_EQ(unit.ReadHostInt(wire::kPreviewEdgeRecord, 5), 5);
    unit.Update(0.0);
    EXPECT_TRUE(unit.codes.empty());
}

}  // namespace
