#pragma once
// Kind 4, "orvanta_sharing": the engine's block, which the host opens. The root holds the
// version (kEngineLayoutVersion), the effect list kEngineEffectListRecord with its ring
// kEngineEffectRing and a few words; the engine then adds
// one preview container per unit, its output unit and movie units, and publishes with
// FinishLayout.
//
// The opener reads the version record after mapping; it keeps checking the peer-connected
// word whatever that read answers (a block that is not yet published must not read as live).
//
// Threads: as CInterprocessComms.
#include <cstdint>

#include "hostlink/KindChannel.h"
#include "hostlink/WireIds.h"

class COrvantaInterprocessComms : public KindChannel {
public:
    static constexpr int kKind = hostlink::wire::kEngineKind;
    static constexpr uint32_t kEffectList = hostlink::wire::kEngineEffectListRecord;
    static constexpr uint32_t kEffectListWords = hostlink::wire::kEngineEffectListWords;
    static constexpr uint32_t kEffectRing = hostlink::wire::kEngineEffectRing;
    static constexpr uint32_t kPreviewContainer = hostlink::wire::kPreviewContainer;
    static constexpr uint32_t kPreviewFrame = hostlink::wire::kPreviewFrameRecord;
    static constexpr uint32_t kMovieUnitContainer = hostlink::wire::kDeckReplyContainer;
    static constexpr uint32_t kOutputUnitContainer = hostlink::wire::kOutputReplyContainer;
    static constexpr uint32_t kUnitRing = hostlink::wire::kUnitRing;
    static constexpr uint32_t kUnitRingWords = hostlink::wire::kUnitRingWords;
    // Previews are square pictures of a few hundred pixels; an edge above this is refused
    // before any size is computed from it.
    static constexpr uint32_t kMaxPreviewEdge = 1024;

    COrvantaInterprocessComms() : KindChannel(kKind) {}

    // Each answers false, adding nothing, when the layout is not open or the container would
    // not leave room for the tree and the control area inside the block.
    bool AddPreview(uint32_t instance, uint32_t width, uint32_t height);
    bool AddOutputUnit(uint32_t instance);
    bool AddMovieUnit(uint32_t instance);

    // Opening side: the version record's value and the status of reading it.
    int32_t OpenedVersion() const { return openedVersion_; }
    int OpenedVersionStatus() const { return openedVersionStatus_; }

    // Words a preview container of that size takes in the tree (4 * w * h + 21).
    static uint64_t PreviewWords(uint32_t width, uint32_t height);

protected:
    void LayRoot() override;
    void AfterOpen() override;

private:
    int32_t openedVersion_ = 0;
    int openedVersionStatus_ = hostlink::kStatusNullRecord;
};
