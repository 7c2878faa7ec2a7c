#pragma once
// GL test fixture: a hidden GLFW window (compatibility profile) whose context is current on the
// creating thread, GLEW initialised. GL tests run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
// Threads: create and destroy on the main thread (GLFW's rule); MakeCurrent/ReleaseCurrent move
// the context to another thread and back.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct GLFWwindow;

namespace tvtest {

class GLTestContext {
public:
    explicit GLTestContext(int width = 64, int height = 64);
    ~GLTestContext();
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    // A window exists and its context is current with GLEW initialised.
    bool Ok() const { return ok_; }
    GLFWwindow* Window() const { return window_; }
    void MakeCurrent();
    void ReleaseCurrent();

private:
    GLFWwindow* window_ = nullptr;
    bool glfwHeld_ = false;
    bool ok_ = false;
};

// Base of GL tests: makes a context in SetUp and fails the test when there is none.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<GLTestContext> gl_;
};

using RGBA = std::array<uint8_t, 4>;

// Drops pending GL errors, so a check sees only the errors of the code under test.
void DrainGLErrors();
// Pixels of the current read framebuffer, rows from the bottom, 4 bytes each (RGBA).
std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height);
RGBA PixelRGBA(int x, int y);
// The level-0 image of a texture through glGetTexImage in the given format and type; the
// texture's size comes back through width and height. Leaves the target's binding at 0.
std::vector<uint8_t> ReadTexImage(GLenum target, GLuint texture, GLenum format, GLenum type,
                                  int bytesPerTexel, int* width = nullptr, int* height = nullptr);
inline std::vector<uint8_t> ReadTextureRGBA(GLenum target, GLuint texture, int* width = nullptr,
                                            int* height = nullptr) {
    return ReadTexImage(target, texture, GL_RGBA, GL_UNSIGNED_BYTE, 4, width, height);
}
// Captures what the code under test writes on standard output.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    std::string Take() { return ::testing::internal::GetCapturedStdout(); }
};

}  // namespace tvtest
