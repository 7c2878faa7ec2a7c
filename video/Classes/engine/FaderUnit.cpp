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
        if (prefix < 0 || r->prefix == prefix)
            records.push_back(*r);
    walk.End();
    return records;
}

void Bind(DeckDataStore& store, int32_t key, int32_t prefix, const uint32_t* payload) {
    if (payload)
        store.SetRecord(key, kDataValueDouble, prefix, const_cast<uint32_t*>(payload), 1);
}

}  // namespace

FaderUnit::FaderUnit(int hostKind, int instance)
    : BaseUnit(hostKind, instance), m_slot(std::make_unique<FaderSlot>()) {
    m_containerId = kContainerId;
    AttachToHost();
}

// The slot's transition and its targets go first, on the render thread.
FaderUnit::~FaderUnit() { m_slot.reset(); }

bool FaderUnit::AttachToHost() {
    if (!BaseUnit::AttachToHost())
        return false;
    m_upfaderA = HostDoublePayload(kUpfaderARecord);
    m_upfaderB = HostDoublePayload(kUpfaderBRecord);
    m_crossfader = HostDoublePayload(kCrossfaderRecord);
    return true;
}

void FaderUnit::ReleaseInputs() {
    for (BaseUnit** side : {&m_inputA, &m_inputB}) {
        if (!*side)
            continue;
        (*side)->ReleaseInputs();
        delete *side;
        *side = nullptr;
    }
}

void FaderUnit::CrossBind(DeckDataStore& a, DeckDataStore& b) {
    Bind(a, kUpfaderKey, 0, m_upfaderA);
    Bind(b, kUpfaderKey, 0, m_upfaderB);
    for (const DataStoreRecord& r : RecordsOf(a, 0))
        b.SetRecord(r.keyId, r.valueType, kDataKeySecondaryPrefix, r.value, r.count);
    for (const DataStoreRecord& r : RecordsOf(b, 0))
        a.SetRecord(r.keyId, r.valueType, kDataKeySecondaryPrefix, r.value, r.count);
    Bind(a, kCrossfaderKey, 0, m_crossfader);
    Bind(b, kCrossfaderKey, 0, m_crossfader);
}

void FaderUnit::FillMixStore(DeckDataStore& a) {
    for (const DataStoreRecord& r : RecordsOf(a, -1))
        m_mixStore.SetRecord(r.keyId, r.valueType, r.prefix, r.value, r.count);
    Bind(m_mixStore, kUpfaderKey, 0, m_upfaderA);
    Bind(m_mixStore, kUpfaderKey, kDataKeySecondaryPrefix, m_upfaderB);
    Bind(m_mixStore, kCrossfaderKey, 0, m_crossfader);
}

void FaderUnit::Prepare() {
    DeckDataStore* a = m_inputA ? m_inputA->GetDataStore() : nullptr;
    DeckDataStore* b = m_inputB ? m_inputB->GetDataStore() : nullptr;
    const bool both = a && b;
    if (both)
        CrossBind(*a, *b);
    m_slot->SetDataSource(both ? &m_mixStore : a);
    if (m_inputA)
        m_inputA->Prepare();
    if (m_inputB)
        m_inputB->Prepare();
    // After the inputs: an inner fader has bound the deck stores to its own mixer by now.
    if (both)
        FillMixStore(*a);
    // The decks' source effects exist only after their Prepare; the slots pass them on to a
    // two-source effect they already hold.
    BaseUnit* sourceA = m_inputA ? m_inputA->GetSourceUnit() : nullptr;
    BaseUnit* sourceB = m_inputB ? m_inputB->GetSourceUnit() : nullptr;
    if (m_inputA)
        m_inputA->SetSecondSource(sourceB ? sourceB->GetOutputEffect() : nullptr);
    if (m_inputB)
        m_inputB->SetSecondSource(sourceA ? sourceA->GetOutputEffect() : nullptr);
    BaseUnit::Prepare();
}

void FaderUnit::Update(double t) {
    BaseUnit::Update(t);
    if (m_inputA && m_inputB) {
        m_inputA->Update(t);
        m_inputB->Update(t);
        m_slot->Render(t, m_inputA->GetOutputEffect(), m_inputB->GetOutputEffect());
    }
    PublishPreview(t);
}

void FaderUnit::SetInput(BaseUnit*) {}
BaseUnit* FaderUnit::GetInput() { return nullptr; }

QFXEffect* FaderUnit::GetOutputEffect() { return m_slot->GetFader(); }

DeckDataStore* FaderUnit::GetDataStore() { return m_inputA ? m_inputA->GetDataStore() : nullptr; }

void FaderUnit::SetOutputSize(int width, int height) {
    m_slot->SetOutputSize(width, height);
    if (m_inputA)
        m_inputA->SetOutputSize(width, height);
    if (m_inputB)
        m_inputB->SetOutputSize(width, height);
}

void FaderUnit::SetOutputAspect(double aspect) {
    m_slot->SetOutputAspect(aspect);
    if (m_inputA)
        m_inputA->SetOutputAspect(aspect);
    if (m_inputB)
        m_inputB->SetOutputAspect(aspect);
}

bool FaderUnit::CreateOwnBlock() {
    const bool held = BaseUnit::CreateOwnBlock();
    if (m_inputA)
        m_inputA->CreateOwnBlock();
    if (m_inputB)
        m_inputB->CreateOwnBlock();
    return held;
}

bool FaderUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    if (a != kRequestSelect)
        return false;
    const int id = ReadHostInt(kTransitionRecord, 0);
    if (id != 0)
        m_slot->SelectFader(static_cast<EffectId>(id));
    return true;
}

void FaderUnit::Resync() { HandleRequest(kRequestSelect, 0, 0, 0, nullptr); }

void FaderUnit::SetInputA(BaseUnit* input) { m_inputA = input; }
BaseUnit* FaderUnit::GetInputA() { return m_inputA; }
int FaderUnit::GetInputAId() { return ReadHostInt(kInputARecord, 0); }
void FaderUnit::SetInputB(BaseUnit* input) { m_inputB = input; }
BaseUnit* FaderUnit::GetInputB() { return m_inputB; }
int FaderUnit::GetInputBId() { return ReadHostInt(kInputBRecord, 0); }
