#pragma once
// Two render-target pointers that effects hand to each other: after an effect's Render its
// picture lies in the second. Not owned.
// Threads: the render thread; the effect that holds the pair guards it with its own lock.

class RenderTargetFBO;

class TexturePair {
public:
    TexturePair() = default;
    TexturePair(RenderTargetFBO* first, RenderTargetFBO* second) : first_(first), second_(second) {}

    RenderTargetFBO* First() const { return first_; }
    RenderTargetFBO* Second() const { return second_; }
    // Copies both pointers; a null pair clears both.
    void Assign(const TexturePair* pair);
    // first := pair's second, second := pair's first; a null pair clears both.
    void AssignSwapped(const TexturePair* pair);
    void Swap();

protected:
    RenderTargetFBO* first_ = nullptr;
    RenderTargetFBO* second_ = nullptr;
};
