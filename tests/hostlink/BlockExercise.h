#pragma once
// Runs every reading operation of the host link over a block that anything may have written:
// open, every search, the typed reads, ring reads and writes (also of two-record rings), list
// reads and appends, frame reads and writes, audio stream reads and writes; the same through the
// handle functions over a named block of a real kind; and the engine's layout calls with sizes the
// host chose. Shared by the fuzzer and the corrupt-block regression tests; the work is bounded
// whatever the block holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TestChannel.h"
#include "hostlink/AudioStream.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/ChannelKindTable.h"
#include "hostlink/Comms.h"
#include "hostlink/ImageFrame.h"
#include "hostlink/MessageRing.h"
#include "hostlink/PosixSharedBlock.h"
#include "hostlink/RecordList.h"

namespace block_exercise {

struct Summary {
    bool opened = false;
    uint32_t records = 0;  // records reached by the walk
    uint32_t rings = 0;
    uint32_t lists = 0;
    uint32_t frames = 0;
    uint32_t streams = 0;
};

constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxRecords = 2000;
constexpr uint32_t kMaxItems = 64;
// Room for the engine's root (8,730 words, most of it the effect list), its control area and
// about 1,400 words of units and previews.
constexpr uint32_t kLayoutBlockWords = 10240;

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

// Every byte of a picture a reader was handed: it must lie inside the block.
inline uint32_t TouchPixels(const uint8_t* pixels, uint64_t bytes) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum += __atomic_load_n(pixels + i, __ATOMIC_RELAXED);
    return sum;
}

inline void ReadMessages(MessageRing& reader) {
    for (int k = 0; k < 4; ++k) {
        uint32_t a, b, cc, length = 16;
        uint8_t buffer[16];
        void* place = buffer;
        reader.Read(a, b, cc, length, &place, false);
        void* allocated = nullptr;
        length = 0;
        reader.Read(a, b, cc, length, &allocated, true);
        std::free(allocated);
        reader.Peek(a, b, cc, length, nullptr, false);
    }
}

inline void WriteMessages(MessageRing& writer) {
    const char body[40] = "fuzz";
    writer.Write(1, 2, 3, sizeof body, body);
    writer.Write(4, 5, 6, 0, nullptr);
}

inline void ExerciseRing(TestChannel& c, const BlockView& view, uint64_t word, Summary& s) {
    auto reader = c.MakeRing(view.WordPtr(word));
    if (!reader) reader = MessageRing::Make(view, word, c.TreeEnd(), MessageRing::kReader, nullptr);
    if (reader) {
        ++s.rings;
        ReadMessages(*reader);
    }
    // The writer side over the same words (a writable copy of the block).
    if (view.IsWritable()) {
        if (auto writer = MessageRing::Make(view, word, c.TreeEnd(), MessageRing::kWriter, nullptr))
            WriteMessages(*writer);
    }
}

// A two-record ring over any two leaves: the position in the first, the data in the second.
inline void ExerciseRingPair(TestChannel& c, const BlockView& view, uint64_t position,
                             uint64_t data) {
    if (auto reader = c.MakeRingPair(view.WordPtr(position), view.WordPtr(data)))
        ReadMessages(*reader);
    if (view.IsWritable()) {
        if (auto writer = MessageRing::MakePair(view, position, data, c.TreeEnd(),
                                                MessageRing::kWriter, nullptr))
            WriteMessages(*writer);
    }
}

inline void ExerciseFrame(TestChannel& c, const BlockView& view, uint64_t word, Summary& s) {
    if (auto reader = ImageFrame::Make(c, view.WordPtr(word))) {
        ++s.frames;
        for (int k = 0; k < 2; ++k) {
            const uint8_t* pixels = nullptr;
            uint32_t w = 0, h = 0, bpp = 0;
            if (reader->Read(&pixels, &w, &h, &bpp) == ImageFrame::kTooLarge) continue;
            TouchPixels(pixels, uint64_t{w} * h * bpp);
        }
    }
    if (view.IsWritable()) {
        if (auto writer = ImageFrame::Make(view, word, c.TreeEnd(), ImageFrame::kWriter)) {
            uint8_t* place = nullptr;
            const uint32_t capacity = writer->Buffer(&place);
            if (capacity) std::memset(place, 0x5A, capacity);  // the in-place fill a writer does
            writer->SetSize(capacity / 4, 1, 4);
            const uint8_t pixels[16] = {1, 2, 3, 4};
            writer->Write(pixels, 2, 2, 4);
        }
    }
}

// Reader calls in the order a player makes them, with the format the block names; then the
// writer side over the same words (a writable copy), with a format of its own and one the
// block names. Buffers are as large as the calls may fill: frames wanted x frame bytes.
inline void ExerciseStream(TestChannel& c, const BlockView& view, uint64_t word, Summary& s) {
    if (auto reader = AudioStream::Make(c, view.WordPtr(word))) {
        ++s.streams;
        std::vector<uint8_t> buffer;
        uint32_t rate = 0, bits = 0, channels = 0, latency = 0, out = 0;
        reader->Available(&out);
        const bool ok = reader->GetFormat(&rate, &bits, &channels, &latency) == AudioStream::kOk;
        reader->StartRead(&out, 0);
        for (uint32_t want : {1u, 7u}) {
            reader->Available(&out);
            buffer.assign(ok ? uint64_t{want} * channels * (bits / 8) : 1, 0);
            reader->Read(buffer.data(), &out, ok ? want : 0);
        }
        reader->StartRead(&out, 3);
        reader->SetFormat(48000, 16, 2, 4);  // the reader: refused
    }
    if (view.IsWritable()) {
        if (auto writer =
                AudioStream::Make(view, word, c.TreeEnd(), AudioStream::kWriter, nullptr)) {
            // Write reads frames x frame bytes: room for four frames of the format the block's
            // words name (a frame is at most the ring, which the record's length bounds) and
            // for the sixteen 4-byte frames below.
            uint32_t length = 0, type = 0;
            c.Walker().Leaf(word, length, type);
            const AudioStream::Format named{view.Load(word + 4), view.Load(word + 5),
                                            view.Load(word + 6)};
            const uint64_t ring = std::min<uint64_t>(uint64_t{length} * 4, UINT32_MAX);
            std::vector<uint8_t> samples(
                std::max<uint64_t>(64, 4 * named.FrameBytes(static_cast<uint32_t>(ring))));
            samples[0] = 1, samples[1] = 2, samples[2] = 3;
            writer->Write(samples.data(), 4);  // the block's words, if they make a format
            writer->SetFormat(view.Load(word + 4), view.Load(word + 5), view.Load(word + 6),
                              view.Load(word + 7));
            writer->SetFormat(44100, 16, 2, 8);
            writer->Write(samples.data(), 16);
        }
    }
}

inline void ExerciseList(TestChannel& c, const BlockView& view, uint64_t word, uint32_t depth,
                         Summary& s);

inline void Walk(TestChannel& c, const BlockView& view, uint64_t container, uint32_t depth,
                 Summary& s) {
    if (depth > kMaxDepth) return;
    RecordWalker walker = c.Walker();
    uint64_t previousLeaf = RecordWalker::kNone;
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
        } else if (tag == hostlink::kTypeImage) {
            ExerciseFrame(c, view, pos, s);
        } else if (tag == hostlink::kTypeAudio) {
            ExerciseStream(c, view, pos, s);
        }
        if (tag != hostlink::kTerminator) {
            if (previousLeaf != RecordWalker::kNone) ExerciseRingPair(c, view, previousLeaf, pos);
            previousLeaf = pos;
        }
    });
}

inline void ExerciseList(TestChannel& c, const BlockView& view, uint64_t word, uint32_t depth,
                         Summary& s) {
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
        if (auto writer =
                RecordList::Make(view, word, c.TreeEnd(), RecordList::kCreator, nullptr)) {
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

// ---- the same through the handle functions, over a named block of a real kind

inline void HandleValues(int handle, uint32_t* r) {
    int32_t i;
    uint32_t u;
    double d;
    uint8_t bytes[64];
    uint32_t count = sizeof bytes;
    CommsGetInt(handle, r, &i);
    CommsGetU32(handle, r, &u);
    CommsGetDouble(handle, r, &d);
    CommsGetBytes(handle, r, bytes, &count);
    CommsRecordData(handle, r);
    CommsSetInt(handle, r, 1);  // the opening side: refused
}

inline void HandleRing(uint32_t* ring) {
    if (!ring) return;
    for (int k = 0; k < 3; ++k) {
        uint32_t a, b, c, length = 16;
        uint8_t buffer[16];
        void* place = buffer;
        CommsReadMessage(ring, &a, &b, &c, &length, &place, false);
        CommsPeekMessage(ring, &a, &b, &c, &length, nullptr, false);
        CommsMessage m = CommsReadMessageResult(ring, true);
        std::free(m.body);
    }
    CommsWriteMessage(ring, 1, 2, 3, 0, nullptr);  // the opening side: refused
    CommsCloseRing(ring);
}

inline void HandleWalk(int handle, const BlockView& tree, uint64_t container, uint32_t depth,
                       Summary& s);

inline void HandleList(int handle, const BlockView& tree, uint32_t* list, uint32_t depth,
                       Summary& s) {
    if (!list) return;
    ++s.lists;
    uint32_t count = 0;
    CommsRecordListCount(list, &count);
    for (uint32_t i = 0; i < kMaxItems && i <= count; ++i) {
        uint32_t* item = CommsRecordListItem(list, i);
        if (!item) continue;
        HandleValues(handle, item);
        uint64_t at = 0;
        if (tree.OffsetOf(item, at) && RecordWalker(tree, tree.Words()).IsContainer(at))
            HandleWalk(handle, tree, at, depth + 1, s);
    }
    CommsNewListItem(list, nullptr, 7, hostlink::kTypeInt, nullptr, 0);  // the opening side: null
    CommsCloseRecordList(list);
}

inline void HandleFrame(uint32_t* frame, Summary& s) {
    if (!frame) return;
    ++s.frames;
    for (int k = 0; k < 2; ++k) {
        const uint8_t* pixels = nullptr;
        uint32_t w = 0, h = 0, bpp = 0;
        CommsReadImageFrame(frame, &pixels, &w, &h, &bpp);
        if (pixels) TouchPixels(pixels, uint64_t{w} * h * bpp);
    }
    uint8_t* place = nullptr;
    uint32_t capacity = 0;
    if (CommsImageFrameBuffer(frame, &place, &capacity) == 0) TouchPixels(place, capacity);
    CommsCloseImageFrame(frame);
}

inline void HandleStream(uint32_t* stream, Summary& s) {
    if (!stream) return;
    ++s.streams;
    uint32_t rate = 0, bits = 0, channels = 0, latency = 0, out = 0;
    CommsAudioAvailable(stream, &out);
    const bool ok = CommsGetAudioFormat(stream, &rate, &bits, &channels, &latency) == 0;
    CommsStartAudioRead(stream, &out, 0);
    std::vector<uint8_t> buffer(ok ? uint64_t{5} * channels * (bits / 8) : 1);
    CommsReadAudio(stream, ok ? 5 : 0, buffer.data(), &out);
    const uint8_t samples[16] = {};
    CommsWriteAudio(stream, samples, 1);  // the opening side: refused
    CommsSetAudioFormat(stream, 48000, 16, 2, 4);
    CommsCloseAudioStream(stream);
}

// tree: the checked tree and control area, as CommsFindRoot and CommsTreeLength give them.
inline void HandleWalk(int handle, const BlockView& tree, uint64_t container, uint32_t depth,
                       Summary& s) {
    if (depth > kMaxDepth) return;
    uint32_t* parent = tree.WordPtr(container);
    uint32_t* previousLeaf = nullptr;
    RecordWalker(tree, tree.Words())
        .ForEachChild(container, [&](uint64_t pos, uint32_t id, uint32_t len) {
            if (++s.records > kMaxRecords) return;
            uint32_t* r = tree.WordPtr(pos);
            const uint32_t instance = tree.Load(pos + 2);
            const uint32_t inner = tree.Load(pos + 3);
            CommsFindRecord(handle, id);
            CommsFindChild(handle, parent, id);
            CommsFindContainer(handle, id, instance);
            CommsFindContainerIn(handle, parent, id, instance);
            CommsFindNested(handle, parent, id, instance, inner);
            CommsFindRecordIn(handle, id, instance, inner);
            HandleValues(handle, r);
            const uint32_t tag = tree.Load(pos + len - 1);
            if (tag == hostlink::kTerminator) {
                HandleWalk(handle, tree, pos, depth + 1, s);
                return;
            }
            if (tag == hostlink::kTypeRing) {
                uint32_t* ring = CommsOpenRing(handle, r);
                s.rings += ring != nullptr;
                HandleRing(ring);
            }
            if (tag == hostlink::kTypeList)
                HandleList(handle, tree, CommsOpenRecordList(handle, r), depth, s);
            if (tag == hostlink::kTypeImage) HandleFrame(CommsOpenImageFrame(handle, r), s);
            if (tag == hostlink::kTypeAudio) HandleStream(CommsOpenAudioStream(handle, r), s);
            if (previousLeaf) HandleRing(CommsOpenRingPair(handle, previousLeaf, r));
            previousLeaf = r;
        });
}

// Puts the bytes into the named block of a kind, as its creator would (this process holds the
// creator's lock), opens it through the handle functions and runs them all over it. Leaves no
// channel behind. The caller chooses the name prefix (TURNVANE_SHM_PREFIX).
inline Summary ExerciseThroughHandles(const void* bytes, size_t size, int kind) {
    Summary s;
    const ChannelKindInfo* info = ChannelKindTable::Find(kind);
    if (!info) return s;
    // An opener refuses objects shorter than a root header.
    const size_t blockBytes = std::max<size_t>((size + 3) / 4 * 4, 12);
    PosixSharedBlock block;
    if (!block.Create(info->blockName, blockBytes)) return s;
    std::memcpy(block.Base(), bytes, size);
    if (const int handle = CommsOpenChannel(kind)) {
        s.opened = true;
        uint32_t* root = CommsFindRoot(handle);
        const uint64_t words = CommsTreeLength(handle);
        CommsChannelStatusFull(handle);
        CommsPollAllChannels();
        if (root)
            HandleWalk(handle, BlockView(root, (words + hostlink::kControlWords) * 4, false), 0, 0,
                       s);
        CommsReleaseOpenedChannel(handle);
    }
    CommsDestroyAll();
    block.Close();
    return s;
}

// ---- the engine's layout calls with sizes the host chose

// Each 9 bytes of the input are one call: a selector, then instance, width and height as
// 16-bit numbers (the host names preview sizes in its block). Then the layout is finished and
// every preview frame written in place up to its capacity. Nothing may reach past the block.
inline uint32_t ExerciseEngineLayout(const uint8_t* data, size_t size) {
    // A block of the engine's kind, smaller than the real one so that a run stays quick: the
    // fit rules are the same for any size.
    std::vector<uint32_t> memory(kLayoutBlockWords, 0);
    COrvantaInterprocessComms c;
    if (!c.CreateOnView(BlockView(memory.data(), memory.size() * 4),
                        ChannelKindTable::DefaultKey(c.Kind())))
        return 0;
    auto u16 = [&](size_t at) { return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8; };
    uint32_t added = 0;
    for (size_t at = 0; at + 9 <= size && added < kMaxRecords; at += 9) {
        const uint32_t instance = u16(at + 1), w = u16(at + 3), h = u16(at + 5);
        bool ok = false;
        switch (data[at] % 3) {
            case 0:
                ok = c.AddPreview(instance, w | uint32_t{data[at + 7]} << 16,
                                  h | uint32_t{data[at + 8]} << 16);
                break;
            case 1:
                ok = c.AddOutputUnit(instance);
                break;
            default:
                ok = c.AddMovieUnit(instance);
                break;
        }
        added += ok;
    }
    if (!c.FinishLayout()) return added;
    RecordWalker walker = c.Walker();
    walker.ForEachChild(0, [&](uint64_t pos, uint32_t id, uint32_t) {
        if (id != COrvantaInterprocessComms::kPreviewContainer) return;
        auto frame = ImageFrame::Make(
            c, c.FindRecordAfter(c.View().WordPtr(pos), COrvantaInterprocessComms::kPreviewFrame));
        if (!frame) return;
        uint8_t* place = nullptr;
        const uint32_t capacity = frame->Buffer(&place);
        if (capacity) std::memset(place, 0x5A, capacity);
        frame->SetSize(capacity / 16, 4, 4);
    });
    return added;
}

}  // namespace block_exercise
