#include "engine/EffectUnit.h"

#include "effects/EffectSlot.h"
#include "effects/QFXEffect.h"

EffectUnit::EffectUnit(int hostKind, int instance)
    : BaseUnit(hostKind, instance), m_slot(std::make_unique<EffectSlot>()) {
    m_containerId = kContainerId;
    m_inputRecordId = kInputRecord;
    AttachToHost();
}

// The slot gives its effect back to the library (the graph deletes units before the library).
EffectUnit::~EffectUnit() = default;

bool EffectUnit::AttachToHost() {
    if (!BaseUnit::AttachToHost())
        return false;
    for (int i = 0; i < kParameters; ++i)
        m_parameters[i] = HostDoublePayload(kParameterRecords[i]);
    m_value = HostDoublePayload(kValueRecord);
    m_tempo = HostDoublePayload(kTempoRecord);
    return true;
}

void EffectUnit::Prepare() {
    m_slot->SetDataSource(GetDataStore());
    BaseUnit::Prepare();
}

void EffectUnit::Update(double t) {
    BaseUnit::Update(t);
    m_slot->Render(t, m_input ? m_input->GetOutputEffect() : nullptr);
    // For the next frame: an effect draws with the values of the frame before. Once the host
    // is gone its block holds nothing new: the effect keeps the last values.
    if (!HostGone())
        HandValues();
    PublishPreview(t);
}

void EffectUnit::HandValues() {
    double v = 0.0;
    for (int i = 0; i < kParameters; ++i)
        if (ReadPayloadDouble(m_parameters[i], v))
            m_slot->SetParameter(i, v);
    if (ReadPayloadDouble(m_value, v))
        m_slot->SetValue(v);
    if (ReadPayloadDouble(m_tempo, v))
        m_slot->SetBPM(v);
}

QFXEffect* EffectUnit::GetOutputEffect() { return m_slot->GetOutputEffect(); }

void EffectUnit::SetSecondSource(QFXEffect* effect) {
    m_slot->SetSecondSource(effect);
    BaseUnit::SetSecondSource(effect);
}

void EffectUnit::SetOutputSize(int width, int height) {
    BaseUnit::SetOutputSize(width, height);
    m_slot->SetOutputSize(width, height);
}

bool EffectUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    switch (a) {
    case kRequestBypass:
        m_slot->SetBypassed(ReadHostInt(kBypassRecord, 0) != 0);
        return true;
    case kRequestDetach:
        m_slot->Detach();
        return true;
    case kRequestSelect: {
        const int id = ReadHostInt(kEffectIdRecord, 0);
        if (id != 0)
            m_slot->SelectEffect(static_cast<EffectId>(id));
        return true;
    }
    default:
        return false;
    }
}

void EffectUnit::Resync() {
    HandleRequest(kRequestSelect, 0, 0, 0, nullptr);
    HandleRequest(kRequestBypass, 0, 0, 0, nullptr);
}
