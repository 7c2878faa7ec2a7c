/*
 * Keeps two single-textured render targets of one edge in the first_ and second_ slots, and makes,
 * deletes and clears them together.
 */
#include "platform/RenderTargetPair.h"

#include "platform/RenderTargetFBO.h"

#include <GL/glew.h>

void RenderTargetPair::Create(int edge) {
    // Existing targets are reused, and Create on a target already made at this edge does nothing.
    for (RenderTargetFBO** slot : {&first_, &second_}) {
        if (!*slot) *slot = new RenderTargetFBO;
        (*slot)->Create(edge, false);
    }
}

void RenderTargetPair::Destroy() {
    // The same target in both slots is deleted once.
    if (second_ == first_) second_ = nullptr;
    delete first_;
    delete second_;
    first_ = nullptr;
    second_ = nullptr;
}

void RenderTargetPair::Clear() {
    for (RenderTargetFBO* target : {first_, second_}) {
        if (target && target->Begin()) {
            glClear(GL_COLOR_BUFFER_BIT);
            target->End();
        }
    }
}
