/*
 * Gives every channel kind its behaviour from the kind's table entry. The constructor binds the
 * entry and default key and sets kind, authorisation and shuffle flags. BuildLayout begins the
 * root, adds the version record and lets the kind add children, then closes the root or leaves it
 * open. While it is open, AddUnitContainer adds containers only after a 64-bit room check, and
 * FinishLayout then closes, presets the version and publishes.
 */
#include "hostlink/KindChannel.h"

#include "hostlink/ChallengeHandshake.h"
#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

KindChannel::KindChannel(int kind)
    : info_(*ChannelKindTable::Find(kind)), key_(ChannelKindTable::DefaultKey(kind)) {
    SetKind(kind);
    SetAuthorisationRequired(info_.authorisation);
    SetShuffle(info_.shuffle);
}

KindChannel::~KindChannel() { Close(); }

bool KindChannel::Create() { return CreateMapping(info_.blockName, info_.blockBytes, key_); }

bool KindChannel::Open() {
    if (!OpenMapping(info_.blockName, info_.blockBytes, key_)) return false;
    // The creating side skips the root id check: it wrote the block itself.
    if (IsCreatingSide()) return true;  // our own block
    // Acquire load of word 0; a foreign or unfinished block is closed and refused.
    if (View().LoadAcquire(0) != info_.rootId) {
        Close();
        return false;
    }
    AfterOpen();
    return true;
}

std::unique_ptr<PeerHandshake> KindChannel::MakeHandshake(PeerHandshake::Role role) {
    // Kinds without authorisation get no handshake.
    if (!info_.authorisation) return nullptr;
    return std::make_unique<ChallengeHandshake>(role, View(), TreeEnd(), Key());
}

bool KindChannel::BuildLayout() {
    BeginLayout(info_.rootId);
    // The version record comes first, one int payload word.
    AddRecord(info_.versionId, 1, kTypeInt);
    LayRoot();
    // Layout-open kinds return here; FinishLayout closes them later.
    if (info_.layoutStaysOpen) {
        SetLayoutOpen(true);
        return true;
    }
    return CloseLayout();
}

bool KindChannel::IsContainerId(uint32_t id) const {
    return ChannelKindTable::IsContainerId(info_, id);
}

bool KindChannel::CloseLayout() {
    if (!EndContainer()) return false;
    // The version value goes into the version record's payload word before AfterLayout sets the
    // kind's own values.
    Preset(FindRecord(info_.versionId), static_cast<uint32_t>(info_.versionValue));
    AfterLayout();
    return true;
}

bool KindChannel::FinishLayout() {
    // The cursor must be the root itself, not inside a nested container.
    if (!IsLayoutOpen() || !LayoutRoot()) return false;
    SetLayoutOpen(false);
    if (!CloseLayout()) return false;
    return Publish();
}

RecordNode* KindChannel::LayoutRoot() const {
    RecordNode* root = BuilderCursor();
    return root && !root->parent ? root : nullptr;
}

bool KindChannel::LayoutHasRoom(uint64_t words) const {
    const RecordNode* root = LayoutRoot();
    if (!root) return false;
    // A root of 100 words plus 20 new words plus the 73 control words needs at least 193 words in
    // the block.
    const uint64_t need = NodeSize(root) + words + kControlWords;
    return need <= View().Words();
}

void KindChannel::Leaves(std::initializer_list<uint32_t> ids, uint32_t payloadWords,
                         uint32_t type) {
    for (uint32_t id : ids) AddRecord(id, payloadWords, type);
}

void KindChannel::Ints(std::initializer_list<uint32_t> ids) { Leaves(ids, 1, kTypeInt); }
void KindChannel::Doubles(std::initializer_list<uint32_t> ids) { Leaves(ids, 2, kTypeDouble); }
void KindChannel::Bools(std::initializer_list<uint32_t> ids) { Leaves(ids, 1, kTypeIntOrBool); }
void KindChannel::Strings(std::initializer_list<uint32_t> ids, uint32_t payloadWords) {
    Leaves(ids, payloadWords, kTypeString);
}

void KindChannel::Preset(uint32_t* record, uint32_t value) {
    uint64_t at = 0;
    // Word at + 2 is the payload; a null or foreign pointer is ignored.
    if (record && View().OffsetOf(record, at)) View().Store(at + 2, value);
}

uint64_t KindChannel::LayoutWords(std::span<const LayoutEntry> entries) {
    uint64_t words = 0;
    for (const LayoutEntry& e : entries) {
        // A container, a 2-word leaf and a close take 4 + 5 = 9 words.
        if (e.type == kContainerType)
            words += kContainerOverhead;
        else if (e.type != kCloseContainer)
            words += uint64_t{e.words} + kLeafOverhead;
    }
    return words;
}

void KindChannel::Lay(std::span<const LayoutEntry> entries) {
    for (const LayoutEntry& e : entries) {
        if (e.type == kContainerType)
            BeginContainer(e.id, e.words);
        else if (e.type == kCloseContainer)
            EndContainer();
        else
            AddRecord(e.id, e.words, e.type);
    }
}

RecordNode* KindChannel::AddUnitContainer(uint32_t id, uint32_t instance,
                                          std::span<const LayoutEntry> entries) {
    // Checked before BeginContainer, so a refusal leaves the layout as it was.
    if (!IsLayoutOpen() || !LayoutHasRoom(kContainerOverhead + LayoutWords(entries)))
        return nullptr;
    RecordNode* node = BeginContainer(id, instance);
    Lay(entries);
    EndContainer();
    return node;
}
