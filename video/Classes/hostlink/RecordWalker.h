#pragma once
// Searches of the record tree in a block, over a view bounded by the end of the tree. Every
// word the walk reads was written by another process, so each step is checked: a container
// must hold its 4 words and its terminator inside its parent and the tree; a child must fit
// inside the container being walked; a matched leaf needs at least 3 words. A record that
// fails a check ends the walk (the answer is "not found"), never a read outside the tree.
// Threads: any; the walker keeps no state beyond its bounds.
#include <cstdint>

#include "hostlink/BlockView.h"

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

    uint64_t TreeEnd() const { return end_; }
    const BlockView& View() const { return view_; }

private:
    template <class Match>
    uint64_t Walk(uint64_t container, Match match) const;

    BlockView view_;
    uint64_t end_;
};
