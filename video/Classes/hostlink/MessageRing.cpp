#include "hostlink/MessageRing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostlink/CInterprocessComms.h"
#include "hostlink/HostLinkFormat.h"
#include "hostlink/RecordWalker.h"

using namespace hostlink;

namespace {
std::atomic<MessageRing::ResyncHook> resyncHook{nullptr};
}  // namespace

void MessageRing::SetResyncHookForTest(ResyncHook hook) { resyncHook.store(hook); }

std::unique_ptr<MessageRing> MessageRing::Make(const BlockView& view, uint64_t record,
                                               uint64_t treeEnd, Role role,
                                               CInterprocessComms* channel) {
    RecordWalker walker(view, treeEnd);
    uint32_t length = 0, type = 0;
    if (!walker.Leaf(record, length, type) || type != kTypeRing) return nullptr;
    if (length < kCapacityBehindLength + kMinimumCapacity) return nullptr;
    const uint32_t capacity = length - kCapacityBehindLength;
    // The data area (payload from word 2 on) holds 4 * (length - 5) bytes >= capacity.
    std::unique_ptr<MessageRing> ring(new MessageRing());
    ring->role_ = role;
    ring->view_ = view;
    ring->positionWord_ = record + 2;
    ring->counterWord_ = record + 3;
    ring->hasCounter_ = true;
    ring->dataByte_ = (record + 4) * 4;
    ring->capacity_ = capacity;
    ring->channel_ = channel;
    if (!view.HasBytes(ring->dataByte_, capacity)) return nullptr;
    // A reader sees only what is written after it opened the ring.
    ring->Resynchronise();
    return ring;
}

std::unique_ptr<MessageRing> MessageRing::MakePair(const BlockView& view, uint64_t positionRecord,
                                                   uint64_t dataRecord, uint64_t treeEnd, Role role,
                                                   CInterprocessComms* channel) {
    RecordWalker walker(view, treeEnd);
    uint32_t plen = 0, ptype = 0, dlen = 0, dtype = 0;
    if (!walker.Leaf(positionRecord, plen, ptype) || !walker.Leaf(dataRecord, dlen, dtype))
        return nullptr;
    if (plen < kLeafOverhead + 1 || dlen < kMinimumCapacity) return nullptr;
    std::unique_ptr<MessageRing> ring(new MessageRing());
    ring->role_ = role;
    ring->view_ = view;
    ring->positionWord_ = positionRecord + 2;
    ring->hasCounter_ = false;
    ring->dataByte_ = (dataRecord + 2) * 4;
    ring->capacity_ = dlen;  // the payload holds 4 * (dlen - 3) >= dlen bytes
    ring->channel_ = channel;
    if (!view.HasBytes(ring->dataByte_, dlen)) return nullptr;
    ring->Resynchronise();
    return ring;
}

void MessageRing::Resynchronise() {
    anchorUnsure_ = hasCounter_;
    anchorMissing_ = false;
    if (!hasCounter_) {
        readPos_ = view_.LoadAcquire(positionWord_) % capacity_;
        return;
    }
    // The writer moves the counter before the position, so a counter taken between two equal
    // loads of the position covers every message up to it and at most the one in flight
    // there. With one load, a message finished between the loads would leave the counter
    // behind the position, and the reader would wait for counter and position to agree until
    // the next overrun. A writer that moved during every try is tried again at the next read.
    for (int attempt = 0; attempt < kResyncAttempts; ++attempt) {
        const uint32_t before = view_.LoadAcquire(positionWord_);
        if (const ResyncHook hook = resyncHook.load(std::memory_order_relaxed)) hook();
        last_ = view_.LoadAcquire(counterWord_);
        const uint32_t after = view_.LoadAcquire(positionWord_);
        if (after == before) {
            readPos_ = after % capacity_;
            return;
        }
    }
    anchorMissing_ = true;
}

MessageRing::~MessageRing() {
    if (role_ == kWriter && hasCounter_) StoreWord(counterWord_, 0);
}

void MessageRing::StoreWord(uint64_t word, uint32_t value) {
    view_.StoreRelease(word, value);
    if (channel_) channel_->MirrorToShadow(view_.WordPtr(word), &value, sizeof value);
}

void MessageRing::WriteWrapped(uint32_t pos, const uint8_t* src, uint32_t count) {
    while (count) {
        const uint32_t run = std::min(count, capacity_ - pos);
        view_.WriteBytes(dataByte_ + pos, src, run);
        if (channel_) channel_->MirrorToShadow(view_.Base() + dataByte_ + pos, src, run);
        src += run;
        count -= run;
        pos = 0;
    }
}

void MessageRing::ReadWrapped(uint32_t pos, uint8_t* dst, uint32_t count) const {
    while (count) {
        const uint32_t run = std::min(count, capacity_ - pos);
        view_.ReadBytes(dataByte_ + pos, dst, run);
        dst += run;
        count -= run;
        pos = 0;
    }
}

int MessageRing::Write(uint32_t a, uint32_t b, uint32_t c, uint32_t length, const void* body) {
    if (role_ != kWriter) return kNothing;
    if (channel_ && !channel_->IsAuthorised()) return kNotAuthorised;
    if (length > capacity_ - 4 || !body) length = 0;  // too long: sent without its body
    const uint32_t pos = view_.Load(positionWord_) % capacity_;
    if (hasCounter_) {
        StoreWord(counterWord_, view_.Load(counterWord_) + kHeaderBytes + length);
        // The counter must be seen to move before any byte it covers changes.
        std::atomic_thread_fence(std::memory_order_release);
    }
    uint8_t header[kHeaderBytes];
    const uint32_t words[4] = {a, b, c, length};
    std::memcpy(header, words, sizeof header);
    WriteWrapped(pos, header, kHeaderBytes);
    WriteWrapped((pos + kHeaderBytes) % capacity_, static_cast<const uint8_t*>(body), length);
    StoreWord(positionWord_,
              static_cast<uint32_t>((uint64_t{pos} + kHeaderBytes + length) % capacity_));
    return kOk;
}

int MessageRing::Read(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body,
                      bool allocate) {
    return Take(a, b, c, length, body, allocate, true);
}

int MessageRing::Peek(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body,
                      bool allocate) {
    return Take(a, b, c, length, body, allocate, false);
}

int MessageRing::Take(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body,
                      bool allocate, bool commit) {
    if (role_ != kReader) return kNothing;
    if (anchorMissing_) {
        // Not a message read: the place to read from is still to be taken.
        Resynchronise();
        if (anchorMissing_) return kNothing;
    }
    // Position before counter: the counter is then at least what the position covers.
    const uint32_t writePos = view_.LoadAcquire(positionWord_) % capacity_;
    const uint32_t limit = capacity_ - kHeaderBytes;  // more unread bytes than this: overrun
    auto overrun = [&]() {
        if (commit) Resynchronise();
        return kOverrun;
    };
    uint32_t n = 0, unread = 0;
    if (hasCounter_) {
        n = view_.LoadAcquire(counterWord_);
        unread = n - last_;  // modulo 2^32; a restarted writer shows as a huge distance
        if (unread > limit) return overrun();
    }
    if (readPos_ == writePos) return kNothing;

    uint8_t header[kHeaderBytes];
    ReadWrapped(readPos_, header, kHeaderBytes);
    uint32_t words[4];
    std::memcpy(words, header, sizeof words);
    uint32_t bodyLength = words[3];
    if (bodyLength > capacity_ - 4) bodyLength = 0;
    const uint32_t size = kHeaderBytes + bodyLength;
    // Bytes published between the read and the write position.
    const uint32_t published = (writePos + capacity_ - readPos_) % capacity_;
    // A message longer than what is published is not a message: never decode it.
    if (size > published) return overrun();

    uint32_t last = last_;
    if (anchorUnsure_) {
        // First message after (re)synchronisation: the counter taken then may or may not hold
        // this message (it may have been in flight), and while that is open its header cannot
        // be trusted either. Decode it only at a moment when counter and position agree under
        // one of the two readings (the writer has not lapped the reader), with room for the
        // longest message it could be (everything published); and count it as held, so an
        // overrun can only be reported early, never late. The copy below must then see the
        // counter unchanged.
        if (unread != published && unread != published - size) return kNothing;
        if (uint64_t{unread} + published > limit) return overrun();
        last -= size;
        unread += size;
    }
    // A message the counter does not cover was not written whole: never decode it.
    if (hasCounter_ && size > unread) return overrun();

    const uint32_t bodyPos = static_cast<uint32_t>((uint64_t{readPos_} + kHeaderBytes) % capacity_);
    int status = kOk;
    uint32_t delivered = 0;
    void* allocated = nullptr;
    if (bodyLength == 0) {
        if (body) *body = nullptr;
    } else if (!body) {
        status = kCut;  // skipped
    } else if (allocate) {
        allocated = std::malloc(bodyLength);
        if (allocated) {
            ReadWrapped(bodyPos, static_cast<uint8_t*>(allocated), bodyLength);
            delivered = bodyLength;
        } else {
            status = kCut;
        }
    } else {
        const uint32_t room = *body ? length : 0;
        delivered = std::min(bodyLength, room);
        if (delivered) ReadWrapped(bodyPos, static_cast<uint8_t*>(*body), delivered);
        if (delivered < bodyLength) status = kCut;
    }

    if (hasCounter_) {
        // Bytes copied above may have been overwritten meanwhile: look at the counter again.
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t after = view_.Load(counterWord_);
        if (after - last > limit) {
            std::free(allocated);
            return overrun();
        }
        if (anchorUnsure_ && after != n) {
            // The writer moved while the first message was copied: try again later.
            std::free(allocated);
            return kNothing;
        }
    }
    if (allocate && body && allocated) *body = allocated;
    a = words[0];
    b = words[1];
    c = words[2];
    length = delivered;
    if (commit) {
        readPos_ = static_cast<uint32_t>((uint64_t{bodyPos} + bodyLength) % capacity_);
        last_ = last + size;
        anchorUnsure_ = false;
    }
    return status;
}
