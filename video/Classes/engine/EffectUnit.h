#pragma once
// One effect section of the host's mixer (kEffectContainer): applies the effect the host
// selects (kEffectIdRecord, request 3), bypassed or not (kEffectBypassRecord, request 1), to
// its input's picture through an EffectSlot, handing the effect the host's value, parameters
// and tempo (kEffectValueRecord, kEffectParameter1-4Record, kEffectTempoRecord) after each
// frame's render.
// Threads: construction and AttachToHost on the main thread before the render thread starts;
// everything else on the render thread. The payload pointers are fixed before the render
// thread starts; the slot is touched on the render thread only.

#include <memory>

#include "engine/BaseUnit.h"
#include "hostlink/WireIds.h"

class EffectSlot;

class EffectUnit : public BaseUnit {
public:
    static constexpr uint32_t kContainerId = hostlink::wire::kEffectContainer;
    static constexpr uint32_t kInputRecord = hostlink::wire::kEffectInputRecord;
    static constexpr uint32_t kEffectIdRecord = hostlink::wire::kEffectIdRecord;
    static constexpr uint32_t kBypassRecord = hostlink::wire::kEffectBypassRecord;
    static constexpr uint32_t kValueRecord = hostlink::wire::kEffectValueRecord;
    static constexpr uint32_t kParameterRecords[4] = {
        hostlink::wire::kEffectParameter1Record, hostlink::wire::kEffectParameter2Record,
        hostlink::wire::kEffectParameter3Record, hostlink::wire::kEffectParameter4Record};
    static constexpr uint32_t kTempoRecord = hostlink::wire::kEffectTempoRecord;
    static constexpr int kParameters = 4;
    // Request codes of the host ring.
    static constexpr uint32_t kRequestBypass = 1;
    static constexpr uint32_t kRequestDetach = 2;
    static constexpr uint32_t kRequestSelect = 3;

    EffectUnit(int hostKind, int instance);
    ~EffectUnit() override;

    void Prepare() override;
    void Update(double t) override;
    QFXEffect* GetOutputEffect() override;
    void SetSecondSource(QFXEffect* effect) override;
    void SetOutputSize(int width, int height) override;
    bool AttachToHost() override;
    bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                       const void* body) override;
    void Resync() override;

    EffectSlot* Slot() const { return slot_.get(); }

private:
    // Hands the host's values to the held effect; a missing or non-finite value is skipped.
    void HandValues();

    const uint32_t* parameters_[kParameters] = {nullptr, nullptr, nullptr, nullptr};
    const uint32_t* value_ = nullptr;
    const uint32_t* tempo_ = nullptr;
    std::unique_ptr<EffectSlot> slot_;
};
