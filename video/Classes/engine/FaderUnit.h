#pragma once
// The host's cross-fader section (kFaderContainer): mixes input A (kFaderInputARecord) and
// input B (kFaderInputBRecord) through the transition the host selects
// (kFaderTransitionIdRecord, request 1), held in a FaderSlot. Once, in Prepare, it binds both
// decks' stores to each other and to its up-faders and cross-fader (kFaderUpfaderARecord,
// kFaderUpfaderBRecord, kFaderCrossfaderRecord), and gives each chain the other deck's picture
// as second source.
//
// The transition reads a store of this unit's own: A's records, with the keys kKeyUpfader,
// its secondary form and kKeyXFader bound to this unit's records. With a fader as input both faders
// bind the same deck stores, and the inner one prepares last: a transition reading the deck store
// would follow the inner mixer.
//
// Threads: construction and AttachToHost on the main thread before the render thread starts;
// Prepare, Update, the requests and the size calls on the render thread. The payload pointers
// are fixed before the render thread starts; the stores are filled in Prepare (taking each
// store's lock in turn, never two at once).

#include <memory>

#include "effects/DeckDataStore.h"
#include "engine/BaseUnit.h"
#include "hostlink/WireIds.h"

class FaderSlot;

class FaderUnit : public BaseUnit {
public:
    static constexpr uint32_t kContainerId = hostlink::wire::kFaderContainer;
    static constexpr uint32_t kInputARecord = hostlink::wire::kFaderInputARecord;
    static constexpr uint32_t kInputBRecord = hostlink::wire::kFaderInputBRecord;
    static constexpr uint32_t kTransitionRecord = hostlink::wire::kFaderTransitionIdRecord;
    static constexpr uint32_t kUpfaderARecord = hostlink::wire::kFaderUpfaderARecord;
    static constexpr uint32_t kUpfaderBRecord = hostlink::wire::kFaderUpfaderBRecord;
    static constexpr uint32_t kCrossfaderRecord = hostlink::wire::kFaderCrossfaderRecord;
    static constexpr uint32_t kRequestSelect = 1;
    // Data keys the unit binds.
    static constexpr int32_t kUpfaderKey = hostlink::wire::kKeyUpfader;
    static constexpr int32_t kCrossfaderKey = hostlink::wire::kKeyXFader;

    FaderUnit(int hostKind, int instance);
    ~FaderUnit() override;

    void ReleaseInputs() override;
    void Prepare() override;
    void Update(double t) override;
    void SetInput(BaseUnit* input) override;
    BaseUnit* GetInput() override;
    QFXEffect* GetOutputEffect() override;
    // A's store (reached down A's chain), also before Prepare.
    DeckDataStore* GetDataStore() override;
    void SetOutputSize(int width, int height) override;
    void SetOutputAspect(double aspect) override;
    bool CreateOwnBlock() override;
    bool AttachToHost() override;
    bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                       const void* body) override;
    void Resync() override;

    virtual void SetInputA(BaseUnit* input);
    virtual BaseUnit* GetInputA();
    virtual int GetInputAId();
    virtual void SetInputB(BaseUnit* input);
    virtual BaseUnit* GetInputB();
    virtual int GetInputBId();

    FaderSlot* Slot() const { return slot_.get(); }
    // The store the transition reads (this unit's mixer values over A's records).
    DeckDataStore* MixStore() { return &mixStore_; }

private:
    // Each deck store gets its up-fader and the cross-fader, and the other's values under the
    // secondary prefix.
    void CrossBind(DeckDataStore& a, DeckDataStore& b);
    // Every record of A's store, then this unit's up-faders and cross-fader over them.
    void FillMixStore(DeckDataStore& a);

    BaseUnit* inputA_ = nullptr;
    BaseUnit* inputB_ = nullptr;
    std::unique_ptr<FaderSlot> slot_;
    DeckDataStore mixStore_;
    const uint32_t* upfaderA_ = nullptr;
    const uint32_t* upfaderB_ = nullptr;
    const uint32_t* crossfader_ = nullptr;
};
