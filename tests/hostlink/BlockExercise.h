#pragma once
// Runs every reading operation of the host link over a block that anything may have written:
// open, every search, the typed reads, ring reads and writes, list reads and appends. Shared
// by the fuzzer and the corrupt-block regression tests; the work is bounded whatever the
// block holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TestChannel.h"
#include "hostlink/MessageRing.h"
#include "hostlink/RecordList.h"

namespace block_exercise {

struct Summary {
    bool opened = false;
    uint32_t records = 0;  // records reached by the walk
    uint32_t rings = 0;
    uint32_t lists = 0;
};

constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxRecords = 2000;
constexpr uint32_t kMaxItems = 64;

inline void ReadValues(TestChannel& c, const uint32_t* r) {
    int32_t i;
    uint32_t u;
    double d;
    uint8_t bytes[64];
    uint32_t count = sizeof bytes;
    c.GetInt(r, &i);
    c.GetU32(r, &u);
    c.GetDouble(r, &d);
    c.GetBytes(r, bytes, &count);
    c.RecordData(r);
}

inline void ExerciseRing(TestChannel& c, const BlockView& view, uint64_t word, Summary& s) {
    auto reader = c.MakeRing(view.WordPtr(word));
    if (!reader) reader = MessageRing::Make(view, word, c.TreeEnd(), MessageRing::kReader, nullptr);
    if (reader) {
        ++s.rings;
        for (int k = 0; k < 4; ++k) {
            uint32_t a, b, cc, length = 16;
            uint8_t buffer[16];
            void* place = buffer;
            reader->Read(a, b, cc, length, &place, false);
            void* allocated = nullptr;
            length = 0;
            reader->Read(a, b, cc, length, &allocated, true);
            std::free(allocated);
            reader->Peek(a, b, cc, length, nullptr, false);
        }
    }
    // The writer side over the same words (a writable copy of the block).
    if (view.IsWritable()) {
        if (auto writer = MessageRing::Make(view, word, c.TreeEnd(), MessageRing::kWriter, nullptr)) {
            const char body[40] = "fuzz";
            writer->Write(1, 2, 3, sizeof body, body);
            writer->Write(4, 5, 6, 0, nullptr);
        }
    }
}

inline void ExerciseList(TestChannel& c, const BlockView& view, uint64_t word, uint32_t depth, Summary& s);

inline void Walk(TestChannel& c, const BlockView& view, uint64_t container, uint32_t depth, Summary& s) {
    if (depth > kMaxDepth) return;
    RecordWalker walker = c.Walker();
    walker.ForEachChild(container, [&](uint64_t pos, uint32_t id, uint32_t len) {
        if (++s.records > kMaxRecords) return;
        const uint32_t* r = view.WordPtr(pos);
        ReadValues(c, r);
        // Searches by the ids and instances that the block itself names.
        c.FindRecord(id);
        c.FindRecordAfter(view.WordPtr(container), id);
        const uint32_t instance = view.Load(pos + 2);
        c.FindContainer(view.WordPtr(container), id, instance);
        c.FindNested(view.WordPtr(container), id, instance, view.Load(pos + 3));
        const uint32_t tag = view.Load(pos + len - 1);
        if (tag == hostlink::kTerminator) {
            Walk(c, view, pos, depth + 1, s);
        } else if (tag == hostlink::kTypeRing) {
            ExerciseRing(c, view, pos, s);
        } else if (tag == hostlink::kTypeList) {
            ExerciseList(c, view, pos, depth, s);
        }
    });
}

inline void ExerciseList(TestChannel& c, const BlockView& view, uint64_t word, uint32_t depth, Summary& s) {
    auto reader = c.MakeRecordList(view.WordPtr(word));
    if (!reader) reader = RecordList::Make(view, word, c.TreeEnd(), RecordList::kOpener, nullptr);
    if (!reader) return;
    ++s.lists;
    uint32_t count = 0;
    reader->Count(&count);
    for (uint32_t i = 0; i < kMaxItems && i <= count; ++i) {
        const uint32_t* item = reader->Item(i);
        if (!item) continue;
        ReadValues(c, item);
        uint64_t at = 0;
        if (view.OffsetOf(item, at) && c.Walker().IsContainer(at)) Walk(c, view, at, depth + 1, s);
    }
    if (view.IsWritable()) {
        if (auto writer = RecordList::Make(view, word, c.TreeEnd(), RecordList::kCreator, nullptr)) {
            RecordNode* node = writer->NewItem(nullptr, 7, hostlink::kContainerType, nullptr, 0);
            writer->NewItem(node, 8, hostlink::kTypeString, "item", 4);
            if (writer->Append(node, nullptr) != RecordList::kOk) delete node;
        }
    }
}

// block: 4-byte aligned, bytes long. Containers of the test kind: ids a host kind searches.
inline Summary Exercise(void* block, size_t bytes, bool checkPeer, bool writable) {
    Summary s;
    TestChannel::Options o;
    o.checkPeer = checkPeer;
    o.containers = {256, 512, 768, 1024, 1280, 1296, 1536, 1792};
    TestChannel c(o);
    const BlockView view(block, bytes, writable);
    if (!c.OpenPlain(view)) {
        // Not a block: the parsing layers below the channel still must not stray.
        RecordWalker walker(view, view.Words());
        walker.FindChild(0, 1);
        walker.FindContainer(0, 256, 1);
        return s;
    }
    s.opened = true;
    c.Poll();
    for (uint32_t id : {0x592117u, 16u, 32u, 82u, 1024u, 1280u, 1281u, 1536u, 1792u})
        ReadValues(c, c.FindRecord(id));
    Walk(c, view, 0, 0, s);
    return s;
}

}  // namespace block_exercise
