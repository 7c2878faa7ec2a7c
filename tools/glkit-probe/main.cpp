// glkit-probe: prints what the GL kit concludes about the current display's driver (vendor,
// video memory, every capability flag, the texture limit). Mesa's force_gl_vendor in the
// environment changes the vendor string the framebuffer test sees.

#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>

namespace {

// Both helpers turn a flag into the word the probe prints beside its label.
const char* YesNo(bool b) { return b ? "yes" : "no"; }
const char* Available(bool b) { return b ? "available" : "unavailable"; }

// glGetString gives null when no context is current or the query is refused, so "(none)" keeps a
// null pointer away from printf.
const char* GLText(GLenum what) {
    const GLubyte* s = glGetString(what);
    return s ? reinterpret_cast<const char*>(s) : "(none)";
}

}  // namespace

int main() {
    // Line buffering sends each result line at once, even when stdout is a pipe or file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!glfwInit()) {
        std::fprintf(stderr, "glkit-probe: no display (run under xvfb-run -a)\n");
        return 1;
    }
    // Only the context is needed, so the window stays hidden.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Any profile lets GLFW accept whatever context the driver offers first.
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "glkit-probe", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "glkit-probe: no GL context\n");
        glfwTerminate();
        return 1;
    }
    // The context must be current before InitGLTextureCaps and the glGetString calls below, which
    // all query the current context.
    glfwMakeContextCurrent(window);
    InitGLTextureCaps();

    std::printf("vendor: %s\n", GLText(GL_VENDOR));
    std::printf("renderer: %s\n", GLText(GL_RENDERER));
    std::printf("version: %s\n", GLText(GL_VERSION));
    std::printf("video memory: %u MB\n", GLCaps::VideoMemoryMB());
    std::printf("vendor test (not exactly \"Intel\"): %s\n", YesNo(GLCaps::IsNotIntel()));
    std::printf("framebuffers: %s\n", Available(GLCaps::CanUseFramebuffers()));
    std::printf("EXT_framebuffer_object: %s\n", YesNo(GLCaps::HasFramebufferObject()));
    std::printf("ARB_shading_language_100 (GLSL): %s\n", YesNo(GLCaps::GLSLUsable()));
    std::printf("ARB_multitexture: %s\n", YesNo(GLCaps::HasMultitexture()));
    std::printf("EXT_blend_color: %s\n", YesNo(GLCaps::HasBlendColor()));
    std::printf("EXT_texture_rectangle: %s\n", YesNo(GLCaps::HasTextureRectangle()));
    std::printf("APPLE_ycbcr_422: %s\n", YesNo(GLCaps::HasAppleYCbCr422()));
    std::printf("rectangle textures: %s\n", Available(RectangleTexturesSupported));
    std::printf("YUV textures: %s\n", YUVTexturesAccepted ? "accepted" : "refused");
    std::printf("native YCbCr: %s\n", Available(NativeYCbCrSupported));
    // MaxTextureSize is atomic, so it is read with load().
    std::printf("max texture size: %d\n", MaxTextureSize.load());

    // The context is released before its window is destroyed and GLFW shuts down.
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
