/*
 * Lays out the host's block: LayRoot lays the fixed root with its text and picture overlay
 * containers, then callers add one output unit and any number of movie, effect or fader units,
 * each a root-level container built from its own entry table. unitCounter_ ties these calls
 * together. LayRoot resets it to 0. AddOutputUnit needs it at 0 and sets it to 1. AddUnit takes
 * its current value as the new unit's instance and moves it on. IsUnitNode accepts only containers
 * that are direct children of the current layout root, so a node from elsewhere reads as none.
 */
#include "hostlink/CKolvexToOrvantaInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"
#include "hostlink/WireIds.h"

using namespace hostlink;

namespace {

using E = KindChannel::LayoutEntry;
using namespace hostlink::wire;
// Short aliases keep the tables readable. A kOpen entry starts a container whose instance is the
// entry's second field, and a kClose entry ends the container opened last.
constexpr uint32_t kOpen = kContainerType;
constexpr uint32_t kClose = KindChannel::kCloseContainer;
constexpr uint32_t kInt = kTypeInt;
constexpr uint32_t kDouble = kTypeDouble;
constexpr uint32_t kText = kTypeString;

// Root layout: two root words, then the text and picture overlay containers, each closed by its
// own kClose entry before the next one opens.
constexpr E kRoot[] = {
    {kHostRootPairRecord, 2, kTypeU32},
    {kHostRootIntRecord, 1, kInt},
    {kTextOverlayContainer, kOverlayInstance, kOpen},
    {kTextFaceRecord, kTextFaceWords, kText},
    {kTextSizeRecord, 1, kInt},
    {kTextColourRecord, 1, kInt},
    {kTextStyleRecord, 1, kInt},
    {kTextWeightRecord, 1, kInt},
    {kTextAlphaRecord, 2, kDouble},
    {kTextXRecord, 2, kDouble},
    {kTextYRecord, 2, kDouble},
    {kTextModeRecord, 1, kInt},
    {kTextRecord, kTextWords, kText},
    {kTextRing, kTextRingWords, kTypeRing},
    {0, 0, kClose},
    {kPictureOverlayContainer, kOverlayInstance, kOpen},
    {kPictureXRecord, 2, kDouble},
    {kPictureYRecord, 2, kDouble},
    {kPictureModeRecord, 1, kInt},
    {kPictureAlphaRecord, 2, kDouble},
    {kPicturePathRecord, kPicturePathWords, kText},
    {kPictureRing, kPictureRingWords, kTypeRing},
    {0, 0, kClose},
};

// Output unit entries. AddOutputUnit wraps them in kOutputUnitContainer with instance
// kOutputInstance.
constexpr E kOutputEntries[] = {
    {kPreviewEdgeRecord, 1, kInt},        {kUnitRing, kUnitRingWords, kTypeRing},
    {kOutputInputRecord, 1, kInt},        {kOutputRecord1282, 1, kInt},
    {kOutputRecord1283, 1, kInt},         {kOutputRecord1288, 1, kInt},
    {kOutputAspectRecord, 1, kInt},       {kOutputPreviewLayoutRecord, 1, kInt},
    {kOutputVSyncRecord, 1, kInt},        {kOutputRenderWidthRecord, 1, kInt},
    {kOutputRenderHeightRecord, 1, kInt}, {kOutputWindowXRecord, 1, kInt},
    {kOutputWindowYRecord, 1, kInt},      {kOutputWindowWidthRecord, 1, kInt},
    {kOutputWindowHeightRecord, 1, kInt}, {kOutputFullscreenRecord, 1, kInt},
    {kOutputMonitorRecord, 1, kInt},      {kOutputShowBarsRecord, 1, kInt},
};

// Movie unit entries. kDeckNestedContainer opens a container inside the unit, and the kClose
// before kDeckScratchingRecord ends it, so that last record sits directly in the unit.
constexpr E kMovieEntries[] = {
    {kPreviewEdgeRecord, 1, kInt},
    {kUnitRing, kDeckRingWords, kTypeRing},
    {kDeckRecord, 1, kInt},
    {kDeckNeedlePositionRecord, 2, kDouble},
    {kDeckNeedleVelocityRecord, 2, kDouble},
    {kDeckSongPositionRecord, 2, kDouble},
    {kDeckSongPositionInBarsRecord, 2, kDouble},
    {kDeckSongLengthRecord, 2, kDouble},
    {kDeckOutputGainRecord, 2, kDouble},
    {kDeckNameRecord, kDeckShortTextWords, kText},
    {kDeckAlbumRecord, kDeckShortTextWords, kText},
    {kDeckArtistRecord, kDeckShortTextWords, kText},
    {kDeckGenreRecord, kDeckShortTextWords, kText},
    {kDeckSongPathRecord, kDeckPathWords, kText},
    {kDeckPathRecord, kDeckPathWords, kText},
    {kDeckRecord320, 1, kInt},
    {kDeckBufferBudgetRecord, 1, kInt},
    {kDeckAspectModeRecord, 1, kInt},
    {kDeckTextureModeRecord, 1, kInt},
    {kDeckYUVModeRecord, 1, kInt},
    {kDeckNestedContainer, kDeckNestedInstance, kOpen},
    {kDeckPitchedBpmRecord, 2, kDouble},
    {kDeckBpmRecord, 2, kDouble},
    {kDeckOutputLevelRecord, 2, kDouble},
    {kDeckSpectrumRecord, kDeckSpectrumWords, kTypeRaw},
    {kDeckRecord532, 1, kInt},
    {kDeckOnBeatRecord, 1, kInt},
    {kDeckFirstCueRecord, 2, kDouble},
    {kDeckInputGainRecord, 2, kDouble},
    {kDeckPanRecord, 2, kDouble},
    {kDeckLowEQRecord, 2, kDouble},
    {kDeckMidEQRecord, 2, kDouble},
    {kDeckHighEQRecord, 2, kDouble},
    {0, 0, kClose},
    {kDeckScratchingRecord, 1, kInt},
};

// The second kEffectParameter1Record and kUnitRing are never reached by a search (the first of an
// id wins); the host lays them out all the same, so the container's size stays what the host's
// peers expect.
constexpr E kEffectEntries[] = {
    {kPreviewEdgeRecord, 1, kInt},          {kUnitRing, kUnitRingWords, kTypeRing},
    {kEffectInputRecord, 1, kInt},          {kEffectIdRecord, 1, kInt},
    {kEffectBypassRecord, 1, kInt},         {kEffectValueRecord, 2, kDouble},
    {kEffectParameter1Record, 2, kDouble},  {kEffectParameter2Record, 2, kDouble},
    {kEffectParameter3Record, 2, kDouble},  {kEffectParameter4Record, 2, kDouble},
    {kEffectTempoRecord, 2, kDouble},       {kEffectParameter1Record, 2, kDouble},
    {kUnitRing, kUnitRingWords, kTypeRing},
};

// Like the output, movie and effect tables, this starts with kPreviewEdgeRecord and then
// kUnitRing. Of the four, only the movie table sizes that ring with kDeckRingWords.
constexpr E kFaderEntries[] = {
    {kPreviewEdgeRecord, 1, kInt},       {kUnitRing, kUnitRingWords, kTypeRing},
    {kFaderInputARecord, 1, kInt},       {kFaderInputBRecord, 1, kInt},
    {kFaderTransitionIdRecord, 1, kInt}, {kFaderUpfaderARecord, 2, kDouble},
    {kFaderUpfaderBRecord, 2, kDouble},  {kFaderCrossfaderRecord, 2, kDouble},
};

}  // namespace

void CKolvexToOrvantaInterprocessComms::LayRoot() {
    // Resetting here means each new layout must again add its output unit before AddUnit can
    // succeed.
    unitCounter_ = 0;
    Lay(kRoot);
}

RecordNode* CKolvexToOrvantaInterprocessComms::AddOutputUnit() {
    // A second call in the same layout finds the counter at 1 and answers null.
    if (!IsLayoutOpen() || unitCounter_ != 0) return nullptr;
    RecordNode* node = AddUnitContainer(kOutputUnitContainer, kOutputInstance, kOutputEntries);
    // If the container does not fit, the counter stays 0 and the call may be tried again. Setting
    // 1 rather than incrementing makes the first AddUnit lay instance 1.
    if (node) unitCounter_ = 1;
    return node;
}

RecordNode* CKolvexToOrvantaInterprocessComms::AddUnit(uint32_t unitType, RecordNode* parent,
                                                       uint32_t childId) {
    // A counter below 1 means no output unit yet, so no unit can come before it.
    if (!IsLayoutOpen() || unitCounter_ < 1) return nullptr;
    // Stays empty unless a case fills it; the default case returns before it is used.
    std::span<const LayoutEntry> entries;
    switch (unitType) {
        case kMovieUnit:
            entries = kMovieEntries;
            break;
        case kEffectUnit:
            entries = kEffectEntries;
            break;
        case kFaderUnit:
            entries = kFaderEntries;
            break;
        // Counting an unknown type keeps later numbers where they would be. For example, with the
        // counter at 2 an unknown type moves it to 3, and the next movie unit gets instance 3.
        default:
            ++unitCounter_;
            return nullptr;  // an unknown unit still uses up its instance
    }
    // The instance is the counter before it moves. After the output unit (counter 1), the first
    // AddUnit lays instance 1 and leaves the counter at 2.
    const uint32_t instance = static_cast<uint32_t>(unitCounter_);
    RecordNode* node = AddUnitContainer(unitType, instance, entries);
    // A container that does not fit returns here without moving the counter, so the next call
    // reuses the same instance.
    if (!node) return nullptr;
    // The parent's record names its input unit.
    if (IsUnitNode(parent)) {
        // Only a leaf child with id childId takes the instance. A missing child, or a container
        // with that id, leaves the parent unchanged.
        if (RecordNode* child = FindChildNode(parent, childId); child && !child->IsContainer())
            child->value = instance;
    }
    // Counted only after a successful lay, so the instance just handed out is never reused.
    ++unitCounter_;
    return node;
}

// Compares pointers against the root's direct children only. Nested containers such as
// kDeckNestedContainer are not found, while the overlay containers laid by LayRoot also answer
// true.
bool CKolvexToOrvantaInterprocessComms::IsUnitNode(const RecordNode* node) const {
    const RecordNode* root = LayoutRoot();
    if (!node || !root) return false;
    for (const auto& child : root->children)
        if (child.get() == node) return child->IsContainer();
    return false;
}

uint32_t CKolvexToOrvantaInterprocessComms::UnitNumber(const RecordNode* node) const {
    // The node is read only after IsUnitNode has matched the pointer, so an unknown pointer is
    // never dereferenced.
    return IsUnitNode(node) ? node->value : 0;
}
