/*
 * Builds in process memory the record tree that the serializer later writes into a block. The
 * factories make leaves and containers, and AddChild links a child to its parent. NodeSize adds up
 * the words the whole tree will take once it is written.
 */
#include "hostlink/RecordNode.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

bool RecordNode::IsContainer() const { return type == kContainerType; }

// The parent takes ownership of the child. The returned pointer stays valid as more children are
// added, because growing the vector moves the unique_ptrs and not the nodes they point to.
RecordNode* RecordNode::AddChild(std::unique_ptr<RecordNode> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

RecordNode* RecordNode::FindChild(uint32_t childId) const {
    for (const auto& c : children)
        if (c->id == childId) return c.get();
    return nullptr;
}

std::unique_ptr<RecordNode> RecordNode::Leaf(uint32_t id, uint32_t payloadWords, uint32_t type) {
    auto n = std::make_unique<RecordNode>();
    n->id = id;
    n->length = payloadWords;
    n->type = type;
    return n;
}

std::unique_ptr<RecordNode> RecordNode::Container(uint32_t id, uint32_t instance) {
    auto n = std::make_unique<RecordNode>();
    n->id = id;
    n->length = kContainerOverhead;
    n->type = kContainerType;
    n->value = instance;
    return n;
}

// A container's own length field plays no part here. Example: a container holding leaves of 1 and
// 2 payload words gives 4 + (1 + 3) + (2 + 3) = 13 words. A null node gives 0.
uint64_t NodeSize(const RecordNode* node) {
    if (!node) return 0;
    if (!node->IsContainer()) return uint64_t{node->length} + kLeafOverhead;
    uint64_t size = kContainerOverhead;
    for (const auto& c : node->children) size += NodeSize(c.get());
    return size;
}
