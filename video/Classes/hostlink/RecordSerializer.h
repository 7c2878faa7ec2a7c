#pragma once
// Writes builder nodes into a block as records: the root of a layout and record-list items.
// Callers check the room first (NodeSize); Write refuses a node that does not fit and then
// writes nothing. When shuffling, each container's children are written in a random order
// drawn from the serialiser's own generator (never the process-wide rand).
// Threads: one writer at a time per serialiser (the creating side's layout or list writer).
#include <cstdint>
#include <random>

#include "hostlink/BlockView.h"
#include "hostlink/RecordNode.h"

class RecordSerializer {
public:
    RecordSerializer();
    void SetShuffle(bool on) { shuffle_ = on; }
    bool Shuffles() const { return shuffle_; }
    void Seed(uint32_t seed) { generator_.seed(seed); }

    // Writes node at word `at`, inside [at, limit) of the view. With idLast the record's first
    // word is written after everything else with a release store, so a reader that sees the id
    // sees the whole record. Answers the words written, 0 when the node does not fit.
    uint64_t Write(const BlockView& view, uint64_t at, uint64_t limit, const RecordNode* node,
                   bool idLast);

private:
    uint64_t WriteNode(const BlockView& view, uint64_t at, const RecordNode* node, bool idLast);

    bool shuffle_ = false;
    std::minstd_rand generator_;
};
