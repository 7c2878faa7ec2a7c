/*
 * Holds two borrowed render-target pointers that effects pass along, copied straight or crosswise
 * from another pair.
 */
#include "platform/TexturePair.h"

#include <utility>

void TexturePair::Assign(const TexturePair* pair) {
    // Read both before writing: the pair may be this one.
    RenderTargetFBO* first = pair ? pair->first_ : nullptr;
    RenderTargetFBO* second = pair ? pair->second_ : nullptr;
    first_ = first;
    second_ = second;
}

// Both reads come before any write, so passing this pair itself swaps its pointers in place.
void TexturePair::AssignSwapped(const TexturePair* pair) {
    RenderTargetFBO* first = pair ? pair->second_ : nullptr;
    RenderTargetFBO* second = pair ? pair->first_ : nullptr;
    first_ = first;
    second_ = second;
}

void TexturePair::Swap() { std::swap(first_, second_); }
