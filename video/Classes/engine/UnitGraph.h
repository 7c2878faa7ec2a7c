#pragma once
// The process singleton that turns the host's unit containers (kind 3) into the tree of engine
// units with an OutputUnit at the root, lays out and publishes the engine's own block (kind 4)
// with a reply container per deck and per output unit and a preview container per unit that
// asks for one, and tears everything down. Built once at start-up; never rebuilt.
//
// The host's input records are followed with a bound: an instance already on the current path
// or already built is refused (a unit has one owner), and the depth is capped, so a cyclic or
// self-referencing layout cannot hang or overflow the stack. Each refusal prints a line.
//
// Threads: Instance, InitMovieSystem, Build and CreateOverlay on the main thread at start-up;
// PublishEffects, OnOutputResize and DestroyInstance on the render thread (DestroyInstance
// again from the exit handler, finding nothing). The two never overlap; no lock is taken.
// The singleton pointer is atomic because the exit handler may run on another thread.

#include <cstdint>
#include <vector>

#include "hostlink/WireIds.h"

class BaseUnit;
class FramePublisher;
class OutputUnit;
class OverlayLayer;

class UnitGraph {
public:
    static constexpr uint32_t kOutputContainer = hostlink::wire::kOutputContainer;
    static constexpr uint32_t kOutputInputRecord = hostlink::wire::kOutputInputRecord;
    static constexpr uint32_t kMovieContainer = hostlink::wire::kDeckContainer;
    static constexpr uint32_t kEffectContainer = hostlink::wire::kEffectContainer;
    static constexpr uint32_t kEffectInputRecord = hostlink::wire::kEffectInputRecord;
    static constexpr uint32_t kFaderContainer = hostlink::wire::kFaderContainer;
    static constexpr uint32_t kFaderInputARecord = hostlink::wire::kFaderInputARecord;
    static constexpr uint32_t kFaderInputBRecord = hostlink::wire::kFaderInputBRecord;
    static constexpr int kRootInstance = hostlink::wire::kOutputInstance;
    // Deeper chains than this are refused; the host's layout holds far fewer units.
    static constexpr int kMaxBuildDepth = 32;

    static UnitGraph* Instance();
    // The singleton when it exists; never makes it.
    static UnitGraph* Existing();
    static void DestroyInstance();

    static void InitMovieSystem();
    OutputUnit* Build();
    OutputUnit* BuildOutputUnit(int hostChannel, int instance);
    BaseUnit* BuildUnit(int hostChannel, int instance);
    BaseUnit* BuildEffectUnit(int hostChannel, int instance);
    BaseUnit* BuildFaderUnit(int hostChannel, int instance);
    // Lays out a preview container while building; null (nothing laid out) otherwise, or when
    // the engine's block has no room left for it.
    FramePublisher* AddPreview(int instance, int width, int height);
    OverlayLayer* CreateOverlay();
    void PublishEffects();
    static void OnOutputResize(int width, int height);
    void Teardown();
    // Render thread, at the start of every frame before anything reads a block: a block that
    // shrank under the engine (someone truncated it) is noticed here with one line; the
    // host's then counts as gone (every unit stops reading it, as when the host dies), the
    // engine's own as lost (the host can no longer see the engine; it runs on without it).
    void WatchBlocks();

    bool IsBuilding() const { return building_; }
    OutputUnit* Root() const { return root_; }
    int OwnChannel() const { return ownChannel_; }
    // Build stopped before reading the host: the engine's own block could not be made (a
    // running engine holds its name, or another user does). The engine must not run on
    // unseen by its host.
    bool OwnBlockRefused() const { return ownBlockRefused_; }

private:
    UnitGraph() = default;
    ~UnitGraph();

    // The bound on following input records; false (and a printed line) when `instance` may
    // not be built below `parent`.
    bool MayBuild(int instance, int parent) const;
    // Deletes a unit that the factory refused to take as an input.
    static void Discard(BaseUnit* unit);

    bool building_ = false;
    OutputUnit* root_ = nullptr;
    int ownChannel_ = 0;
    bool ownBlockRefused_ = false;
    int hostChannel_ = 0;         // the handle the units hold (the graph holds no reference)
    bool hostBlockLost_ = false;  // render thread
    bool ownBlockLost_ = false;
    OverlayLayer* overlay_ = nullptr;
    std::vector<int> path_;   // instances being built, root first (build only)
    std::vector<int> built_;  // instances already made (build only)
};
