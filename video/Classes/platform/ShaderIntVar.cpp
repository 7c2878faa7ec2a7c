/*
 * Uploads the one 32-bit integer the source points at to its uniform.
 */
#include "platform/ShaderIntVar.h"

#include <GL/glew.h>

void ShaderIntVar::Apply() {
    if (glUniform1ivARB && source_) glUniform1ivARB(location_, 1, source_);
}
