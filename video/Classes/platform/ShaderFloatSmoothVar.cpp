/*
 * Each Apply feeds the source to the smoother as target, then uploads the eased value.
 */
#include "platform/ShaderFloatSmoothVar.h"

#include <GL/glew.h>

void ShaderFloatSmoothVar::Apply() {
    if (source_) smoother_.SetTarget(*source_);
    const float value = static_cast<float>(smoother_.Update());
    if (glUniform1fARB) glUniform1fARB(location_, value);
}
