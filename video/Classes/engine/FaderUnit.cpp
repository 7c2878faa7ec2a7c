/*
 * Mixes two input chains through a FaderSlot's transition. Prepare wires the data first: each deck
 * store gets its own up-fader and the shared cross-fader, plus the other deck's prefix-0 records
 * under the secondary prefix. The inputs then prepare, the mix store is filled from A's store, and
 * each chain gets the other deck's source effect as second source. Update steps both chains before
 * the slot renders their outputs. The unit owns both inputs and deletes them in ReleaseInputs.
 */
#include "engine/FaderUnit.h"

#include <vector>

#include "effects/DataStoreIterator.h"
#include "effects/FaderSlot.h"
#include "effects/QFXEffectFader.h"

namespace {

// The records of a store under one prefix (or every prefix when `prefix` is negative), copied
// out under the store's lock so no second store is locked while it is held.
std::vector<DataStoreRecord> RecordsOf(DeckDataStore& store, int32_t prefix) {
    std::vector<DataStoreRecord> records;
    DataStoreIterator walk(store);
    walk.Begin();
    while (const DataStoreRecord* r = walk.Next())
        if (prefix < 0 || r->prefix == prefix) records.push_back(*r);
    walk.End();
    return records;
}

// A null payload (record not found in the host's block) binds nothing and leaves the store as it
// was.
void Bind(DeckDataStore& store, int32_t key, int32_t prefix, const uint32_t* payload) {
    if (payload) store.SetRecord(key, kDataValueDouble, prefix, const_cast<uint32_t*>(payload), 1);
}

}  // namespace

FaderUnit::FaderUnit(int hostKind, int instance)
    : BaseUnit(hostKind, instance), slot_(std::make_unique<FaderSlot>()) {
    containerId_ = kContainerId;
    AttachToHost();
}

// The slot's transition and its targets go first, on the render thread.
FaderUnit::~FaderUnit() { slot_.reset(); }

bool FaderUnit::AttachToHost() {
    if (!BaseUnit::AttachToHost()) return false;
    upfaderA_ = HostDoublePayload(kUpfaderARecord);
    upfaderB_ = HostDoublePayload(kUpfaderBRecord);
    crossfader_ = HostDoublePayload(kCrossfaderRecord);
    return true;
}

void FaderUnit::ReleaseInputs() {
    // Depth first: an input that is itself a fader frees its own inputs before it is deleted, and
    // each pointer is cleared so a second call frees nothing.
    for (BaseUnit** side : {&inputA_, &inputB_}) {
        if (!*side) continue;
        (*side)->ReleaseInputs();
        delete *side;
        *side = nullptr;
    }
}

void FaderUnit::CrossBind(DeckDataStore& a, DeckDataStore& b) {
    // The up-faders go in before the copies, so each deck's secondary records include the other
    // deck's up-fader.
    Bind(a, kUpfaderKey, 0, upfaderA_);
    Bind(b, kUpfaderKey, 0, upfaderB_);
    for (const DataStoreRecord& r : RecordsOf(a, 0))
        b.SetRecord(r.keyId, r.valueType, kDataKeySecondaryPrefix, r.value, r.count);
    // Only prefix 0 is copied, so A's records already copied into B under the secondary prefix do
    // not come back to A.
    for (const DataStoreRecord& r : RecordsOf(b, 0))
        a.SetRecord(r.keyId, r.valueType, kDataKeySecondaryPrefix, r.value, r.count);
    // Bound after the copies, the cross-fader stays out of the secondary records.
    Bind(a, kCrossfaderKey, 0, crossfader_);
    Bind(b, kCrossfaderKey, 0, crossfader_);
}

void FaderUnit::FillMixStore(DeckDataStore& a) {
    // A negative prefix takes every record, secondary ones included; the binds below then put this
    // unit's values over the up-fader keys, A's under prefix 0 and B's under the secondary prefix.
    for (const DataStoreRecord& r : RecordsOf(a, -1))
        mixStore_.SetRecord(r.keyId, r.valueType, r.prefix, r.value, r.count);
    Bind(mixStore_, kUpfaderKey, 0, upfaderA_);
    Bind(mixStore_, kUpfaderKey, kDataKeySecondaryPrefix, upfaderB_);
    Bind(mixStore_, kCrossfaderKey, 0, crossfader_);
}

void FaderUnit::Prepare() {
    DeckDataStore* a = inputA_ ? inputA_->GetDataStore() : nullptr;
    DeckDataStore* b = inputB_ ? inputB_->GetDataStore() : nullptr;
    const bool both = a && b;
    if (both) CrossBind(*a, *b);
    // With one input missing, the transition reads A's store directly, or no store when A is
    // missing.
    slot_->SetDataSource(both ? &mixStore_ : a);
    if (inputA_) inputA_->Prepare();
    if (inputB_) inputB_->Prepare();
    // After the inputs: an inner fader has bound the deck stores to its own mixer by now.
    if (both) FillMixStore(*a);
    // The decks' source effects exist only after their Prepare; the slots pass them on to a
    // two-source effect they already hold.
    BaseUnit* sourceA = inputA_ ? inputA_->GetSourceUnit() : nullptr;
    BaseUnit* sourceB = inputB_ ? inputB_->GetSourceUnit() : nullptr;
    if (inputA_) inputA_->SetSecondSource(sourceB ? sourceB->GetOutputEffect() : nullptr);
    if (inputB_) inputB_->SetSecondSource(sourceA ? sourceA->GetOutputEffect() : nullptr);
    BaseUnit::Prepare();
}

void FaderUnit::Update(double t) {
    BaseUnit::Update(t);
    // With either input missing nothing is rendered, yet the preview is still published.
    if (inputA_ && inputB_) {
        inputA_->Update(t);
        inputB_->Update(t);
        slot_->Render(t, inputA_->GetOutputEffect(), inputB_->GetOutputEffect());
    }
    PublishPreview(t);
}

// Inputs arrive only through SetInputA and SetInputB; the single-input pair does nothing here.
void FaderUnit::SetInput(BaseUnit*) {}
BaseUnit* FaderUnit::GetInput() { return nullptr; }

QFXEffect* FaderUnit::GetOutputEffect() { return slot_->GetFader(); }

DeckDataStore* FaderUnit::GetDataStore() { return inputA_ ? inputA_->GetDataStore() : nullptr; }

void FaderUnit::SetOutputSize(int width, int height) {
    slot_->SetOutputSize(width, height);
    if (inputA_) inputA_->SetOutputSize(width, height);
    if (inputB_) inputB_->SetOutputSize(width, height);
}

void FaderUnit::SetOutputAspect(double aspect) {
    slot_->SetOutputAspect(aspect);
    if (inputA_) inputA_->SetOutputAspect(aspect);
    if (inputB_) inputB_->SetOutputAspect(aspect);
}

bool FaderUnit::CreateOwnBlock() {
    // Only this unit's own block decides the answer; the inputs' results are ignored.
    const bool held = BaseUnit::CreateOwnBlock();
    if (inputA_) inputA_->CreateOwnBlock();
    if (inputB_) inputB_->CreateOwnBlock();
    return held;
}

bool FaderUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    if (a != kRequestSelect) return false;
    const int id = ReadHostInt(kTransitionRecord, 0);
    // An id of 0 keeps the transition already held.
    if (id != 0) slot_->SelectFader(static_cast<EffectId>(id));
    return true;
}

void FaderUnit::Resync() { HandleRequest(kRequestSelect, 0, 0, 0, nullptr); }

void FaderUnit::SetInputA(BaseUnit* input) { inputA_ = input; }
BaseUnit* FaderUnit::GetInputA() { return inputA_; }
int FaderUnit::GetInputAId() { return ReadHostInt(kInputARecord, 0); }
void FaderUnit::SetInputB(BaseUnit* input) { inputB_ = input; }
BaseUnit* FaderUnit::GetInputB() { return inputB_; }
int FaderUnit::GetInputBId() { return ReadHostInt(kInputBRecord, 0); }
