#pragma once

#include <cstdint>

#include "effects/EffectPublish.h"
#include "hostlink/WireIds.h"

// Announces the effect library's catalogue to the host: one item per effect appended to the
// record list kEngineEffectListRecord of the engine's block, each followed by the message
// {1, index, 0} on the root ring kEngineEffectRing.
// Threads: render thread only (the library loads there); no lock of its own.
class PublishEffectsAndHandleRequests : public EffectPublish {
public:
    static constexpr int kEngineChannelKind = hostlink::wire::kEngineKind;
    static constexpr std::uint32_t kEffectListRecord = hostlink::wire::kEngineEffectListRecord;
    static constexpr std::uint32_t kEffectRingRecord = hostlink::wire::kEngineEffectRing;
    static constexpr std::uint32_t kNewItemMessage = 1;

    PublishEffectsAndHandleRequests();
    ~PublishEffectsAndHandleRequests() override;

    void Publish(QFXEffect* effect, const char16_t* displayName) override;
    void SetEffectsUnsupported(bool unsupported) override;
    void SetFadersUnsupported(bool unsupported) override;

    // Opens the engine's channel, its effect list and its ring when not open yet; true when
    // all three are there.
    bool EnsureOpen();

private:
    int channel_ = 0;                // the engine's own channel, 0 until first needed
    std::uint32_t* ring_ = nullptr;  // kEngineEffectRing
    std::uint32_t* list_ = nullptr;  // kEngineEffectListRecord
};
