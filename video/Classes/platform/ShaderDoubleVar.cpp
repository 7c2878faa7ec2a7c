/*
 * Sends the double narrowed to float, and is skipped without the entry point or a source.
 */
#include "platform/ShaderDoubleVar.h"

#include <GL/glew.h>

void ShaderDoubleVar::Apply() {
    if (glUniform1fARB && source_) glUniform1fARB(location_, static_cast<float>(*source_));
}
