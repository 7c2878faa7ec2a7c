#pragma once
// Searches of the record tree in a block, over a view bounded by the end of the tree. Every
// word the walk reads was written by another process, so each step is checked: a container
// must hold its 4 words and its terminator inside its parent and the tree; a child must fit
// inside the container being walked; a matched leaf needs at least 3 words. A record that
// fails a check ends the walk (the answer is "not found"), never a read outside the tree.
// Threads: any; the walker keeps no state beyond its bounds.
#include <cstdint>

#include "hostlink/BlockView.h"
#include "hostlink/HostLinkFormat.h"

class RecordWalker {
public:
    static constexpr uint64_t kNone = UINT64_MAX;

    // treeEnd: words [0, treeEnd) hold the tree; clamped to the view.
    RecordWalker(const BlockView& view, uint64_t treeEnd);

    // The root container at word 0: its length when it is a well-formed container that fits
    // the view (length >= 4, terminator at length - 1), else 0.
    static uint32_t RootLength(const BlockView& view);

    // Whether a record starts at `record` with a length word that keeps it inside the tree:
    // at least 3 words for a leaf, 4 with a terminator for a container. Reads the length once.
    bool RecordSpan(uint64_t record, uint32_t& length) const;
    bool IsContainer(uint64_t record) const;

    // The first direct child of the container with the id, or kNone.
    uint64_t FindChild(uint64_t container, uint32_t id) const;
    // The first direct child container with the id and instance, or kNone.
    uint64_t FindContainer(uint64_t parent, uint32_t id, uint32_t instance) const;

    // A leaf's length and type tag, checked again from the block on every call (the peer may
    // change the length at any time). False when the record is not a leaf inside the tree.
    bool Leaf(uint64_t record, uint32_t& length, uint32_t& type) const;

    // Calls f(word, id, length) for each direct child of the container, in block order, as far
    // as the children are well-formed.
    template <class F>
    void ForEachChild(uint64_t container, F f) const {
        Walk(container, [&](uint64_t pos, uint32_t id, uint32_t len) {
            f(pos, id, len);
            return false;
        });
    }

    uint64_t TreeEnd() const { return end_; }
    const BlockView& View() const { return view_; }

private:
    template <class Match>
    uint64_t Walk(uint64_t container, Match match) const;

    BlockView view_;
    uint64_t end_;
};

template <class Match>
inline uint64_t RecordWalker::Walk(uint64_t container, Match match) const {
    uint32_t clen = 0;
    if (!RecordSpan(container, clen) || clen < hostlink::kContainerOverhead) return kNone;
    const uint64_t stop = container + clen - 1;  // the container's terminator
    if (view_.Load(stop) != hostlink::kTerminator) return kNone;
    uint64_t pos = container + 3;
    while (pos < stop) {
        const uint32_t id = view_.Load(pos);
        if (id == hostlink::kTerminator) break;
        if (stop - pos < hostlink::kLeafOverhead) break;
        const uint32_t len = view_.Load(pos + 1);
        if (len < hostlink::kLeafOverhead || len > stop - pos) break;
        if (match(pos, id, len)) {
            // A matched container needs its 4 words and terminator; a leaf its 3 words.
            const uint32_t last = view_.Load(pos + len - 1);
            if (last == hostlink::kTerminator && len < hostlink::kContainerOverhead) return kNone;
            return pos;
        }
        pos += len;
    }
    return kNone;
}
