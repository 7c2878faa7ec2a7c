/*
 * Sends three floats straight from the source, and is skipped without the entry point or a source.
 */
#include "platform/ShaderFloat3Var.h"

#include <GL/glew.h>

void ShaderFloat3Var::Apply() {
    if (glUniform3fvARB && source_) glUniform3fvARB(location_, 1, source_);
}
