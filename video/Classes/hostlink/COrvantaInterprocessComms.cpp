#include "hostlink/COrvantaInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {

using E = KindChannel::LayoutEntry;
constexpr uint32_t kRingWords = COrvantaInterprocessComms::kUnitRingWords;
constexpr uint32_t kRing = COrvantaInterprocessComms::kUnitRing;

constexpr E kRoot[] = {
    {1024, 1, kTypeInt},
    {COrvantaInterprocessComms::kEffectList, COrvantaInterprocessComms::kEffectListWords, kTypeList},
    {COrvantaInterprocessComms::kEffectRing, 512, kTypeRing},
    {1536, 1, kTypeU32},
    {1792, 1, kTypeU32},
};

constexpr E kOutputUnit[] = {
    {784, 2, kTypeDouble}, {800, 1, kTypeInt}, {801, 1, kTypeInt}, {802, 1, kTypeInt},
    {803, 1, kTypeInt},    {816, 1, kTypeInt}, {kRing, kRingWords, kTypeRing},
    {832, 1, kTypeInt},    {848, 1, kTypeInt},
};

constexpr E kMovieUnit[] = {
    {513, 1, kTypeInt}, {528, 1, kTypeInt},          {529, 1, kTypeInt}, {530, 1, kTypeInt},
    {544, 1, kTypeInt}, {kRing, kRingWords, kTypeRing}, {560, 1, kTypeInt}, {576, 1, kTypeInt},
};

}  // namespace

void COrvantaInterprocessComms::LayRoot() { Lay(kRoot); }

void COrvantaInterprocessComms::AfterOpen() {
    openedVersion_ = 0;
    openedVersionStatus_ = GetInt(FindRecord(Info().versionId), &openedVersion_);
}

uint64_t COrvantaInterprocessComms::PreviewWords(uint32_t width, uint32_t height) {
    const uint64_t frame = 4 * uint64_t{width} * height + 4 + kLeafOverhead;
    return kContainerOverhead + frame + 2 * (2 + kLeafOverhead);
}

bool COrvantaInterprocessComms::AddPreview(uint32_t instance, uint32_t width, uint32_t height) {
    if (!IsLayoutOpen() || width > kMaxPreviewEdge || height > kMaxPreviewEdge) return false;
    if (!LayoutHasRoom(PreviewWords(width, height))) return false;
    BeginContainer(kPreviewContainer, instance);
    // Four times the bytes that w * h RGBA pixels need: the host reads it that way.
    AddRecord(kPreviewFrame, static_cast<uint32_t>(4 * uint64_t{width} * height + 4), kTypeImage);
    Doubles({272, 288});
    EndContainer();
    return true;
}

bool COrvantaInterprocessComms::AddOutputUnit(uint32_t instance) {
    return AddUnitContainer(kOutputUnitContainer, instance, kOutputUnit) != nullptr;
}

bool COrvantaInterprocessComms::AddMovieUnit(uint32_t instance) {
    return AddUnitContainer(kMovieUnitContainer, instance, kMovieUnit) != nullptr;
}
