/*
 * Reads records written by the other process, checking every length against the bounds before
 * using it. RecordSpan is the basic check. IsContainer and Leaf build on it, and FindChild and
 * FindContainer pass match predicates to the header's Walk.
 */
#include "hostlink/RecordWalker.h"

#include <algorithm>

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

// Clamping to the view means no later check can pass for words outside the mapped block.
RecordWalker::RecordWalker(const BlockView& view, uint64_t treeEnd)
    : view_(view), end_(std::min<uint64_t>(treeEnd, view.Words())) {}

uint32_t RecordWalker::RootLength(const BlockView& view) {
    const uint32_t length = view.Load(1);
    // The root's length is taken from word 1, and the root counts only when its last word is the
    // terminator.
    if (length < kContainerOverhead || !view.HasWords(0, length)) return 0;
    if (view.Load(length - 1) != kTerminator) return 0;
    return length;
}

bool RecordWalker::RecordSpan(uint64_t record, uint32_t& length) const {
    // At least 3 words must remain before the length word at record + 1 is read.
    if (record >= end_ || end_ - record < kLeafOverhead) return false;
    const uint32_t len = view_.Load(record + 1);
    if (len < kLeafOverhead || len > end_ - record) return false;
    // A record whose last word is the terminator is taken for a container, so it must span at
    // least 4 words.
    if (view_.Load(record + len - 1) == kTerminator && len < kContainerOverhead) return false;
    length = len;
    return true;
}

bool RecordWalker::IsContainer(uint64_t record) const {
    uint32_t len = 0;
    return RecordSpan(record, len) && len >= kContainerOverhead &&
           view_.Load(record + len - 1) == kTerminator;
}

// Answers the first child with that id in block order, whether it is a leaf or a container.
uint64_t RecordWalker::FindChild(uint64_t container, uint32_t id) const {
    return Walk(container, [&](uint64_t, uint32_t rid, uint32_t) { return rid == id; });
}

uint64_t RecordWalker::FindContainer(uint64_t parent, uint32_t id, uint32_t instance) const {
    const uint64_t found = Walk(parent, [&](uint64_t pos, uint32_t rid, uint32_t len) {
        // A container's instance sits at word 2, right after its id and length.
        return rid == id && len >= kContainerOverhead && view_.Load(pos + 2) == instance &&
               view_.Load(pos + len - 1) == kTerminator;
    });
    return found;
}

bool RecordWalker::Leaf(uint64_t record, uint32_t& length, uint32_t& type) const {
    uint32_t len = 0;
    if (!RecordSpan(record, len)) return false;
    // The tag is loaded once, and that same value is both tested and returned.
    const uint32_t tag = view_.Load(record + len - 1);
    if (tag == kTerminator) return false;
    length = len;
    type = tag;
    return true;
}
