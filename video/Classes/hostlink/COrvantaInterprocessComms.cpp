/*
 * Lays out the engine's block: a root of an integer, the effect list with its ring and two
 * effect-id words, then the preview, output and movie containers the engine adds while the layout
 * is open. AfterOpen runs on the opening side and stores the version record's value and the status
 * of reading it. PreviewWords sizes a preview container so AddPreview can refuse it before laying
 * anything.
 */
#include "hostlink/COrvantaInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"
#include "hostlink/WireIds.h"

using namespace hostlink;

namespace {

using E = KindChannel::LayoutEntry;
using namespace hostlink::wire;
constexpr uint32_t kRing = kTypeRing;

constexpr E kRoot[] = {
    {kEngineRootIntRecord, 1, kTypeInt},
    {kEngineEffectListRecord, kEngineEffectListWords, kTypeList},
    {kEngineEffectRing, kEngineEffectRingWords, kRing},
    {kEngineTextEffectIdRecord, 1, kTypeU32},
    {kEnginePictureEffectIdRecord, 1, kTypeU32},
};

constexpr E kOutputUnit[] = {
    {kOutputFrameRateReply, 2, kTypeDouble},
    {kOutputWidthReply, 1, kTypeInt},
    {kOutputHeightReply, 1, kTypeInt},
    {kOutputXReply, 1, kTypeInt},
    {kOutputYReply, 1, kTypeInt},
    {kOutputMonitorReply, 1, kTypeInt},
    {kUnitRing, kUnitRingWords, kRing},
    {kOutputFullscreenReply, 1, kTypeInt},
    {kOutputVisibleReply, 1, kTypeInt},
};

constexpr E kMovieUnit[] = {
    {kDeckOpenReply, 1, kTypeInt},        {kDeckWidthReply, 1, kTypeInt},
    {kDeckHeightReply, 1, kTypeInt},      {kDeckSourceModeReply, 1, kTypeInt},
    {kDeckBufferCountReply, 1, kTypeInt}, {kUnitRing, kUnitRingWords, kRing},
    {kDeckMissCountReply, 1, kTypeInt},   {kDeckMissDistanceReply, 1, kTypeInt},
};

}  // namespace

void COrvantaInterprocessComms::LayRoot() { Lay(kRoot); }

void COrvantaInterprocessComms::AfterOpen() {
    // Zeroed first so that a read which writes nothing leaves 0, not a value from an earlier open.
    openedVersion_ = 0;
    openedVersionStatus_ = GetInt(FindRecord(Info().versionId), &openedVersion_);
}

uint64_t COrvantaInterprocessComms::PreviewWords(uint32_t width, uint32_t height) {
    // Computed in 64 bits so any pair of 32-bit edges fits. For example, 1024 by 1024 gives a
    // frame leaf of 4194308 words plus leaf overhead, then the container overhead and two double
    // leaves of 2 words each.
    const uint64_t frame = 4 * uint64_t{width} * height + 4 + kLeafOverhead;
    return kContainerOverhead + frame + 2 * (2 + kLeafOverhead);
}

bool COrvantaInterprocessComms::AddPreview(uint32_t instance, uint32_t width, uint32_t height) {
    // Edges are checked before any size is computed, which keeps the 32-bit record size below
    // within range.
    if (!IsLayoutOpen() || width > kMaxPreviewEdge || height > kMaxPreviewEdge) return false;
    // Room for the whole container is checked up front, so a refusal leaves no half-built
    // container.
    if (!LayoutHasRoom(PreviewWords(width, height))) return false;
    BeginContainer(kPreviewContainer, instance);
    // Four times the bytes that w * h RGBA pixels need: the host reads it that way.
    AddRecord(kPreviewFrame, static_cast<uint32_t>(4 * uint64_t{width} * height + 4), kTypeImage);
    // Rate and aspect follow the frame as two double records.
    Doubles({kPreviewRateRecord, kPreviewAspectRecord});
    EndContainer();
    return true;
}

bool COrvantaInterprocessComms::AddOutputUnit(uint32_t instance) {
    // Null from AddUnitContainer, when the layout is closed or lacks room, becomes false.
    return AddUnitContainer(kOutputUnitContainer, instance, kOutputUnit) != nullptr;
}

bool COrvantaInterprocessComms::AddMovieUnit(uint32_t instance) {
    return AddUnitContainer(kMovieUnitContainer, instance, kMovieUnit) != nullptr;
}
