#include "engine/EffectUnit.h"

#include "effects/EffectSlot.h"
#include "effects/QFXEffect.h"

EffectUnit::EffectUnit(int hostKind, int instance)
    : BaseUnit(hostKind, instance), slot_(std::make_unique<EffectSlot>()) {
    containerId_ = kContainerId;
    inputRecordId_ = kInputRecord;
    AttachToHost();
}

// The slot gives its effect back to the library (the graph deletes units before the library).
EffectUnit::~EffectUnit() = default;

bool EffectUnit::AttachToHost() {
    if (!BaseUnit::AttachToHost()) return false;
    for (int i = 0; i < kParameters; ++i) parameters_[i] = HostDoublePayload(kParameterRecords[i]);
    value_ = HostDoublePayload(kValueRecord);
    tempo_ = HostDoublePayload(kTempoRecord);
    return true;
}

void EffectUnit::Prepare() {
    slot_->SetDataSource(GetDataStore());
    BaseUnit::Prepare();
}

void EffectUnit::Update(double t) {
    BaseUnit::Update(t);
    slot_->Render(t, input_ ? input_->GetOutputEffect() : nullptr);
    // For the next frame: an effect draws with the values of the frame before. Once the host
    // is gone its block holds nothing new: the effect keeps the last values.
    if (!HostGone()) HandValues();
    PublishPreview(t);
}

void EffectUnit::HandValues() {
    double v = 0.0;
    for (int i = 0; i < kParameters; ++i)
        if (ReadPayloadDouble(parameters_[i], v)) slot_->SetParameter(i, v);
    if (ReadPayloadDouble(value_, v)) slot_->SetValue(v);
    if (ReadPayloadDouble(tempo_, v)) slot_->SetBPM(v);
}

QFXEffect* EffectUnit::GetOutputEffect() { return slot_->GetOutputEffect(); }

void EffectUnit::SetSecondSource(QFXEffect* effect) {
    slot_->SetSecondSource(effect);
    BaseUnit::SetSecondSource(effect);
}

void EffectUnit::SetOutputSize(int width, int height) {
    BaseUnit::SetOutputSize(width, height);
    slot_->SetOutputSize(width, height);
}

bool EffectUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    switch (a) {
        case kRequestBypass:
            slot_->SetBypassed(ReadHostInt(kBypassRecord, 0) != 0);
            return true;
        case kRequestDetach:
            slot_->Detach();
            return true;
        case kRequestSelect: {
            const int id = ReadHostInt(kEffectIdRecord, 0);
            if (id != 0) slot_->SelectEffect(static_cast<EffectId>(id));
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
