// Cost of the handle layer on the calls the engine makes every frame: a typed read through a
// handle (lock, channel check with its liveness probe, read), a ring write, and a preview
// frame write.
#include <benchmark/benchmark.h>

#include <vector>

#include "ShmPrefix.h"
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

// Times three calls the engine makes every frame, each going through integer handles: a double
// read from a block opened by handle, a message write into the engine's effect ring, and a preview
// frame write at two edge sizes. Each benchmark takes its own shared-memory prefix, builds the
// block it needs, and stops with an error unless the handle it gets back is the expected one. The
// handle layer is torn down after the loop. Each handle is 4096 plus the channel kind, and
// CommsOpenChannel and CommsCreateChannel must return exactly that.
constexpr int kHost = 4096 + 3;
constexpr int kEngine = 4096 + 4;

void BM_HandleGetDouble(benchmark::State& state) {
    UseOwnShmPrefix();
    CKolvexToOrvantaInterprocessComms host;
    if (!host.Create() || !host.AddOutputUnit() || !host.FinishLayout() ||
        CommsOpenChannel(wire::kHostKind) != kHost) {
        state.SkipWithError("no host block");
        return;
    }
    const uint32_t* record = CommsFindRecordIn(kHost, wire::kTextOverlayContainer,
                                               wire::kOverlayInstance, wire::kTextAlphaRecord);
    double d = 0;
    // The record is looked up once before the loop, so the loop times only the handle check and
    // the read.
    for (auto _ : state) benchmark::DoNotOptimize(CommsGetDouble(kHost, record, &d));
    CommsReleaseOpenedChannel(kHost);
    CommsDestroyAll();
}
BENCHMARK(BM_HandleGetDouble);

void BM_HandleRingWrite(benchmark::State& state) {
    UseOwnShmPrefix();
    if (CommsCreateChannel(wire::kEngineKind) != kEngine || !CommsFinishLayout(kEngine)) {
        state.SkipWithError("no engine block");
        return;
    }
    uint32_t* ring = CommsOpenRing(kEngine, CommsFindRecord(kEngine, wire::kEngineEffectRing));
    for (auto _ : state) benchmark::DoNotOptimize(CommsWriteMessage(ring, 1, 2, 3, 0, nullptr));
    // The first CommsDestroyAll drops the ring handle while the creation still holds the channel.
    // After the release, the second call deletes the channel, which nothing references any more.
    CommsDestroyAll();
    CommsReleaseCreatedChannel(kEngine);
    CommsDestroyAll();
}
BENCHMARK(BM_HandleRingWrite);

void BM_HandlePreviewWrite(benchmark::State& state) {
    UseOwnShmPrefix();
    const uint32_t edge = static_cast<uint32_t>(state.range(0));
    if (CommsCreateChannel(wire::kEngineKind) != kEngine ||
        !CommsAddPreviewContainer(kEngine, 1, edge, edge) || !CommsFinishLayout(kEngine)) {
        state.SkipWithError("no engine block");
        return;
    }
    uint32_t* frame = CommsOpenImageFrame(
        kEngine, CommsFindRecordIn(kEngine, wire::kPreviewContainer, 1, wire::kPreviewFrameRecord));
    // Four bytes per pixel, so an edge of 64 gives 16384 bytes. The size_t operand keeps the
    // multiplication out of 32-bit arithmetic.
    std::vector<uint8_t> pixels(size_t{edge} * edge * 4, 0x80);
    for (auto _ : state)
        benchmark::DoNotOptimize(CommsWriteImageFrame(frame, pixels.data(), edge, edge, 4));
    // Bytes per iteration times the iteration count lets the report show write throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pixels.size()));
    CommsDestroyAll();
    CommsReleaseCreatedChannel(kEngine);
    CommsDestroyAll();
}
BENCHMARK(BM_HandlePreviewWrite)->Arg(64)->Arg(128);  // 248 is the largest edge the block holds

}  // namespace
