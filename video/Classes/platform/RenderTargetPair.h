#pragma once
// Two single-textured render targets of one edge, made by Create and deleted by Destroy.
// Destroying the pair object itself deletes nothing: a newly selected transition takes the
// targets over by pointer (TexturePair::Assign) while the old holder is deleted.
// Threads: the render thread; the holding effect guards it with its own lock.

#include "platform/TexturePair.h"

class RenderTargetPair : public TexturePair {
public:
    RenderTargetPair() = default;
    RenderTargetPair(const RenderTargetPair&) = delete;
    RenderTargetPair& operator=(const RenderTargetPair&) = delete;

    // Makes a target in each empty slot, then Create(edge, single) on both.
    void Create(int edge);
    // Deletes both targets (and their GL objects) and clears the slots.
    void Destroy();
    // Clears the colour buffer of every target whose Begin succeeds.
    void Clear();
};
