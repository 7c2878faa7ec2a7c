// Speed of the block operations the engine runs every frame: finds over a unit tree, typed
// reads, ring traffic, and the shadow copy taken at publication.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestChannel.h"
#include "hostlink/MessageRing.h"

using namespace hostlink;

namespace {

// A tree of 64 unit containers of 20 records each, like a host's block.
TestChannel::Options Units() {
    TestChannel::Options o;
    o.containers = {256};
    o.layout = [](TestChannel& c) {
        for (uint32_t unit = 0; unit < 64; ++unit) {
            c.BeginContainer(256, unit);
            c.AddRecord(82, 256, kTypeRing);
            for (uint32_t id = 300; id < 320; ++id) c.AddRecord(id, 2, kTypeDouble);
            c.EndContainer();
        }
        return true;
    };
    return o;
}

void BM_FindNestedAndRead(benchmark::State& state) {
    std::vector<uint32_t> memory(1 << 16, 0);
    TestChannel c(Units());
    c.CreatePlain(BlockView(memory.data(), memory.size() * 4));
    uint32_t unit = 0;
    for (auto _ : state) {
        double d;
        benchmark::DoNotOptimize(c.GetDouble(c.FindNested(c.Root(), 256, unit, 319), &d));
        unit = (unit + 1) % 64;
    }
}
BENCHMARK(BM_FindNestedAndRead);

void BM_ReadThroughKeptPointer(benchmark::State& state) {
    std::vector<uint32_t> memory(1 << 16, 0);
    TestChannel c(Units());
    c.CreatePlain(BlockView(memory.data(), memory.size() * 4));
    const uint32_t* r = c.FindNested(c.Root(), 256, 63, 319);
    for (auto _ : state) {
        double d;
        benchmark::DoNotOptimize(c.GetDouble(r, &d));
    }
}
BENCHMARK(BM_ReadThroughKeptPointer);

void BM_RingWriteRead(benchmark::State& state) {
    std::vector<uint32_t> memory(1 << 16, 0);
    TestChannel creator(Units());
    creator.CreatePlain(BlockView(memory.data(), memory.size() * 4));
    TestChannel::Options o = Units();
    o.layout = nullptr;
    TestChannel opener(o);
    opener.OpenPlain(BlockView(memory.data(), memory.size() * 4, false));
    auto writer = creator.MakeRing(creator.FindNested(creator.Root(), 256, 0, 82));
    auto reader = opener.MakeRing(opener.FindNested(opener.Root(), 256, 0, 82));
    for (auto _ : state) {
        writer->Write(1, 0, 0, 0, nullptr);
        uint32_t a, b, c, length = 0;
        benchmark::DoNotOptimize(reader->Read(a, b, c, length, nullptr, false));
    }
}
BENCHMARK(BM_RingWriteRead);

void BM_PublishLargeTree(benchmark::State& state) {
    // A one-megabyte block laid out and published (shadow copy included).
    std::vector<uint32_t> memory(256000, 0);
    for (auto _ : state) {
        TestChannel::Options o;
        o.layout = [](TestChannel& c) {
            c.AddRecord(257, 250000, kTypeImage);
            return true;
        };
        TestChannel c(o);
        benchmark::DoNotOptimize(c.CreatePlain(BlockView(memory.data(), memory.size() * 4)));
    }
}
BENCHMARK(BM_PublishLargeTree)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The opening side of a real named block: every checked read also asks whether the creator
// still lives.
void BM_ReadFromNamedBlock(benchmark::State& state) {
    setenv("TURNVANE_SHM_PREFIX", ("tvbench_" + std::to_string(getpid()) + "_").c_str(), 1);
    TestChannel::Options o = Units();
    o.name = "bench";
    o.size = 1 << 18;
    TestChannel creator(o);
    if (!creator.Create()) {
        state.SkipWithError("cannot create the block");
        return;
    }
    o.layout = nullptr;
    TestChannel opener(o);
    opener.Open();
    const uint32_t* r = opener.FindNested(opener.Root(), 256, 63, 319);
    for (auto _ : state) {
        double d;
        benchmark::DoNotOptimize(opener.GetDouble(r, &d));
    }
}
BENCHMARK(BM_ReadFromNamedBlock);

}  // namespace
