#pragma once
// GL error helpers. Render thread only (the thread whose context is current).

#include <GL/glew.h>

// Reads and drops pending GL errors (bounded: a lost context may report one forever).
void ClearGLErrors();
// Takes the pending GL error; when there is one, prints "glError: %s caught\n" with its text.
// Answers the error (GL_NO_ERROR when none).
GLenum ReportGLError();
