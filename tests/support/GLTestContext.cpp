/*
 * Brings up GLFW, a hidden window with the lowest context request, and GLEW, then tears them down.
 * A shared counter lets several contexts exist at once, and glfwTerminate runs only when the last
 * one ends. GLTest holds one context per test. The helpers read pixels and texture images back
 * with tightly packed rows.
 */
#include "support/GLTestContext.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tvtest {

namespace {
// 100 attempts 50 ms apart give the display about five seconds to come back.
constexpr int kInitAttempts = 100;
constexpr int kInitRetryMs = 50;

void PrintGlfwError(int code, const char* text) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, text);
}
// Contexts alive: GLFW ends with the last one, so a test may hold several.
int g_liveContexts = 0;
}  // namespace

GLTestContext::GLTestContext(int width, int height) {
    glfwSetErrorCallback(PrintGlfwError);
    // An X server that has just lost its last client (the previous test process) resets and
    // refuses connections for a moment: with a display named, try again for a while.
    const char* display = std::getenv("DISPLAY");
    // Without DISPLAY, or after the last attempt, the constructor returns with ok_ false and
    // nothing held.
    for (int attempt = 1; !glfwInit(); ++attempt) {
        if (!display || !*display || attempt >= kInitAttempts) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kInitRetryMs));
    }
    // Counted only after glfwInit succeeds, so the destructor terminates GLFW only for contexts
    // that initialised it.
    glfwHeld_ = true;
    ++g_liveContexts;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    // Version 1.0 with any profile is the lowest request, so any context the driver can make
    // qualifies.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    window_ = glfwCreateWindow(width, height, "gl test", nullptr, nullptr);
    // A failed window leaves ok_ false. The destructor still releases the GLFW hold.
    if (!window_) return;
    glfwMakeContextCurrent(window_);
    const GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        std::fprintf(stderr, "glewInit: %s\n", glewGetErrorString(glew));
        return;
    }
    // Errors left by context creation or glewInit are dropped, so a test's first check starts from
    // GL_NO_ERROR.
    DrainGLErrors();
    ok_ = true;
}

GLTestContext::~GLTestContext() {
    if (window_) {
        // Unbinds first, and only when this window's context is the one current on this thread.
        if (glfwGetCurrentContext() == window_) glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window_);
    }
    // Only the last live context terminates GLFW, so the others stay usable.
    if (glfwHeld_ && --g_liveContexts == 0) glfwTerminate();
}

void GLTestContext::MakeCurrent() { glfwMakeContextCurrent(window_); }
void GLTestContext::ReleaseCurrent() { glfwMakeContextCurrent(nullptr); }

void GLTest::SetUp() {
    gl_ = std::make_unique<GLTestContext>();
    ASSERT_TRUE(gl_->Ok()) << "no GL context: run under xvfb-run -a with LIBGL_ALWAYS_SOFTWARE=1";
}

void GLTest::TearDown() { gl_.reset(); }

void DrainGLErrors() {
    // Capped at 16 reads, so a context that keeps reporting errors cannot loop forever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    // Alignment 1 and row length 0 pack rows tightly, so the buffer of width*height*4 matches
    // exactly; a 3x1 read fills 12 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

RGBA PixelRGBA(int x, int y) {
    const auto px = ReadPixelsRGBA(x, y, 1, 1);
    return {px[0], px[1], px[2], px[3]};
}

std::vector<uint8_t> ReadTexImage(GLenum target, GLuint texture, GLenum format, GLenum type,
                                  int bytesPerTexel, int* width, int* height) {
    glBindTexture(target, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
    if (width) *width = w;
    if (height) *height = h;
    // A texture with zero width or height yields an empty vector, and glGetTexImage is skipped.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytesPerTexel);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (!out.empty()) glGetTexImage(target, 0, format, type, out.data());
    glBindTexture(target, 0);
    return out;
}

}  // namespace tvtest
