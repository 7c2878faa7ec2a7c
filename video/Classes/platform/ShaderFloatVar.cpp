/*
 * Uploads the one float the source points at to its uniform.
 */
#include "platform/ShaderFloatVar.h"

#include <GL/glew.h>

void ShaderFloatVar::Apply() {
    if (glUniform1fvARB && source_) glUniform1fvARB(location_, 1, source_);
}
