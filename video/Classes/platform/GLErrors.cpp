#include "platform/GLErrors.h"

#include <GL/glu.h>

#include <cstdio>

namespace {
// GL keeps at most one flag per error kind; a few more reads than kinds is plenty.
constexpr int kMaxPendingErrors = 16;
}  // namespace

void ClearGLErrors() {
    for (int i = 0; i < kMaxPendingErrors && glGetError() != GL_NO_ERROR; ++i) {
    }
}

GLenum ReportGLError() {
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        const GLubyte* text = gluErrorString(err);
        std::printf("glError: %s caught\n", text ? reinterpret_cast<const char*>(text) : "unknown");
    }
    return err;
}
