/*
 * Builds and owns the engine's unit tree from the host's block, and lays out the engine's own
 * block with a reply container per unit. Build walks down from the output unit through each unit's
 * input record, making decks, effects and faders through the current UnitFactory. path_ and built_
 * track the walk, so a loop, a second output for one unit or a chain that is too deep leaves that
 * input empty. There is one graph at a time, reached through Instance or Existing; WatchBlocks and
 * OnOutputResize act on it while it runs, and DestroyInstance tears it down in a fixed order.
 */
#include "engine/UnitGraph.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "effects/EffectLibrary.h"
#include "engine/BaseUnit.h"
#include "engine/FramePublisher.h"
#include "engine/OutputUnit.h"
#include "engine/OverlayLayer.h"
#include "engine/PublishEffectsAndHandleRequests.h"
#include "engine/UnitFactory.h"
#include "hostlink/Comms.h"
#include "playback/MovieSystem.h"

namespace {
std::atomic<UnitGraph*> instance{nullptr};

bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// The graph is created on the first call; Existing never creates one.
UnitGraph* UnitGraph::Instance() {
    UnitGraph* graph = instance.load();
    if (!graph) {
        graph = new UnitGraph();
        instance.store(graph);
    }
    return graph;
}

UnitGraph* UnitGraph::Existing() { return instance.load(); }

// The exchange clears the pointer first, so a second call finds null and does nothing.
void UnitGraph::DestroyInstance() {
    UnitGraph* graph = instance.exchange(nullptr);
    if (!graph) return;
    graph->Teardown();
    delete graph;
}

UnitGraph::~UnitGraph() = default;

void UnitGraph::InitMovieSystem() { ::InitMovieSystem(); }

OutputUnit* UnitGraph::Build() {
    building_ = true;
    path_.clear();
    built_.clear();
    // The engine's block comes first. If it cannot be made, Build logs why, sets ownBlockRefused_
    // and returns null without opening the host.
    ownChannel_ = CommsCreateChannel(BaseUnit::kOwnKind);
    if (ownChannel_ == 0) {
        // Running on unseen would look like success to the host that started this engine.
        int error = 0;
        switch (CommsCreateRefusal(BaseUnit::kOwnKind, &error)) {
            case kCommsNameHeldByLiveCreator:
                std::printf(
                    "The engine's block is held by another engine that is running; this engine "
                    "stops\n");
                break;
            case kCommsNameHeldByOtherUser:
                std::printf("The engine's block is held by another user; this engine stops\n");
                break;
            default:
                std::printf("The engine's block could not be made (%s); this engine stops\n",
                            std::strerror(error));
                break;
        }
        ownBlockRefused_ = true;
        building_ = false;
        return nullptr;
    }
    // Without a host block or its output container the tree stays empty, but the engine's block is
    // still published.
    const int hostChannel = CommsOpenChannel(BaseUnit::kHostKind);
    hostChannel_ = hostChannel;
    if (hostChannel == 0) {
        std::printf("Unit graph: no host block; running without units\n");
    } else if (!CommsFindContainer(hostChannel, kOutputContainer, kRootInstance)) {
        std::printf("Unit graph: the host's block has no output unit; running without units\n");
    } else {
        root_ = BuildOutputUnit(hostChannel, kRootInstance);
    }
    // The layout is finished after the walk has added every reply container (output, decks,
    // previews), and before CreateOwnBlock runs.
    if (ownChannel_ != 0 && !CommsFinishLayout(ownChannel_))
        std::printf("Unit graph: the engine's block could not be published\n");
    if (root_) root_->CreateOwnBlock();
    // The opening above was only for the search; every unit holds its own reference.
    if (hostChannel != 0) CommsReleaseOpenedChannel(hostChannel);
    // Both lists are emptied so they only ever describe one build in progress.
    path_.clear();
    built_.clear();
    building_ = false;
    return root_;
}

// The output unit starts both lists and stays on path_ only while its input subtree is built. Its
// reply container is added after the subtree; a full block only logs.
OutputUnit* UnitGraph::BuildOutputUnit(int hostChannel, int instance) {
    auto* unit = new OutputUnit(BaseUnit::kHostKind, instance);
    built_.push_back(instance);
    path_.push_back(instance);
    const int inputId = unit->GetInputId();
    if (MayBuild(inputId, instance)) unit->SetInput(BuildUnit(hostChannel, inputId));
    path_.pop_back();
    if (ownChannel_ != 0 &&
        !CommsAddOutputUnitContainer(ownChannel_, static_cast<uint32_t>(instance)))
        std::printf("Unit graph: no room for the output unit's reply container\n");
    unit->SetResizeCallback(&UnitGraph::OnOutputResize);
    return unit;
}

// Three refusals, checked in order: the instance is above the parent (a loop), it already feeds
// another unit, or path_ has reached kMaxBuildDepth. Example: output 1 above effect 5, with effect
// 5 naming 1 as its input, is refused as a loop.
bool UnitGraph::MayBuild(int instance, int parent) const {
    if (Contains(path_, instance)) {
        std::printf(
            "Unit graph: unit %d names unit %d as its input, which is above it in the "
            "tree; "
            "the input is left empty\n",
            parent, instance);
        return false;
    }
    if (Contains(built_, instance)) {
        std::printf(
            "Unit graph: unit %d names unit %d as its input, which already has an "
            "output; the input is left empty\n",
            parent, instance);
        return false;
    }
    if (static_cast<int>(path_.size()) >= kMaxBuildDepth) {
        std::printf(
            "Unit graph: the chain below unit %d is deeper than %d units; "
            "the input is left empty\n",
            parent, kMaxBuildDepth);
        return false;
    }
    return true;
}

BaseUnit* UnitGraph::BuildUnit(int hostChannel, int instance) {
    const auto wanted = static_cast<uint32_t>(instance);
    UnitFactory& factory = UnitFactory::Current();
    // The host's containers decide the kind, tried as deck, then effect, then fader; an instance
    // with none of them gives null. A deck has no input, so it joins built_ but never path_.
    if (CommsFindContainer(hostChannel, kMovieContainer, wanted)) {
        BaseUnit* unit = factory.MakeMovieUnit(BaseUnit::kHostKind, instance);
        built_.push_back(instance);
        if (ownChannel_ != 0 && !CommsAddMovieUnitContainer(ownChannel_, wanted))
            std::printf("Unit graph: no room for the reply container of deck %d\n", instance);
        return unit;
    }
    if (CommsFindContainer(hostChannel, kEffectContainer, wanted))
        return BuildEffectUnit(hostChannel, instance);
    if (CommsFindContainer(hostChannel, kFaderContainer, wanted))
        return BuildFaderUnit(hostChannel, instance);
    std::printf(
        "Unit graph: the host's block has no deck, effect or fader unit %d; "
        "that input is left empty\n",
        instance);
    return nullptr;
}

BaseUnit* UnitGraph::BuildEffectUnit(int hostChannel, int instance) {
    BaseUnit* unit = UnitFactory::Current().MakeEffectUnit(BaseUnit::kHostKind, instance);
    if (!unit) return nullptr;
    built_.push_back(instance);
    path_.push_back(instance);
    const int inputId = unit->GetInputId();
    if (MayBuild(inputId, instance)) unit->SetInput(BuildUnit(hostChannel, inputId));
    path_.pop_back();
    return unit;
}

BaseUnit* UnitGraph::BuildFaderUnit(int hostChannel, int instance) {
    UnitFactory& factory = UnitFactory::Current();
    BaseUnit* unit = factory.MakeFaderUnit(BaseUnit::kHostKind, instance);
    if (!unit) return nullptr;
    built_.push_back(instance);
    path_.push_back(instance);
    // Each side is checked on its own, so a fader naming the same unit for A and B gets it on A
    // only, because B then finds it in built_.
    for (int side : {UnitFactory::kSideA, UnitFactory::kSideB}) {
        const int inputId = factory.GetFaderInputId(unit, side);
        if (!MayBuild(inputId, instance)) continue;
        BaseUnit* input = BuildUnit(hostChannel, inputId);
        factory.SetFaderInput(unit, side, input);
        // When the factory did not keep the input it was given, the built subtree is discarded so
        // it does not leak.
        if (input && factory.GetFaderInput(unit, side) != input) Discard(input);
    }
    path_.pop_back();
    return unit;
}

// Its inputs are released before the unit itself is deleted.
void UnitGraph::Discard(BaseUnit* unit) {
    unit->ReleaseInputs();
    delete unit;
}

FramePublisher* UnitGraph::AddPreview(int instance, int width, int height) {
    // Accepted only while Build runs with an open own block, the span in which containers can
    // still join the layout; otherwise null is returned and no container is added.
    if (!building_ || ownChannel_ == 0) return nullptr;
    if (!CommsAddPreviewContainer(ownChannel_, static_cast<uint32_t>(instance),
                                  static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        std::printf(
            "Unit graph: no room in the engine's block for a %d x %d preview of unit %d; "
            "no preview for it\n",
            width, height, instance);
        return nullptr;
    }
    return new FramePublisher(instance, width, height);
}

OverlayLayer* UnitGraph::CreateOverlay() {
    // Only over a unit tree: without one nothing could show it.
    if (root_ && !overlay_) overlay_ = new OverlayLayer();
    // Repeated calls return the same overlay; with no tree it stays null.
    return overlay_;
}

void UnitGraph::PublishEffects() {
    // The library owns the publisher and announces each effect through it as it loads.
    EffectLibrary* library = EffectLibrary::GetInstance();
    library->SetPublisher(new PublishEffectsAndHandleRequests());
    library->LoadAll();
}

// Static so it can be handed to the output unit as a plain callback. It finds the graph through
// Existing and does nothing before a tree exists or after DestroyInstance.
void UnitGraph::OnOutputResize(int width, int height) {
    UnitGraph* graph = Existing();
    if (!graph || !graph->root_) return;
    graph->root_->SetOutputSize(width, height);
    if (graph->overlay_) graph->overlay_->SetBoxSize(width, height);
}

void UnitGraph::WatchBlocks() {
    uint64_t mapped = 0, now = 0;
    // Each block is reported once, because a latch flag skips later checks; a check result of 1 is
    // taken as the block having shrunk.
    if (!hostBlockLost_ && hostChannel_ != 0 && CommsCheckBlock(hostChannel_, &mapped, &now) == 1) {
        hostBlockLost_ = true;
        // Seen gone already (a read between two frames noticed it first): its line was said.
        if (!BaseUnit::HostGone()) {
            // Marking the host gone stops later host reads, such as the overlay's ring drains.
            BaseUnit::MarkHostGone();
            std::printf(
                "The host has gone: its block shrank from %llu to %llu bytes under the engine; "
                "the engine keeps showing what it has and reads nothing more from the host\n",
                static_cast<unsigned long long>(mapped), static_cast<unsigned long long>(now));
        }
    }
    if (!ownBlockLost_ && ownChannel_ != 0 && CommsCheckBlock(ownChannel_, &mapped, &now) == 1) {
        ownBlockLost_ = true;
        std::printf(
            "The engine's block shrank from %llu to %llu bytes under it: the host can no longer "
            "see the engine, which runs on without its block\n",
            static_cast<unsigned long long>(mapped), static_cast<unsigned long long>(now));
    }
}

void UnitGraph::Teardown() {
    // The root releases its inputs before it is deleted, so the whole tree goes first.
    if (root_) {
        root_->ReleaseInputs();
        delete root_;
        root_ = nullptr;
    }
    // After the units (they give the shared effects back) and before the library.
    delete overlay_;
    overlay_ = nullptr;
    EffectLibrary::DestroyInstance();
    ShutdownMovieSystem();
    // The engine's channel is released last, after the movie system has stopped.
    if (ownChannel_ != 0) {
        CommsReleaseCreatedChannel(ownChannel_);
        ownChannel_ = 0;
    }
}
