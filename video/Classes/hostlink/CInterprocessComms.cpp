/*
 * Creates or opens a named shared block and lays out and publishes its record tree, followed by a
 * control area, then reads and writes typed values in its leaf records. The creating side runs
 * BuildLayout, whose builder calls write the tree and attach it when the root closes, then
 * Publish, which sets the control words, makes the handshake and takes the shadow copy. The
 * opening side reads the root length, attaches the tree and polls. Poll and PollAndStep feed the
 * connection state into UpdateAuthorisation, which on the creating side writes the authorised word
 * and flushes shadowed values. Every search and typed access goes through a RecordWalker bounded
 * by the tree's end and fails while the channel is not open.
 */
#include "hostlink/CInterprocessComms.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "hostlink/MessageRing.h"
#include "hostlink/RecordList.h"

using namespace hostlink;

// The typed accesses copy ints and doubles byte for byte between native values and block words,
// which is right only when the native order is the block's.
static_assert(std::endian::native == std::endian::little,
              "the block's words are little-endian and are accessed natively");

// Keeps the serializer's shuffle setting equal to shuffle_ from the start, as SetShuffle does
// later.
CInterprocessComms::CInterprocessComms() { serializer_.SetShuffle(shuffle_); }

// Close also clears the creator's control words, so a destroyed creator reads as disconnected to
// its peer.
CInterprocessComms::~CInterprocessComms() { Close(); }

// ---------------------------------------------------------------- block

bool CInterprocessComms::CreateMapping(const std::string& name, uint32_t size,
                                       const ChannelKey& key) {
    // An already open channel answers true without looking at name, size or key.
    if (open_) return true;
    if (mapping_.IsMapped()) return false;  // a layout is still open on an earlier mapping
    // Cleared first so that CreateRefusal and CreateErrno describe only this call.
    createRefusal_ = PosixSharedBlock::Refusal::kNone;
    createErrno_ = 0;
    if (!mapping_.Create(name, size)) {
        createRefusal_ = mapping_.LastRefusal();
        createErrno_ = mapping_.Errno();
        return false;
    }
    // On failure Close unmaps the new block and resets every layout and tree field.
    if (!CreateOnView(BlockView(mapping_.Base(), mapping_.Bytes(), true), key)) {
        Close();
        return false;
    }
    return true;
}

bool CInterprocessComms::CreateOnView(const BlockView& view, const ChannelKey& key) {
    if (open_) return true;
    if (!view.IsValid() || !view.IsWritable()) return false;
    view_ = view;
    // BuildLayout runs before blockSize_, key_ and creatingSide_ are set, so the builder sees only
    // the view.
    const bool built = BuildLayout();
    // The view's byte count truncated to 32 bits.
    blockSize_ = static_cast<uint32_t>(view.Bytes());
    key_ = key;
    creatingSide_ = true;
    if (!built) {
        Close();
        return false;
    }
    // A kind that keeps its layout open leaves Publish to a later explicit call; the answer is
    // then true with nothing published yet.
    if (!layoutOpen_) return Publish();
    return true;
}

bool CInterprocessComms::OpenMapping(const std::string& name, uint32_t size,
                                     const ChannelKey& key) {
    if (open_) return true;
    // Refused while this object is still a creator whose layout is open.
    if (creatingSide_ && layoutOpen_) return false;
    // Only the kinds with a handshake write into the peer's block; the others map it read-only.
    if (!mapping_.Open(name, authorisationRequired_)) return false;
    // On failure the mapping is unmapped and the view emptied here, without a full Close.
    if (!OpenOnView(BlockView(mapping_.Base(), mapping_.Bytes(), mapping_.IsWritable()), key)) {
        mapping_.Close();
        view_ = BlockView();
        return false;
    }
    return true;
}

bool CInterprocessComms::OpenOnView(const BlockView& view, const ChannelKey& key) {
    if (open_) return true;
    if (creatingSide_ && layoutOpen_) return false;
    // The root id is written last with a release store: read it first. The root length is
    // checked against the mapped size before anything else is read; the control area must
    // follow the tree inside the block.
    view.LoadAcquire(0);
    // A zero length refuses the block; otherwise kControlWords words from rootLength on must lie
    // in the view, so a 1000-word view with rootLength 900 needs kControlWords at most 100.
    const uint32_t rootLength = RecordWalker::RootLength(view);
    if (rootLength == 0 || !view.HasWords(rootLength, kControlWords)) return false;
    view_ = view;
    key_ = key;
    creatingSide_ = false;
    // The tree and control area start at the root length, just as EndContainer sets them on the
    // creating side.
    AttachTree(rootLength);
    authorisedWordSet_ = true;
    // The opener's handshake is made once, and only for kinds that require authorisation.
    if (authorisationRequired_ && !handshake_) handshake_ = MakeHandshake(PeerHandshake::kOpener);
    // The connection and authorisation result is not part of the answer: opening succeeds once the
    // tree is attached.
    PollAndStep();
    return true;
}

// The control area starts right after the tree; open_ is set even when that area falls outside the
// view, and hasControl_ then blocks every control word access.
bool CInterprocessComms::AttachTree(uint32_t rootLength) {
    rootLength_ = rootLength;
    treeEnd_ = rootLength;
    hasControl_ = view_.HasWords(treeEnd_, kControlWords);
    open_ = true;
    return hasControl_;
}

// Word is an index into the control area, not a block offset; ControlWord turns it into one.
bool CInterprocessComms::HasControlWord(uint32_t word) const {
    return open_ && hasControl_ && word < kControlWords;
}

bool CInterprocessComms::Publish() {
    // Needs a tree attached by closing the root, on the creating side.
    if (!open_ || !creatingSide_) return false;
    // With no room for the control area this side stops acting as creator and drops its handshake
    // once, noting that in handshakeDropped_.
    if (!hasControl_) {
        creatingSide_ = false;
        if (handshake_ && !handshakeDropped_) {
            handshake_.reset();
            handshakeDropped_ = true;
        }
        return false;
    }
    // The peer-connected word is released before the authorised word is written, so an opener that
    // sees it connected also sees the tree.
    view_.StoreRelease(ControlWord(kCtlPeerConnected), 1);
    authorisedWordSet_ = true;
    view_.Store(ControlWord(kCtlAuthorised), authorised_ ? 1 : 0);
    // The creator's handshake is made once; when made, one active step runs as if connected.
    if (authorisationRequired_ && !handshake_) {
        handshake_ = MakeHandshake(PeerHandshake::kCreator);
        if (handshake_) UpdateAuthorisation(true, true);
    }
    if (!shadow_) shadow_ = std::make_unique<ShadowCopy>();
    // The shadow copies only the tree, treeEnd_ × 4 bytes (a 300-word tree gives 1200 bytes), not
    // the control area.
    shadow_->Take(view_, view_.WordPtr(0), static_cast<size_t>(treeEnd_) * 4);
    const bool connected = Poll();
    // In passive mode Poll only checks the handshake's validity, so one step is driven here.
    if (!activeHandshake_) UpdateAuthorisation(connected, true);
    return true;
}

void CInterprocessComms::Close() {
    // Dropped before the mapping closes, as both may refer to the block.
    handshake_.reset();
    shadow_.reset();
    if (view_.IsValid()) {
        // Only a creator with an open tree and a control area owns these words and clears them.
        if (open_ && creatingSide_ && hasControl_) {
            view_.StoreRelease(ControlWord(kCtlPeerConnected), 0);
            view_.Store(ControlWord(kCtlAuthorised), 0);
        }
        mapping_.Close();
        view_ = BlockView();
    }
    // creatingSide_, authorised_, handshakeDropped_, key_ and the create refusal survive Close;
    // lost_ is reset so a new mapping starts not lost.
    open_ = false;
    livenessCheckedMs_ = 0;
    lost_ = false;
    hasControl_ = false;
    authorisedWordSet_ = false;
    rootLength_ = 0;
    treeEnd_ = 0;
    layoutRoot_.reset();
    cursor_ = nullptr;
    layoutOpen_ = false;
}

// Both out pointers are optional; nowBytes gets 0 when nothing is mapped.
bool CInterprocessComms::CheckBlockLost(uint64_t* mappedBytes, uint64_t* nowBytes) const {
    size_t now = 0;
    if (mappedBytes) *mappedBytes = mapping_.Bytes();
    const bool shrank = mapping_.IsMapped() && mapping_.Shrank(&now);
    if (nowBytes) *nowBytes = now;
    // The loss latches: nothing in this method clears lost_, only Close does.
    if (shrank) lost_.store(true, std::memory_order_release);
    return lost_.load(std::memory_order_acquire);
}

// Checks run in order: lost block, control word present, then the word itself.
bool CInterprocessComms::IsPeerConnected(bool freshLiveness) const {
    if (lost_.load(std::memory_order_acquire)) return false;
    if (!HasControlWord(kCtlPeerConnected)) return false;
    // A view over caller memory has no lock to probe, so only the word counts.
    if (!mapping_.IsMapped()) return view_.LoadAcquire(ControlWord(kCtlPeerConnected)) != 0;
    // A creator killed outright never clears its word; its lock tells. A block truncated under
    // its mappings is lost. The probes cost a few system calls, so reads reuse a recent answer.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t checked = livenessCheckedMs_.load(std::memory_order_acquire);
    // A zero stamp means never probed. With a probe at 1000 ms, a read at 1030 reuses
    // creatorAlive_ and one at 1050 probes again.
    if (freshLiveness || checked == 0 || now - checked >= kLivenessPeriodMs) {
        if (CheckBlockLost()) return false;
        creatorAlive_.store(mapping_.CreatorAlive(), std::memory_order_relaxed);
        // 0 is kept as the never-probed marker, so a clock reading of 0 is stored as 1.
        livenessCheckedMs_.store(now == 0 ? 1 : now, std::memory_order_release);
    }
    if (view_.LoadAcquire(ControlWord(kCtlPeerConnected)) == 0) return false;
    // The creator always counts its own side as alive; an opener also needs the creator's lock to
    // show it alive.
    return mapping_.IsCreator() || creatorAlive_.load(std::memory_order_relaxed);
}

bool CInterprocessComms::Poll() {
    if (!open_) return false;
    // Kinds that do not check the peer count as always connected.
    const bool connected = !checkPeerConnected_ || IsPeerConnected(true);
    // activeHandshake_ chooses between stepping the handshake and only checking its validity.
    UpdateAuthorisation(connected, activeHandshake_);
    return connected;
}

bool CInterprocessComms::PollAndStep() {
    bool connected = Poll();
    // In active mode Poll has already stepped; in passive mode one stepping update runs and the
    // answer needs both it and the connection.
    if (!activeHandshake_) connected = UpdateAuthorisation(connected, true) && connected;
    return connected;
}

bool CInterprocessComms::UpdateAuthorisation(bool connected, bool active) {
    // Without authorisation an active update sets authorised_ for good and a passive one only
    // reports the connection.
    if (!authorisationRequired_) {
        if (active) {
            authorised_ = true;
            return true;
        }
        return connected;
    }
    // No handshake: false, and authorised_ keeps its value.
    if (!handshake_) return false;
    const bool ok = connected ? (active ? handshake_->Step() : handshake_->IsValid()) : false;
    // Only the creator writes the authorised word, and only when the state changes.
    if (creatingSide_ && ok != authorised_) {
        // Values set while not authorised reach the block as soon as authorisation is gained.
        if (ok && shadow_) shadow_->WriteBack(view_, view_.WordPtr(0));
        if (authorisedWordSet_ && HasControlWord(kCtlAuthorised))
            view_.Store(ControlWord(kCtlAuthorised), ok ? 1 : 0);
    }
    authorised_ = ok;
    return ok;
}

// Kinds without authorisation always count as authorised.
bool CInterprocessComms::IsAuthorised() const { return !authorisationRequired_ || authorised_; }

// Reads the word only the creator writes; when the word is not set or not in the view, the peer
// counts as authorised.
bool CInterprocessComms::IsPeerAuthorised() const {
    if (!authorisationRequired_ || !authorisedWordSet_ || !HasControlWord(kCtlAuthorised))
        return true;
    return view_.Load(ControlWord(kCtlAuthorised)) != 0;
}

// Called by Write and by the objects over records so that the shadow keeps values the block
// refused.
void CInterprocessComms::MirrorToShadow(const void* address, const void* source, size_t bytes) {
    if (shadow_) shadow_->Mirror(address, source, bytes);
}

// ---------------------------------------------------------------- builder

RecordNode* CInterprocessComms::BeginLayout(uint32_t rootId) {
    // A half-built block never carries a valid root id.
    view_.StoreRelease(0, 0);
    // Any unfinished tree is discarded; the tree starts at word 0.
    writeOffset_ = 0;
    layoutRoot_.reset();
    cursor_ = nullptr;
    return BeginContainer(rootId, 0);
}

RecordNode* CInterprocessComms::BeginContainer(uint32_t id, uint32_t instance) {
    auto node = RecordNode::Container(id, instance);
    // A nested container is appended to the current one, remembered as its parent's lastOpened,
    // and becomes the cursor.
    if (cursor_) {
        RecordNode* child = cursor_->AddChild(std::move(node));
        cursor_->lastOpened = child;
        cursor_ = child;
    } else {
        // With no open container the new node becomes the root, replacing any earlier tree.
        layoutRoot_ = std::move(node);
        cursor_ = layoutRoot_.get();
    }
    return cursor_;
}

RecordNode* CInterprocessComms::AddRecord(uint32_t id, uint32_t payloadWords, uint32_t type) {
    // With no open container nothing is added.
    if (!cursor_) return nullptr;
    // Each leaf adds its payload and kLeafOverhead to the enclosing container's length; a double
    // adds 2 + kLeafOverhead.
    cursor_->length += payloadWords + kLeafOverhead;  // running length, as the nodes carry it
    return cursor_->AddChild(RecordNode::Leaf(id, payloadWords, type));
}

bool CInterprocessComms::EndContainer() {
    if (!cursor_) return false;
    if (RecordNode* parent = cursor_->parent) {
        // Lengths add up bottom-up, so a container's length is complete only once it closes.
        parent->length += cursor_->length;
        parent->lastOpened = nullptr;
        cursor_ = parent;
        return true;
    }
    // Closing the root: the tree and the control area behind it must fit the block.
    const uint64_t words = view_.Words();
    // A view of W words leaves the tree W − kControlWords words, or 0 when W is smaller, which
    // makes the serializer write nothing.
    const uint64_t limit = words >= kControlWords ? words - kControlWords : 0;
    const uint64_t written = serializer_.Write(view_, writeOffset_, limit, layoutRoot_.get(), true);
    layoutRoot_.reset();
    cursor_ = nullptr;
    // A refused write leaves the channel not open, with the layout dropped.
    if (written == 0) return false;
    writeOffset_ += written;
    // The length just written, never read back: the peer may rewrite the word at any time.
    AttachTree(static_cast<uint32_t>(written));
    return true;
}

// Null-safe: a null node gives null.
RecordNode* CInterprocessComms::FindChildNode(RecordNode* node, uint32_t id) {
    return node ? node->FindChild(id) : nullptr;
}

// ---------------------------------------------------------------- searches

uint32_t* CInterprocessComms::Root() const { return open_ ? view_.WordPtr(0) : nullptr; }

// Searches only the root's direct children.
uint32_t* CInterprocessComms::FindRecord(uint32_t id) const { return FindRecordAfter(Root(), id); }

uint32_t* CInterprocessComms::FindRecordAfter(const uint32_t* container, uint32_t id) const {
    uint64_t at = 0;
    if (!open_ || !view_.OffsetOf(container, at)) return nullptr;
    // Offset 0, the root, is accepted as it stands; any other offset must hold an id the kind
    // calls a container (the base answers false for every id).
    if (at != 0 && !IsContainerId(view_.Load(at))) return nullptr;
    // The walker stops at treeEnd_, so no length in the block can lead it into the control area.
    const uint64_t found = Walker().FindChild(at, id);
    return found == RecordWalker::kNone ? nullptr : view_.WordPtr(found);
}

uint32_t* CInterprocessComms::FindContainer(const uint32_t* parent, uint32_t id,
                                            uint32_t instance) const {
    uint64_t at = 0;
    // The sought id must itself be a container id.
    if (!open_ || !IsContainerId(id) || !view_.OffsetOf(parent, at)) return nullptr;
    const uint64_t found = Walker().FindContainer(at, id, instance);
    return found == RecordWalker::kNone ? nullptr : view_.WordPtr(found);
}

uint32_t* CInterprocessComms::FindNested(const uint32_t* container, uint32_t childId,
                                         uint32_t instance, uint32_t id) const {
    uint64_t at = 0;
    if (!open_ || !view_.OffsetOf(container, at)) return nullptr;
    // Same container check as FindRecordAfter; a missing child gives null through FindRecordAfter.
    if (at != 0 && !IsContainerId(view_.Load(at))) return nullptr;
    return FindRecordAfter(FindContainer(container, childId, instance), id);
}

uint32_t* CInterprocessComms::RecordData(const uint32_t* record) const {
    uint64_t at = 0;
    uint32_t length = 0;
    // The record's span must lie in the tree; its payload starts two words after the record.
    if (!open_ || !view_.OffsetOf(record, at) || !Walker().RecordSpan(at, length)) return nullptr;
    return view_.WordPtr(at + 2);
}

// ---------------------------------------------------------------- typed values

bool CInterprocessComms::LeafOf(const uint32_t* record, uint64_t& word, uint32_t& length,
                                uint32_t& type) const {
    // The offset comes from the pointer, then the walker validates the leaf against the tree's
    // end.
    return open_ && view_.OffsetOf(record, word) && Walker().Leaf(word, length, type);
}

// alsoType lets one call accept two tags, as ints accept kTypeIntOrBool records.
int CInterprocessComms::TypedLeaf(const uint32_t* record, uint32_t type, uint32_t alsoType,
                                  uint32_t payloadWords, uint64_t& word) const {
    uint32_t length, tag;
    if (!LeafOf(record, word, length, tag)) return kStatusNullRecord;
    if (tag != type && tag != alsoType) return kStatusWrongType;
    // A double needs length ≥ kLeafOverhead + 2.
    if (length < kLeafOverhead + payloadWords) return kStatusTooLarge;  // no room for the value
    return kStatusDone;
}

int CInterprocessComms::Write(uint64_t word, const void* bytes, size_t count) {
    // Byte offset of the payload: a record at word 10 writes from byte 48.
    const uint64_t payload = (word + 2) * 4;
    // Mirrored before the authorisation check, so a refused value waits in the shadow until
    // UpdateAuthorisation writes it back.
    MirrorToShadow(view_.Base() + payload, bytes, count);
    if (!IsAuthorised()) return kStatusNotAuthorised;
    // A read-only mapping (the opening side of most kinds) cannot take the value.
    if (!view_.WriteBytes(payload, bytes, count)) return kStatusNotAuthorised;
    return kStatusDone;
}

int CInterprocessComms::SetInt(uint32_t* record, int32_t value) {
    uint64_t at;
    // Int and IntOrBool records both take 4 bytes.
    const int status = TypedLeaf(record, kTypeInt, kTypeIntOrBool, 1, at);
    return status != kStatusDone ? status : Write(at, &value, sizeof value);
}

int CInterprocessComms::SetU32(uint32_t* record, uint32_t value) {
    uint64_t at;
    // Only kTypeU32 records qualify.
    const int status = TypedLeaf(record, kTypeU32, kTypeU32, 1, at);
    return status != kStatusDone ? status : Write(at, &value, sizeof value);
}

int CInterprocessComms::SetDouble(uint32_t* record, double value) {
    uint64_t at;
    // Needs two payload words, takes 8 bytes.
    const int status = TypedLeaf(record, kTypeDouble, kTypeDouble, 2, at);
    // Low word first (little-endian).
    return status != kStatusDone ? status : Write(at, &value, sizeof value);
}

int CInterprocessComms::SetBytes(uint32_t* record, const void* bytes, uint32_t count) {
    uint64_t at;
    uint32_t length, type;
    if (!LeafOf(record, at, length, type)) return kStatusNullRecord;
    // Any tag is accepted; capacity is the payload words × 4, compared in 64 bits, so a 10-word
    // payload takes up to 40 bytes and 41 answers kStatusTooLarge.
    if (uint64_t{count} > uint64_t{length - kLeafOverhead} * 4) return kStatusTooLarge;
    // A null source is accepted only with count 0.
    if (count && !bytes) return kStatusNullOutput;
    return Write(at, bytes, count);
}

int CInterprocessComms::ReadStatus() const {
    // The status reflects only the creator's authorised word, read after the value is copied out.
    if (authorisationRequired_ && authorisedWordSet_ && HasControlWord(kCtlAuthorised) &&
        view_.Load(ControlWord(kCtlAuthorised)) == 0)
        return kStatusNotAuthorised;  // the value was delivered all the same
    return kStatusDone;
}

int CInterprocessComms::ReadCheck(const void* out, const uint32_t* record,
                                  bool alwaysCheckPeer) const {
    if (!out) return kStatusNullOutput;
    if (!record) return kStatusNullRecord;
    // alwaysCheckPeer forces the connection check even for kinds that do not check the peer.
    if ((alwaysCheckPeer || checkPeerConnected_) && !IsPeerConnected())
        return kStatusPeerNotConnected;
    return kStatusDone;
}

int CInterprocessComms::GetInt(const uint32_t* record, int32_t* out) const {
    uint64_t at;
    int status = ReadCheck(out, record, false);
    if (status == kStatusDone) status = TypedLeaf(record, kTypeInt, kTypeIntOrBool, 1, at);
    if (status != kStatusDone) return status;
    *out = static_cast<int32_t>(view_.Load(at + 2));
    return ReadStatus();
}

int CInterprocessComms::GetU32(const uint32_t* record, uint32_t* out) const {
    uint64_t at;
    // U32 reads always check the peer, unlike the other reads.
    int status = ReadCheck(out, record, true);
    if (status == kStatusDone) status = TypedLeaf(record, kTypeU32, kTypeU32, 1, at);
    if (status != kStatusDone) return status;
    *out = view_.Load(at + 2);
    return ReadStatus();
}

int CInterprocessComms::GetDouble(const uint32_t* record, double* out) const {
    uint64_t at;
    int status = ReadCheck(out, record, false);
    if (status == kStatusDone) status = TypedLeaf(record, kTypeDouble, kTypeDouble, 2, at);
    if (status != kStatusDone) return status;
    // Two words, low first, without a tearing guard: the next frame reads it again.
    const uint64_t bits = uint64_t{view_.Load(at + 2)} | (uint64_t{view_.Load(at + 3)} << 32);
    std::memcpy(out, &bits, sizeof bits);
    return ReadStatus();
}

int CInterprocessComms::GetBytes(const uint32_t* record, void* buffer, uint32_t* count) const {
    // A null buffer or a null count both answer kStatusNullOutput.
    const int status = ReadCheck(buffer && count ? buffer : nullptr, record, false);
    if (status != kStatusDone) return status;
    uint64_t at;
    uint32_t length, type;
    if (!LeafOf(record, at, length, type)) return kStatusNullRecord;
    // Any tag is accepted; the copy stops at the payload's end.
    const uint64_t payloadBytes = uint64_t{length - kLeafOverhead} * 4;
    // A 100-byte buffer over a 10-word payload copies 40 bytes and sets *count to 40.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*count, payloadBytes));
    view_.ReadBytes((at + 2) * 4, buffer, n);
    *count = n;
    return ReadStatus();
}

// ---------------------------------------------------------------- objects

std::unique_ptr<MessageRing> CInterprocessComms::MakeRing(const uint32_t* record) {
    uint64_t at;
    uint32_t length, type;
    // Only kTypeRing records; the ring is bounded by the tree's end.
    if (!LeafOf(record, at, length, type) || type != kTypeRing) return nullptr;
    if (checkPeerConnected_ && !IsPeerConnected(true)) return nullptr;
    // The creator writes the ring and the opener reads it.
    return MessageRing::Make(view_, at, treeEnd_,
                             creatingSide_ ? MessageRing::kWriter : MessageRing::kReader, this);
}

std::unique_ptr<MessageRing> CInterprocessComms::MakeRingPair(const uint32_t* positionRecord,
                                                              const uint32_t* dataRecord) {
    uint64_t p, d;
    uint32_t length, type;
    // Neither record's tag is checked here, unlike MakeRing.
    if (!LeafOf(positionRecord, p, length, type) || !LeafOf(dataRecord, d, length, type))
        return nullptr;
    if (checkPeerConnected_ && !IsPeerConnected(true)) return nullptr;
    return MessageRing::MakePair(view_, p, d, treeEnd_,
                                 creatingSide_ ? MessageRing::kWriter : MessageRing::kReader, this);
}

std::unique_ptr<RecordList> CInterprocessComms::MakeRecordList(const uint32_t* record) {
    uint64_t at;
    uint32_t length, type;
    // Only kTypeList records; unlike rings, no peer connection check.
    if (!LeafOf(record, at, length, type) || type != kTypeList) return nullptr;
    return RecordList::Make(view_, at, treeEnd_,
                            creatingSide_ ? RecordList::kCreator : RecordList::kOpener, this);
}
