#pragma once
// A one-way ring of short messages inside a type-264 record: {a, b, c, body length, body},
// stored byte by byte modulo the capacity. The writer (creating side) never waits: it moves
// the byte counter first, then the bytes, then the write position; a reader that falls behind
// learns it from the counter and starts again at the writer's position.
//
// Capacity is the record's length word - 9 bytes, not the size of its data area: both sides
// compute it that way, so it must stay.
//
// The reader keeps the counter value at its read cursor (last += bytes consumed), so bytes
// overwritten after a partial drain, or while a message is being copied, are reported as an
// overrun (2) and never decoded. Counter arithmetic is modulo 2^32.
// Because the writer moves the counter before the position, a reader that (re)synchronises
// cannot tell whether the counter it took already covers the message then in flight. It
// assumes so: from then on it may report an overrun up to that first message's size early
// (its effective room is capacity - 16 - that size), but it never decodes overwritten bytes.
// Until counter and position agree it cannot read that size either: lapped before they do, it
// answers "nothing" (as it would to a writer busy with a message) until the counter alone
// exceeds the room, and the message that takes it there is lost with the rest.
//
// Threads: one writing thread and one reading thread at a time per ring (callers serialise
// several writers or readers of one ring); the other process runs at the same time.
#include <cstdint>
#include <memory>

#include "hostlink/BlockView.h"

class CInterprocessComms;

class MessageRing {
public:
    enum Role { kWriter = 0, kReader = 1 };
    static constexpr uint32_t kHeaderBytes = 16;
    static constexpr uint32_t kMinimumCapacity =
        20;  // a header and the 4 bytes the body rule keeps back
    static constexpr uint32_t kCapacityBehindLength = 9;

    // Status codes.
    static constexpr int kOk = 0;
    static constexpr int kNothing = 1;  // read: nothing new / not the reader; write: not the writer
    static constexpr int kOverrun = 2;
    static constexpr int kCut = 3;
    static constexpr int kNotAuthorised = 5;

    // A ring over the type-264 record at `record`, which must lie inside [0, treeEnd) of the
    // view; null when it does not, or its capacity is under 20 bytes. channel (may be null) is
    // asked for authorisation and gets every written byte for its shadow copy.
    static std::unique_ptr<MessageRing> Make(const BlockView& view, uint64_t record,
                                             uint64_t treeEnd, Role role,
                                             CInterprocessComms* channel);
    // A ring over two records: the position in the first's payload word 0, no counter, the
    // data in the second's payload, capacity = the second's length word.
    static std::unique_ptr<MessageRing> MakePair(const BlockView& view, uint64_t positionRecord,
                                                 uint64_t dataRecord, uint64_t treeEnd, Role role,
                                                 CInterprocessComms* channel);
    ~MessageRing();  // the writer zeroes the counter

    int Write(uint32_t a, uint32_t b, uint32_t c, uint32_t length, const void* body);
    // body: copy mode (allocate false): *body is the caller's buffer of `length` bytes;
    // allocate mode: *body receives a buffer from malloc (free it with std::free). A message
    // without body leaves *body null. body may be null: the body is then skipped (answer 3).
    int Read(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body, bool allocate);
    // Like Read, but leaves the ring as it was.
    int Peek(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body, bool allocate);

    Role GetRole() const { return role_; }
    uint32_t Capacity() const { return capacity_; }

    // Tests only: called inside every resynchronisation right after its first load, so a test
    // can move the writer between the loads; null (the default) calls nothing.
    using ResyncHook = void (*)();
    static void SetResyncHookForTest(ResyncHook hook);

private:
    MessageRing() = default;
    int Take(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& length, void** body, bool allocate,
             bool commit);
    void WriteWrapped(uint32_t pos, const uint8_t* src, uint32_t count);
    void ReadWrapped(uint32_t pos, uint8_t* dst, uint32_t count) const;
    void StoreWord(uint64_t word, uint32_t value);
    // Reader: read position := write position, last := counter, taken at one moment.
    void Resynchronise();
    static constexpr int kResyncAttempts = 16;

    Role role_ = kReader;
    BlockView view_;
    uint64_t positionWord_ = 0;
    uint64_t counterWord_ = 0;
    bool hasCounter_ = false;
    uint64_t dataByte_ = 0;
    uint32_t capacity_ = 0;
    uint32_t readPos_ = 0;        // reader only
    uint32_t last_ = 0;           // reader only: the counter value at the read cursor
    bool anchorUnsure_ = false;   // reader only: last_ may include the next message
    bool anchorMissing_ = false;  // reader only: no resynchronisation held still yet
    CInterprocessComms* channel_ = nullptr;
};
