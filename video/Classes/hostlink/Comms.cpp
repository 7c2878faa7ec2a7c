/*
 * Implements the plain-function interface of Comms.h over the process-wide HandleTables instance.
 * A channel call maps its integer handle to the kind's channel holder, and an object call maps a
 * record address to the ring, list, frame or stream holder that was opened over that record.
 * Creating, opening, releasing, destroying and setting keys take the tables' read-write lock
 * exclusively; every other call shares it and then takes the per-channel or per-object mutex, plus
 * tablesMutex wherever reference counts or table contents change. Objects are opened through a
 * channel and later used without it, and reads check the channel again. Release and close calls
 * here only lower counts.
 */
#include "hostlink/Comms.h"

#include <cstdlib>
#include <cstring>

#include "hostlink/CKolvexToOrvantaInterprocessComms.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/ChannelKindTable.h"
#include "hostlink/HandleTables.h"
#include "hostlink/KindChannel.h"
#include "hostlink/PosixSharedBlock.h"

namespace {

using Holder = HandleTables::ChannelHolder;
using Shared = ReadWriteLock::Shared;
using Exclusive = ReadWriteLock::Exclusive;

// Answered by channel and value calls for a handle with no holder, a null record, a failed channel
// check, or a setter called on the opening side.
constexpr int kNoChannel = -1;
// Object calls answer 1 when the object handle or a required output pointer is null.
constexpr int kNullArgument = 1;
// Also answered for a record that is not in its table, or for one whose channel failed its check
// and whose holder was dropped.
constexpr int kUnknownList = 2;  // also frames and audio streams
// The ring calls' counterpart of kUnknownList.
constexpr int kUnknownRing = 4;

// Every call goes through the single process-wide instance, so all threads share its channels,
// objects, keys and handshake mode.
HandleTables& Tables() { return HandleTables::Instance(); }

// Kind 3 gives 4099. Kinds 0-8 never give 0, which is why 0 can mean failure.
int HandleOf(int kind) { return kind + ChannelKindTable::kHandleBase; }
// 4099 gives 3. Any int maps to some kind, so callers compare the result against one specific
// kind.
int KindOf(int handle) { return handle - ChannelKindTable::kHandleBase; }

// ---------------------------------------------------------------- channel calls

// Runs f(channel) under the shared lock and the channel's mutex; `fallback` without a channel.
template <class R, class F>
R WithChannel(int handle, R fallback, F f) {
    HandleTables& t = Tables();
    // The shared lock keeps the channels map from changing while the holder pointer is in use,
    // since creates, opens, releases and destroys need it exclusively.
    Shared shared(t.lock);
    Holder* h = t.Channel(handle);
    if (!h) return fallback;
    // Held for the whole of f, so calls on one channel object run one at a time across threads.
    std::lock_guard<std::mutex> guard(h->mutex);
    // f also receives the holder so it can run HandleTables::Check on it.
    return f(*h->channel, h);
}

// A find: poll an open channel, open one that is not, search only when that answers true.
template <class F>
uint32_t* Find(int handle, F search) {
    return WithChannel<uint32_t*>(handle, nullptr,
                                  [&](CInterprocessComms& c, Holder*) -> uint32_t* {
                                      // An open channel is refreshed by Poll. A closed one tries
                                      // Open now, so a find made before the peer has created the
                                      // block answers null and a later find tries again.
                                      const bool ready = c.IsOpen() ? c.Poll() : c.Open();
                                      // search may itself answer null when the record is absent.
                                      return ready ? search(c) : nullptr;
                                  });
}

// A value call: -1 without channel or record, or when the channel check fails.
template <class F>
int Value(int handle, const uint32_t* record, bool setter, F op) {
    // A null record is refused before any lock is taken.
    if (!record) return kNoChannel;
    return WithChannel<int>(handle, kNoChannel, [&](CInterprocessComms& c, Holder* h) {
        // Every non-zero check status collapses to -1 here; CommsChannelStatus gives the exact
        // one.
        if (HandleTables::Check(h) != 0) return kNoChannel;
        // Only the creating side writes values; opening-side setters answer -1 before touching the
        // record.
        if (setter && !c.IsCreatingSide()) return kNoChannel;
        return op(c);
    });
}

// dynamic_cast picks the kind-specific class. A handle whose channel is of another class answers
// fallback and f never runs.
template <class Kind, class R, class F>
R WithKind(int handle, R fallback, F f) {
    return WithChannel<R>(handle, fallback, [&](CInterprocessComms& c, Holder*) {
        auto* k = dynamic_cast<Kind*>(&c);
        return k ? f(*k) : fallback;
    });
}

// ---------------------------------------------------------------- objects

// Opens (or counts one more reference of) the object over a record.
template <class T, class Make>
uint32_t* OpenObject(HandleTables::Table<T>& table, int handle, uint32_t* record, Make make) {
    HandleTables& t = Tables();
    // Locks are taken in the order shared lock, channel mutex, tablesMutex.
    Shared shared(t.lock);
    Holder* h = t.Channel(handle);
    // An unknown channel handle or a null record answers null without touching any table.
    if (!h || !record) return nullptr;
    std::lock_guard<std::mutex> channelGuard(h->mutex);
    // A channel that fails its check opens no object.
    if (HandleTables::Check(h) != 0) return nullptr;
    std::lock_guard<std::mutex> guard(t.tablesMutex);
    // The record address is both the key and the handle handed out, so opening the same record
    // again reuses the existing object.
    if (auto it = table.find(record); it != table.end()) {
        // A record already opened through a different channel handle is refused, so one object
        // never serves two channels.
        if (it->second->channel != handle) return nullptr;
        // A reopen answers the same address with one more reference.
        ++it->second->refs;
        return record;
    }
    std::unique_ptr<T> object = make(*h->channel);
    // A null answer from make leaves the table unchanged.
    if (!object) return nullptr;
    auto holder = std::make_shared<HandleTables::ObjectHolder<T>>();
    holder->channel = handle;
    holder->object = std::move(object);
    holder->refs = 1;
    table.emplace(record, std::move(holder));
    // Only a newly made object adds a reference to its channel; a reopen does not.
    ++h->refs;
    return record;
}

template <class T>
int CloseObject(HandleTables::Table<T>& table, uint32_t* handle, int unknown) {
    // A null handle answers 1 before any lock is taken.
    if (!handle) return kNullArgument;
    HandleTables& t = Tables();
    Shared shared(t.lock);
    std::lock_guard<std::mutex> guard(t.tablesMutex);
    auto it = table.find(handle);
    // unknown is the caller's code: 4 for rings, 2 for lists, frames and streams.
    if (it == table.end()) return unknown;
    // The count stops at 0, so extra closes still answer 0.
    if (it->second->refs > 0) --it->second->refs;  // the holder and object stay
    return 0;
}

// Runs f(object) under the shared lock and the object's mutex. With `check`, the channel is
// checked first; a lost channel destroys the holder and answers `unknown`.
template <class T, class R, class F>
R WithObject(HandleTables::Table<T>& table, uint32_t* handle, R unknown, bool check, F f) {
    HandleTables& t = Tables();
    Shared shared(t.lock);
    // Holding a shared_ptr copy keeps the holder alive for this call even if another thread's
    // failed check destroys it from the table meanwhile.
    std::shared_ptr<HandleTables::ObjectHolder<T>> holder = t.Find(table, handle);
    if (!holder) return unknown;
    if (check) {
        Holder* c = t.Channel(holder->channel);
        // With no channel holder at all the status stays -1, which counts as lost.
        int status = kNoChannel;
        if (c) {
            // The channel mutex is held only for the check and is released before the object mutex
            // is taken.
            std::lock_guard<std::mutex> channelGuard(c->mutex);
            status = HandleTables::Check(c);
        }
        if (status != 0) {
            // Any non-zero status destroys this object holder, and the call answers the caller's
            // unknown code.
            t.Destroy(table, handle, holder);
            return unknown;
        }
    }
    // Calls on one object run one at a time across threads.
    std::lock_guard<std::mutex> guard(holder->mutex);
    return f(*holder->object);
}

int ReadOrPeek(uint32_t* ring, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* length, void** body,
               bool allocate, bool peek) {
    // body is not checked: CommsReadMessageResult passes null when it does not allocate.
    if (!ring || !a || !b || !c || !length) return kNullArgument;
    return WithObject<MessageRing, int>(
        Tables().rings, ring, kUnknownRing, true, [&](MessageRing& r) {
            // Peek and Read take the same out-parameters; only the flag chooses between them.
            return peek ? r.Peek(*a, *b, *c, *length, body, allocate)
                        : r.Read(*a, *b, *c, *length, body, allocate);
        });
}

}  // namespace

// ---------------------------------------------------------------- channels

// The holder of a kind's channel. Without one the kind's channel is made, given the library's
// handshake mode and created (or opened); a channel that is not open is created (or opened)
// again. Null for an unknown kind. Caller holds the lock exclusively.
static Holder* ChannelOfKind(HandleTables& t, int kind, bool create) {
    const int handle = HandleOf(kind);
    // Each kind has at most one holder per process, stored under its handle.
    if (Holder* h = t.Channel(handle)) {
        // A layout still open keeps its mapping: Create answers false and maps nothing new.
        if (!h->channel->IsOpen()) create ? h->channel->Create() : h->channel->Open();
        // The holder comes back even when that create or open failed; callers test IsCreatingSide,
        // Poll or IsOpen themselves.
        return h;
    }
    // Make answers null for kinds outside 0-8, so no holder is ever stored for them.
    std::unique_ptr<CInterprocessComms> channel = ChannelKindTable::Make(kind);
    if (!channel) return nullptr;
    // A new channel takes the process-wide mode last set by CommsSetHandshakeMode.
    channel->SetHandshakeMode(t.handshakeActive);
    // A key set before the first create or open replaces the default; without an entry the channel
    // keeps the key Make gave it.
    if (auto key = t.keys.find(kind); key != t.keys.end()) {
        // Only channels derived from KindChannel take a key.
        if (auto* k = dynamic_cast<KindChannel*>(channel.get())) k->SetKey(key->second);
    }
    // The result is ignored and the holder is stored anyway, so CommsCreateRefusal can still
    // report why a create failed.
    create ? channel->Create() : channel->Open();
    auto holder = std::make_unique<Holder>();
    holder->channel = std::move(channel);
    Holder* h = holder.get();
    t.channels[handle] = std::move(holder);
    return h;
}

int CommsCreateChannel(int kind) {
    HandleTables& t = Tables();
    // Exclusive, because ChannelOfKind may insert into the channels map.
    Exclusive exclusive(t.lock);
    Holder* h = ChannelOfKind(t, kind, true);
    // 0 when there is no holder or this process is not the creating side for the kind, for example
    // after an open of the same kind. CommsCreateRefusal tells why.
    if (!h || !h->channel->IsCreatingSide()) return 0;
    std::lock_guard<std::mutex> guard(t.tablesMutex);
    // refs is changed only under tablesMutex. It counts successful creates and opens plus objects
    // made over the channel.
    ++h->refs;
    // Kind 4 answers 4100.
    return HandleOf(kind);
}

int CommsOpenChannel(int kind) {
    HandleTables& t = Tables();
    Exclusive exclusive(t.lock);
    Holder* h = ChannelOfKind(t, kind, false);
    if (!h) return 0;
    CInterprocessComms& c = *h->channel;
    std::lock_guard<std::mutex> guard(t.tablesMutex);
    // Polling first keeps the status current. Success needs an open channel on the opening side,
    // so a channel this process created is never handed out here.
    if (c.Poll() && c.IsOpen() && !c.IsCreatingSide()) {
        ++h->refs;
        return HandleOf(kind);
    }
    // Never close what this process created, nor a channel others in this process still hold.
    if (!c.IsCreatingSide() && h->refs <= 0) c.Close();
    return 0;
}

static void Release(int handle, bool creatingSide) {
    HandleTables& t = Tables();
    Exclusive exclusive(t.lock);
    Holder* h = t.Channel(handle);
    // A mismatched side is ignored, so a created handle is released only through
    // CommsReleaseCreatedChannel.
    if (!h || h->channel->IsCreatingSide() != creatingSide) return;
    std::lock_guard<std::mutex> guard(t.tablesMutex);
    if (h->refs > 0) --h->refs;  // nothing is closed at 0
}

void CommsReleaseCreatedChannel(int handle) { Release(handle, true); }
void CommsReleaseOpenedChannel(int handle) { Release(handle, false); }

void CommsDestroyAll() {
    HandleTables& t = Tables();
    Exclusive exclusive(t.lock);
    // Passes false, where CommsResetForTest passes true; keys and handshake mode stay.
    t.DestroyAll(false);
}

void CommsResetForTest() {
    HandleTables& t = Tables();
    Exclusive exclusive(t.lock);
    t.DestroyAll(true);
    t.keys.clear();
    // Back to active, the mode that channels made after the reset take.
    t.handshakeActive.store(true);
}

void CommsUnlinkCreatedNamesForExit() { PosixSharedBlock::UnlinkCreatedNamesForExit(); }

int CommsChannelStatus(int handle) {
    // Only the check status: 0, or -1 to -3; -1 also for an unknown handle through the fallback.
    return WithChannel<int>(handle, kNoChannel,
                            [](CInterprocessComms&, Holder* h) { return HandleTables::Check(h); });
}

int CommsChannelStatusFull(int handle) {
    // The channel check comes first, then this side's authorisation, then the peer's. A lost
    // channel therefore reports its check status rather than -4 or -5.
    return WithChannel<int>(handle, kNoChannel, [](CInterprocessComms& c, Holder* h) {
        const int status = HandleTables::Check(h);
        if (status != 0) return status;
        if (!c.IsAuthorised()) return -4;
        if (!c.IsPeerAuthorised()) return -5;
        return 0;
    });
}

int CommsPollAllChannels() {
    HandleTables& t = Tables();
    Shared shared(t.lock);
    int n = 0;
    // Channel mutexes are taken one at a time, so a busy channel delays the polling of those after
    // it.
    for (auto& [handle, h] : t.channels) {
        if (!h->channel) continue;
        std::lock_guard<std::mutex> guard(h->mutex);
        if (h->channel->PollAndStep()) ++n;
    }
    // The count of channels whose PollAndStep answered true.
    return n;
}

void CommsSetHandshakeMode(bool active) {
    HandleTables& t = Tables();
    Shared shared(t.lock);
    // Stored before the loop, so channels made later get the new mode through ChannelOfKind; the
    // store is atomic, so the shared lock is enough.
    t.handshakeActive = active;
    for (auto& [handle, h] : t.channels) {
        if (!h->channel) continue;
        std::lock_guard<std::mutex> guard(h->mutex);
        h->channel->SetHandshakeMode(active);
    }
}

bool CommsSetChannelKey(int kind, const void* key, uint32_t bytes) {
    // The size must be exactly kChannelKeyBytes: a 16-byte key, for example, answers false and
    // changes nothing.
    if (!ChannelKindTable::Find(kind) || !key || bytes != hostlink::kChannelKeyBytes) return false;
    HandleTables& t = Tables();
    Exclusive exclusive(t.lock);
    // operator[] inserts an entry for a new kind; a later call for the same kind overwrites it.
    ChannelKey& k = t.keys[kind];
    // Copies k.size() bytes, which the size check has matched to bytes.
    std::memcpy(k.data(), key, k.size());
    // A channel already made takes it at its next create or open.
    if (Holder* h = t.Channel(HandleOf(kind))) {
        if (auto* kc = dynamic_cast<KindChannel*>(h->channel.get())) kc->SetKey(k);
    }
    return true;
}

int CommsLibraryVersion() { return kCommsLibraryVersion; }

int CommsCreateRefusal(int kind, int* error) {
    // Zeroed first, so every return path leaves *error defined.
    if (error) *error = 0;
    HandleTables& t = Tables();
    Shared shared(t.lock);
    Holder* h = t.Channel(HandleOf(kind));
    // A kind never created or opened, or one outside 0-8, also answers kCommsCreateDone.
    if (!h) return kCommsCreateDone;
    std::lock_guard<std::mutex> guard(h->mutex);
    if (error) *error = h->channel->CreateErrno();
    switch (h->channel->CreateRefusal()) {
        case PosixSharedBlock::Refusal::kNone:
            return kCommsCreateDone;
        case PosixSharedBlock::Refusal::kHeldByLiveCreator:
            return kCommsNameHeldByLiveCreator;
        case PosixSharedBlock::Refusal::kHeldByOtherUser:
            return kCommsNameHeldByOtherUser;
        case PosixSharedBlock::Refusal::kFailed:
            return kCommsCreateFailed;
    }
    // A refusal value outside the four listed counts as failed.
    return kCommsCreateFailed;
}

int CommsCheckBlock(int handle, uint64_t* mappedBytes, uint64_t* nowBytes) {
    // Both outputs stay 0 for an unknown handle.
    if (mappedBytes) *mappedBytes = 0;
    if (nowBytes) *nowBytes = 0;
    // No channel mutex: the probe reads fields fixed while the channel is open and atomics, so
    // a frame's check never waits behind a call of another thread.
    HandleTables& t = Tables();
    // The shared lock is still taken, so the holder cannot be removed during the probe.
    Shared shared(t.lock);
    Holder* h = t.Channel(handle);
    if (!h) return -1;
    return h->channel->CheckBlockLost(mappedBytes, nowBytes) ? 1 : 0;
}

// ---------------------------------------------------------------- finds

uint32_t* CommsFindRecord(int handle, uint32_t id) {
    // Find polls or opens the channel first, then FindRecord searches for id.
    return Find(handle, [&](CInterprocessComms& c) { return c.FindRecord(id); });
}

uint32_t* CommsFindRoot(int handle) {
    return Find(handle, [](CInterprocessComms& c) { return c.Root(); });
}

uint32_t CommsTreeLength(int handle) {
    return WithChannel<uint32_t>(handle, 0u, [](CInterprocessComms& c, Holder*) {
        // Unlike the finds, this neither polls nor opens: a closed channel answers 0.
        return c.IsOpen() ? static_cast<uint32_t>(c.TreeEnd()) : 0u;
    });
}

uint32_t* CommsFindRecordIn(int handle, uint32_t containerId, uint32_t instance, uint32_t id) {
    return Find(handle, [&](CInterprocessComms& c) {
        // Looks for the instance-th container with containerId under the root, then for id inside
        // it.
        return c.FindNested(c.Root(), containerId, instance, id);
    });
}

uint32_t* CommsFindChild(int handle, const uint32_t* container, uint32_t id) {
    // The container pointer is passed on to FindRecordAfter without a check here.
    return Find(handle, [&](CInterprocessComms& c) { return c.FindRecordAfter(container, id); });
}

uint32_t* CommsFindNested(int handle, const uint32_t* container, uint32_t childContainerId,
                          uint32_t instance, uint32_t id) {
    return Find(handle, [&](CInterprocessComms& c) {
        return c.FindNested(container, childContainerId, instance, id);
    });
}

uint32_t* CommsFindContainer(int handle, uint32_t id, uint32_t instance) {
    // Like CommsFindContainerIn, starting from the root.
    return Find(handle,
                [&](CInterprocessComms& c) { return c.FindContainer(c.Root(), id, instance); });
}

uint32_t* CommsFindContainerIn(int handle, const uint32_t* parent, uint32_t id, uint32_t instance) {
    return Find(handle,
                [&](CInterprocessComms& c) { return c.FindContainer(parent, id, instance); });
}

// ---------------------------------------------------------------- values

uint32_t* CommsRecordData(int handle, const uint32_t* record) {
    // A null record answers null before any lock is taken.
    if (!record) return nullptr;
    return WithChannel<uint32_t*>(
        handle, nullptr, [&](CInterprocessComms& c, Holder* h) -> uint32_t* {
            // No poll or open here: the check must pass on the channel as it stands.
            return HandleTables::Check(h) == 0 ? c.RecordData(record) : nullptr;
        });
}

int CommsGetInt(int handle, const uint32_t* record, int32_t* out) {
    // Getters pass setter false, so both sides may read.
    return Value(handle, record, false,
                 [&](CInterprocessComms& c) { return c.GetInt(record, out); });
}
int CommsGetU32(int handle, const uint32_t* record, uint32_t* out) {
    return Value(handle, record, false,
                 [&](CInterprocessComms& c) { return c.GetU32(record, out); });
}
int CommsGetDouble(int handle, const uint32_t* record, double* out) {
    return Value(handle, record, false,
                 [&](CInterprocessComms& c) { return c.GetDouble(record, out); });
}
int CommsGetBytes(int handle, const uint32_t* record, void* buffer, uint32_t* count) {
    return Value(handle, record, false,
                 [&](CInterprocessComms& c) { return c.GetBytes(record, buffer, count); });
}
int CommsSetInt(int handle, uint32_t* record, int32_t value) {
    // Setters pass setter true, so the opening side answers -1.
    return Value(handle, record, true,
                 [&](CInterprocessComms& c) { return c.SetInt(record, value); });
}
int CommsSetU32(int handle, uint32_t* record, uint32_t value) {
    return Value(handle, record, true,
                 [&](CInterprocessComms& c) { return c.SetU32(record, value); });
}
int CommsSetDouble(int handle, uint32_t* record, double value) {
    return Value(handle, record, true,
                 [&](CInterprocessComms& c) { return c.SetDouble(record, value); });
}
int CommsSetBytes(int handle, uint32_t* record, const void* bytes, uint32_t count) {
    return Value(handle, record, true,
                 [&](CInterprocessComms& c) { return c.SetBytes(record, bytes, count); });
}

// ---------------------------------------------------------------- rings

uint32_t* CommsOpenRing(int handle, uint32_t* record) {
    // The ring handle is the record's own address.
    return OpenObject(Tables().rings, handle, record,
                      [&](CInterprocessComms& c) { return c.MakeRing(record); });
}

uint32_t* CommsOpenRingPair(int handle, uint32_t* positionRecord, uint32_t* dataRecord) {
    // Only the position record is checked by OpenObject and used as the key, so a reopen with a
    // different data record answers the existing ring.
    if (!dataRecord) return nullptr;
    return OpenObject(Tables().rings, handle, positionRecord, [&](CInterprocessComms& c) {
        return c.MakeRingPair(positionRecord, dataRecord);
    });
}

// Rings answer 4 for an unknown handle.
int CommsCloseRing(uint32_t* ring) { return CloseObject(Tables().rings, ring, kUnknownRing); }

int CommsWriteMessage(uint32_t* ring, uint32_t a, uint32_t b, uint32_t c, uint32_t length,
                      const void* body) {
    if (!ring) return kNullArgument;
    // Writes pass check false: the channel is not checked before writing.
    return WithObject<MessageRing, int>(
        Tables().rings, ring, kUnknownRing, false,
        [&](MessageRing& r) { return r.Write(a, b, c, length, body); });
}

int CommsReadMessage(uint32_t* ring, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* length,
                     void** body, bool allocate) {
    return ReadOrPeek(ring, a, b, c, length, body, allocate, false);
}

int CommsPeekMessage(uint32_t* ring, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* length,
                     void** body, bool allocate) {
    return ReadOrPeek(ring, a, b, c, length, body, allocate, true);
}

CommsMessage CommsReadMessageResult(uint32_t* ring, bool allocate) {
    // Zero-initialised, so every field is defined whatever the status.
    CommsMessage m{};
    void* body = nullptr;
    // Without allocation there is no place for a body: it is skipped.
    m.status =
        ReadOrPeek(ring, &m.a, &m.b, &m.c, &m.length, allocate ? &body : nullptr, allocate, false);
    // Filled only in allocate mode; the caller then frees it.
    m.body = body;
    return m;
}

// ---------------------------------------------------------------- record lists

uint32_t* CommsOpenRecordList(int handle, uint32_t* record) {
    return OpenObject(Tables().lists, handle, record,
                      [&](CInterprocessComms& c) { return c.MakeRecordList(record); });
}

// Lists answer 2 for an unknown handle.
int CommsCloseRecordList(uint32_t* list) { return CloseObject(Tables().lists, list, kUnknownList); }

int CommsRecordListCount(uint32_t* list, uint32_t* count) {
    if (!list || !count) return kNullArgument;
    // No channel check for the count, item, new-item or append calls.
    return WithObject<RecordList, int>(Tables().lists, list, kUnknownList, false,
                                       [&](RecordList& l) { return l.Count(count); });
}

uint32_t* CommsRecordListItem(uint32_t* list, uint32_t index) {
    if (!list) return nullptr;
    // An unknown list answers null.
    return WithObject<RecordList, uint32_t*>(Tables().lists, list, nullptr, false,
                                             [&](RecordList& l) { return l.Item(index); });
}

RecordNode* CommsNewListItem(uint32_t* list, RecordNode* parent, uint32_t id, uint32_t type,
                             const void* data, uint32_t count) {
    if (!list) return nullptr;
    return WithObject<RecordList, RecordNode*>(
        Tables().lists, list, nullptr, false,
        [&](RecordList& l) { return l.NewItem(parent, id, type, data, count); });
}

int CommsAppendListItem(uint32_t* list, RecordNode* node, uint32_t* index) {
    if (!list) return kNullArgument;
    // node is passed on to Append without a null check here.
    return WithObject<RecordList, int>(Tables().lists, list, kUnknownList, false,
                                       [&](RecordList& l) { return l.Append(node, index); });
}

// ---------------------------------------------------------------- image frames

uint32_t* CommsOpenImageFrame(int handle, uint32_t* record) {
    // 0, the failure value of the channel calls, is refused early; other bad handles fail in
    // OpenObject.
    if (handle == 0) return nullptr;
    return OpenObject(Tables().frames, handle, record,
                      [&](CInterprocessComms& c) { return ImageFrame::Make(c, record); });
}

int CommsCloseImageFrame(uint32_t* frame) {
    return CloseObject(Tables().frames, frame, kUnknownList);
}

int CommsImageFrameBuffer(uint32_t* frame, uint8_t** pixels, uint32_t* capacity) {
    if (!frame || !pixels || !capacity) return kNullArgument;
    // Buffer access does not check the channel.
    return WithObject<ImageFrame, int>(Tables().frames, frame, kUnknownList, false,
                                       [&](ImageFrame& f) {
                                           if (f.GetRole() != ImageFrame::kWriter) {
                                               // The opening side maps the block read-only: filling
                                               // these pixels would fault.
                                               *pixels = nullptr;
                                               *capacity = 0;
                                               return ImageFrame::kNotWriter;
                                           }
                                           *capacity = f.Buffer(pixels);
                                           return 0;
                                       });
}

int CommsSetImageFrameSize(uint32_t* frame, uint32_t width, uint32_t height,
                           uint32_t bytesPerPixel) {
    if (!frame) return kNullArgument;
    return WithObject<ImageFrame, int>(Tables().frames, frame, kUnknownList, false,
                                       [&](ImageFrame& f) {
                                           // Always 0: the sizes pass through without checks here.
                                           f.SetSize(width, height, bytesPerPixel);
                                           return 0;
                                       });
}

int CommsWriteImageFrame(uint32_t* frame, const void* pixels, uint32_t width, uint32_t height,
                         uint32_t bytesPerPixel) {
    if (!frame) return kNullArgument;
    return WithObject<ImageFrame, int>(
        Tables().frames, frame, kUnknownList, false,
        [&](ImageFrame& f) { return f.Write(pixels, width, height, bytesPerPixel); });
}

int CommsReadImageFrame(uint32_t* frame, const uint8_t** pixels, uint32_t* width, uint32_t* height,
                        uint32_t* bytesPerPixel) {
    if (!frame || !pixels || !width || !height || !bytesPerPixel) return kNullArgument;
    // A read checks the channel first: a lost channel drops the frame and answers 2.
    return WithObject<ImageFrame, int>(
        Tables().frames, frame, kUnknownList, true,
        [&](ImageFrame& f) { return f.Read(pixels, width, height, bytesPerPixel); });
}

// ---------------------------------------------------------------- audio streams

uint32_t* CommsOpenAudioStream(int handle, uint32_t* record) {
    if (handle == 0) return nullptr;
    // Same handle rule as image frames.
    return OpenObject(Tables().streams, handle, record,
                      [&](CInterprocessComms& c) { return AudioStream::Make(c, record); });
}

int CommsCloseAudioStream(uint32_t* stream) {
    return CloseObject(Tables().streams, stream, kUnknownList);
}

int CommsWriteAudio(uint32_t* stream, const void* samples, uint32_t frames) {
    // A write of 0 frames answers 1, as a null pointer does.
    if (!stream || !samples || frames < 1) return kNullArgument;
    return WithObject<AudioStream, int>(Tables().streams, stream, kUnknownList, false,
                                        [&](AudioStream& s) { return s.Write(samples, frames); });
}

int CommsReadAudio(uint32_t* stream, uint32_t framesWanted, void* buffer, uint32_t* frames) {
    if (!stream || !buffer || !frames) return kNullArgument;
    return WithObject<AudioStream, int>(
        Tables().streams, stream, kUnknownList, true,
        [&](AudioStream& s) { return s.Read(buffer, frames, framesWanted); });
}

int CommsAudioAvailable(uint32_t* stream, uint32_t* frames) {
    if (!stream || !frames) return kNullArgument;
    return WithObject<AudioStream, int>(Tables().streams, stream, kUnknownList, true,
                                        [&](AudioStream& s) { return s.Available(frames); });
}

int CommsStartAudioRead(uint32_t* stream, uint32_t* frames, uint32_t framesWanted) {
    if (!stream || !frames) return kNullArgument;
    return WithObject<AudioStream, int>(
        Tables().streams, stream, kUnknownList, true,
        [&](AudioStream& s) { return s.StartRead(frames, framesWanted); });
}

int CommsSetAudioFormat(uint32_t* stream, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t latency) {
    if (!stream) return kNullArgument;
    return WithObject<AudioStream, int>(
        Tables().streams, stream, kUnknownList, false,
        [&](AudioStream& s) { return s.SetFormat(rate, bits, channels, latency); });
}

int CommsGetAudioFormat(uint32_t* stream, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                        uint32_t* latency) {
    // latency is left unchecked because it may be null.
    if (!stream || !rate || !bits || !channels) return kNullArgument;
    return WithObject<AudioStream, int>(
        Tables().streams, stream, kUnknownList, true,
        [&](AudioStream& s) { return s.GetFormat(rate, bits, channels, latency); });
}

// ---------------------------------------------------------------- layout additions

bool CommsAddPreviewContainer(int handle, uint32_t instance, uint32_t width, uint32_t height) {
    // A handle whose channel is not of this class answers false.
    return WithKind<COrvantaInterprocessComms>(handle, false, [&](COrvantaInterprocessComms& k) {
        return k.AddPreview(instance, width, height);
    });
}

bool CommsAddOutputUnitContainer(int handle, uint32_t instance) {
    return WithKind<COrvantaInterprocessComms>(
        handle, false, [&](COrvantaInterprocessComms& k) { return k.AddOutputUnit(instance); });
}

bool CommsAddMovieUnitContainer(int handle, uint32_t instance) {
    return WithKind<COrvantaInterprocessComms>(
        handle, false, [&](COrvantaInterprocessComms& k) { return k.AddMovieUnit(instance); });
}

bool CommsFinishLayout(int handle) {
    // Kind 3 goes to its own class; every other handle is tried as COrvantaInterprocessComms, and
    // one of neither class answers false.
    if (KindOf(handle) == CKolvexToOrvantaInterprocessComms::kKind)
        return WithKind<CKolvexToOrvantaInterprocessComms>(
            handle, false, [](CKolvexToOrvantaInterprocessComms& k) { return k.FinishLayout(); });
    return WithKind<COrvantaInterprocessComms>(
        handle, false, [](COrvantaInterprocessComms& k) { return k.FinishLayout(); });
}

RecordNode* CommsAddHostOutputUnit(int handle) {
    // A handle of another class answers null.
    return WithKind<CKolvexToOrvantaInterprocessComms, RecordNode*>(
        handle, nullptr, [](CKolvexToOrvantaInterprocessComms& k) { return k.AddOutputUnit(); });
}

RecordNode* CommsAddHostUnit(int handle, uint32_t unitType, RecordNode* parent, uint32_t childId) {
    return WithKind<CKolvexToOrvantaInterprocessComms, RecordNode*>(
        handle, nullptr,
        [&](CKolvexToOrvantaInterprocessComms& k) { return k.AddUnit(unitType, parent, childId); });
}

uint32_t CommsHostUnitNumber(int handle, const RecordNode* node) {
    // A handle of another class answers 0.
    return WithKind<CKolvexToOrvantaInterprocessComms, uint32_t>(
        handle, 0u, [&](CKolvexToOrvantaInterprocessComms& k) { return k.UnitNumber(node); });
}
