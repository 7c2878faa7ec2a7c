#pragma once
// Base of every channel kind: one named shared block, its record tree and control area.
// The creating side makes the block, lays its tree out with the builder, publishes it and
// writes values; the opening side maps it, finds records by id and reads them. Every word read
// from the block is checked before use (the peer is another process).
//
// Threads: the channel has no lock of its own. Create/Open/Close and the builder run on one
// thread at a time, and never while another thread uses the channel (the handle layer's
// exclusive side); finds, typed accesses and Poll may run on several threads at once: they
// only read the fields set by Create/Open, apart from the authorised flag (atomic). The
// shadow copy and the handshake serialise their own callers.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hostlink/BlockView.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/PeerHandshake.h"
#include "hostlink/PosixSharedBlock.h"
#include "hostlink/RecordNode.h"
#include "hostlink/RecordSerializer.h"
#include "hostlink/RecordWalker.h"
#include "hostlink/ShadowCopy.h"

class MessageRing;
class RecordList;

using ChannelKey = std::array<uint8_t, hostlink::kChannelKeyBytes>;

class CInterprocessComms {
public:
    CInterprocessComms();
    virtual ~CInterprocessComms();
    CInterprocessComms(const CInterprocessComms&) = delete;
    CInterprocessComms& operator=(const CInterprocessComms&) = delete;

    // ---- virtual operations, in slot order
    virtual bool Create() = 0;
    virtual bool Open() = 0;
    virtual bool BuildLayout() = 0;
    virtual bool IsOpen() const { return open_; }
    virtual bool Poll();
    virtual bool IsChannel() const { return true; }
    virtual bool IsCreatingSide() const { return creatingSide_; }
    virtual bool IsAuthorised() const;
    virtual bool IsPeerAuthorised() const;
    virtual bool IsContainerId(uint32_t id) const { return false; }

    // ---- block
    // Creating side: a new named block of `size` bytes, laid out and (unless the layout stays
    // open) published.
    bool CreateMapping(const std::string& name, uint32_t size, const ChannelKey& key);
    // Opening side: maps the named block (read-only unless the kind needs authorisation).
    bool OpenMapping(const std::string& name, uint32_t size, const ChannelKey& key);
    // The same two steps over memory the caller owns (tests, the fuzzer): `view` stands for the
    // mapping. Create lays out and publishes like CreateMapping; Open checks the root length
    // against the view before anything else, and needs room for the control area behind it.
    bool CreateOnView(const BlockView& view, const ChannelKey& key);
    bool OpenOnView(const BlockView& view, const ChannelKey& key);
    bool Publish();
    void Close();
    bool PollAndStep();
    void SetHandshakeMode(bool active) { activeHandshake_ = active; }

    // ---- builder (creating side, inside BuildLayout or while the layout is open)
    // Writes 0 into block word 0 and opens the root container.
    RecordNode* BeginLayout(uint32_t rootId);
    RecordNode* BeginContainer(uint32_t id, uint32_t instance);
    RecordNode* AddRecord(uint32_t id, uint32_t payloadWords, uint32_t type);
    // Closes the current container. Closing the root writes the tree into the block (the root
    // id last), adopts it (root length, end of tree, open) and answers true; a tree that would
    // not leave room for the control area inside the block is refused: nothing is written,
    // the layout is dropped and the answer is false.
    bool EndContainer();
    static RecordNode* FindChildNode(RecordNode* node, uint32_t id);
    static uint64_t NodeSize(const RecordNode* node) { return ::NodeSize(node); }
    RecordNode* BuilderCursor() const { return cursor_; }

    // ---- searches: record pointers into the block, or null
    uint32_t* Root() const;
    uint32_t* FindRecord(uint32_t id) const;
    uint32_t* FindRecordAfter(const uint32_t* container, uint32_t id) const;
    uint32_t* FindContainer(const uint32_t* parent, uint32_t id, uint32_t instance) const;
    uint32_t* FindNested(const uint32_t* container, uint32_t childId, uint32_t instance,
                         uint32_t id) const;
    uint32_t* RecordData(const uint32_t* record) const;

    // ---- typed values: status codes 0, 256-261
    int SetInt(uint32_t* record, int32_t value);
    int SetU32(uint32_t* record, uint32_t value);
    int SetDouble(uint32_t* record, double value);
    int SetBytes(uint32_t* record, const void* bytes, uint32_t count);
    int GetInt(const uint32_t* record, int32_t* out) const;
    int GetU32(const uint32_t* record, uint32_t* out) const;
    int GetDouble(const uint32_t* record, double* out) const;
    int GetBytes(const uint32_t* record, void* buffer, uint32_t* count) const;

    // ---- objects over records (the handle layer keeps them). Null when the record is not
    // a record of the right tag inside this channel's tree, or (rings) the peer is not
    // connected while the channel checks it.
    std::unique_ptr<MessageRing> MakeRing(const uint32_t* record);
    std::unique_ptr<MessageRing> MakeRingPair(const uint32_t* positionRecord,
                                              const uint32_t* dataRecord);
    std::unique_ptr<RecordList> MakeRecordList(const uint32_t* record);

    // ---- for the objects above and the kinds
    int Kind() const { return kind_; }
    uint32_t BlockSize() const { return blockSize_; }
    const ChannelKey& Key() const { return key_; }
    const BlockView& View() const { return view_; }
    uint32_t RootLength() const { return rootLength_; }
    uint64_t TreeEnd() const { return treeEnd_; }
    RecordWalker Walker() const { return RecordWalker(view_, open_ ? treeEnd_ : 0); }
    bool ChecksPeerConnected() const { return checkPeerConnected_; }
    // The peer-connected word, and on the opening side the creator's liveness: probed afresh
    // when asked (Poll does), otherwise at most every kLivenessPeriodMs (typed reads). Never
    // once the block was lost.
    bool IsPeerConnected(bool freshLiveness = false) const;
    // Whether the mapped block shrank under this channel (someone truncated it): from then on
    // the block counts as lost for good, the peer as not connected, and the channel reads and
    // writes nothing more through the handle layer. The mapping stays (record pointers handed
    // out stay safe to read: pages past the new end read 0). The sizes (may be null) receive
    // the mapped size and the block's size now. Probed by each liveness probe too.
    bool CheckBlockLost(uint64_t* mappedBytes = nullptr, uint64_t* nowBytes = nullptr) const;
    bool IsBlockLost() const { return lost_.load(std::memory_order_acquire); }
    // Why the last CreateMapping failed.
    PosixSharedBlock::Refusal CreateRefusal() const { return createRefusal_; }
    int CreateErrno() const { return createErrno_; }
    static constexpr int64_t kLivenessPeriodMs = 50;
    bool Shuffles() const { return shuffle_; }
    RecordSerializer& Serializer() { return serializer_; }
    ShadowCopy* Shadow() const { return shadow_.get(); }
    // Writes bytes into the shadow copy at the place of a block address (no copy: nothing).
    void MirrorToShadow(const void* address, const void* source, size_t bytes);
    bool IsLayoutOpen() const { return layoutOpen_; }
    // A leaf record of this channel's tree as it stands in the block now: its word offset,
    // length and type tag; false for null, a pointer outside the tree or a malformed record.
    // Objects over records (rings, lists, frames) check their record with this.
    bool LeafOf(const uint32_t* record, uint64_t& word, uint32_t& length, uint32_t& type) const;
    bool IsHandshakeDropped() const { return handshakeDropped_; }
    bool ActiveHandshake() const { return activeHandshake_; }
    bool AuthorisationRequired() const { return authorisationRequired_; }

protected:
    // Makes the handshake of the kinds that require authorisation; none by default (such a
    // kind then never becomes authorised). The control area is mapped when this runs.
    virtual std::unique_ptr<PeerHandshake> MakeHandshake(PeerHandshake::Role role) {
        return nullptr;
    }

    // Authorisation update, passive and active variant.
    bool UpdateAuthorisation(bool connected, bool active);

    void SetKind(int kind) { kind_ = kind; }
    void SetLayoutOpen(bool on) { layoutOpen_ = on; }
    void SetAuthorisationRequired(bool on) { authorisationRequired_ = on; }
    void SetCheckPeerConnected(bool on) { checkPeerConnected_ = on; }
    void SetShuffle(bool on) {
        shuffle_ = on;
        serializer_.SetShuffle(on);
    }
    bool HasControlWord(uint32_t word) const;
    uint64_t ControlWord(uint32_t word) const { return treeEnd_ + word; }

private:
    bool AttachTree(uint32_t rootLength);
    // The checks every typed value runs, in the order of their status codes: a leaf of this
    // tree (256), of one of the two tags (257), with room for the value's words (258).
    int TypedLeaf(const uint32_t* record, uint32_t type, uint32_t alsoType, uint32_t payloadWords,
                  uint64_t& word) const;
    // The checks of a read before the record's: output (259), record (256), peer (260).
    int ReadCheck(const void* out, const uint32_t* record, bool alwaysCheckPeer) const;
    int Write(uint64_t word, const void* bytes, size_t count);
    int ReadStatus() const;

    int kind_ = -1;
    uint32_t blockSize_ = 0;
    ChannelKey key_{};
    bool open_ = false;
    bool creatingSide_ = false;
    bool handshakeDropped_ = false;
    bool layoutOpen_ = false;
    bool authorisationRequired_ = true;
    bool checkPeerConnected_ = true;
    bool shuffle_ = true;
    std::atomic<bool> authorised_{false};  // set by Poll, which finds on any thread may run
    bool activeHandshake_ = true;

    PosixSharedBlock mapping_;
    mutable std::atomic<int64_t> livenessCheckedMs_{0};
    mutable std::atomic<bool> creatorAlive_{false};
    mutable std::atomic<bool> lost_{false};
    PosixSharedBlock::Refusal createRefusal_ = PosixSharedBlock::Refusal::kNone;
    int createErrno_ = 0;
    BlockView view_;
    uint32_t rootLength_ = 0;
    uint64_t treeEnd_ = 0;     // first word of the control area
    bool hasControl_ = false;  // the control area lies inside the view
    bool authorisedWordSet_ = false;

    std::unique_ptr<RecordNode> layoutRoot_;
    RecordNode* cursor_ = nullptr;
    uint64_t writeOffset_ = 0;
    RecordSerializer serializer_;

    std::unique_ptr<PeerHandshake> handshake_;
    std::unique_ptr<ShadowCopy> shadow_;
};
