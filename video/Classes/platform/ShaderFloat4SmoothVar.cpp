/*
 * Sends a four-float uniform whose components each ease toward the source through their own
 * Smoother, with one Update per Apply.
 */
#include "platform/ShaderFloat4SmoothVar.h"

#include <GL/glew.h>

ShaderFloat4SmoothVar::ShaderFloat4SmoothVar(int location, const float* source, double rate,
                                             double damping)
    : ShaderVar(location), source_(source) {
    for (Smoother& s : smoothers_) s = Smoother(rate, damping);
}

void ShaderFloat4SmoothVar::Apply() {
    float u[kComponents];
    for (int i = kComponents - 1; i >= 0; --i) {
        // With a null source the targets stay as they were, and Update still runs for each
        // component.
        if (source_) smoothers_[i].SetTarget(source_[i]);
        u[i] = static_cast<float>(smoothers_[i].Update());
    }
    if (glUniform4fARB) glUniform4fARB(location_, u[0], u[1], u[2], u[3]);
}
