/*
 * Uploads four floats from the source pointer to its uniform location.
 */
#include "platform/ShaderFloat4Var.h"

#include <GL/glew.h>

void ShaderFloat4Var::Apply() {
    if (glUniform4fvARB && source_) glUniform4fvARB(location_, 1, source_);
}
