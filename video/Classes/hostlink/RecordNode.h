#pragma once
// One record of a tree being built in process memory (the layout builder and list items):
// a leaf with its payload size, type, initial value and optional data bytes, or a container
// (type kContainerType) with its instance and children. Nothing here lives in the block.
// Threads: owned by one thread at a time (the layout builder's or a list writer's caller).
#include <cstdint>
#include <memory>
#include <vector>

struct RecordNode {
    uint32_t id = 0;
    uint32_t length = 0;               // leaf: payload words; container: unused (see NodeSize)
    uint32_t type = 0;                 // a type tag, or hostlink::kContainerType
    std::vector<uint8_t> data;         // list items: bytes written over the start of the payload
    RecordNode* lastOpened = nullptr;  // the child container last opened under this one
    RecordNode* parent = nullptr;
    std::vector<std::unique_ptr<RecordNode>> children;
    uint32_t value = 0;  // container: instance; leaf: initial value of payload word 0

    bool IsContainer() const;
    RecordNode* AddChild(std::unique_ptr<RecordNode> child);  // answers the child
    // The first direct child with that id, or null.
    RecordNode* FindChild(uint32_t id) const;

    static std::unique_ptr<RecordNode> Leaf(uint32_t id, uint32_t payloadWords, uint32_t type);
    static std::unique_ptr<RecordNode> Container(uint32_t id, uint32_t instance);
};

// Words the node takes in a block: a leaf its payload + 3, a container 4 plus its children's
// sizes. 64-bit so that no layout can wrap the count.
uint64_t NodeSize(const RecordNode* node);
