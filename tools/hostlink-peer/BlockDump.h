#pragma once
// Prints a block's record tree and control area as text, one record a line, children indented.
// The block belongs to another process: every word read lies inside [root, root + tree length
// + 73), the length the channel checked when it was opened; a record whose length word leads
// outside its container ends that container's listing with a "bad record" line.
// Threads: the tool's one thread.
#include <cstdint>
#include <cstdio>

class BlockDump {
public:
    BlockDump(const uint32_t* root, uint32_t treeWords, FILE* out);
    void Print();
    // One leaf's type and value as text ("int 272", "double 2.5", "ring words 512 ...").
    static void PrintValue(const uint32_t* record, uint32_t length, FILE* out);

private:
    void PrintContainer(uint64_t at, int depth);
    void PrintControl();
    uint32_t Word(uint64_t word) const;
    static void PrintId(uint32_t id, FILE* out);

    const uint32_t* root_;
    uint64_t treeWords_;
    FILE* out_;
};
