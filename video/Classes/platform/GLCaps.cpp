/*
 * Answers GL capability questions through a replaceable source, which by default reads GLEW's
 * flags and makes direct GL queries. CanUseFramebuffers caches its one decision in two atomics.
 * The usable flag is stored before the computed flag, which is stored with release, so a reader
 * that sees computed with acquire also sees the matching answer. IsNotIntel reads the vendor, the
 * version and the forced flag from the same source, and QueryContextVideoMemoryMB serves as the
 * video memory answer when there is no application.
 */
#include "platform/GLCaps.h"

#include "platform/Application.h"
#include "platform/GLErrors.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The real driver: GLEW's flags (set by glewInit) and direct GL queries.
class GLEWCapsSource final : public GLCapsSource {
public:
    bool HasCurrentContext() override { return glXGetCurrentContext() != nullptr; }

    bool HasExtension(GLExtension ext) override {
        switch (ext) {
            case GLExtension::FramebufferObject:
                return GLEW_EXT_framebuffer_object;
            case GLExtension::ShadingLanguage100:
                return GLEW_ARB_shading_language_100;
            case GLExtension::TextureRectangle:
                return GLEW_EXT_texture_rectangle;
            case GLExtension::AppleYCbCr422:
                return GLEW_APPLE_ycbcr_422;
            case GLExtension::Multitexture:
                return GLEW_ARB_multitexture;
            case GLExtension::BlendColor:
                return GLEW_EXT_blend_color;
            case GLExtension::PixelBufferObject:
                // Pixel buffers need the extension or GL 2.1, and also every buffer function
                // pointer GLEW loaded to be non-null.
                return (GLEW_ARB_pixel_buffer_object || GLEW_VERSION_2_1) && glBindBuffer &&
                       glBufferData && glMapBuffer && glUnmapBuffer && glGenBuffers &&
                       glDeleteBuffers;
        }
        // Reached only for a value outside the enum's listed members.
        return false;
    }

    // The application's answer; a process without one (tests, probes) asks the context.
    unsigned VideoMemoryMB() override {
        // Whenever an application instance exists its answer is used, even when it is 0.
        if (Application::Instance()) return Application::GetVideoMemoryMB();
        return GLCaps::QueryContextVideoMemoryMB();
    }

    const char* Vendor() override { return reinterpret_cast<const char*>(glGetString(GL_VENDOR)); }

    const char* Version() override {
        return reinterpret_cast<const char*>(glGetString(GL_VERSION));
    }

    // Mesa reads its driver settings from the environment as well as from its files; the tests
    // set this one in the environment.
    bool VendorForced() override {
        const char* forced = std::getenv("force_gl_vendor");
        // An empty value counts as not forced.
        return forced && forced[0];
    }

    int MaxTextureSize() override {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        return size;
    }
};

GLEWCapsSource g_realSource;
std::atomic<GLCapsSource*> g_source{&g_realSource};

// The cached framebuffer answer: computed, then usable.
std::atomic<bool> g_computed{false};
std::atomic<bool> g_usable{false};

}  // namespace

void GLCaps::SetSource(GLCapsSource* source) { g_source.store(source ? source : &g_realSource); }

GLCapsSource& GLCaps::Source() { return *g_source.load(); }

void GLCaps::Forget() {
    g_usable.store(false);
    g_computed.store(false);
}

bool GLCaps::CanUseFramebuffers() {
    // Fast path once the answer is computed: this acquire pairs with the release store below.
    if (g_computed.load(std::memory_order_acquire)) return g_usable.load(std::memory_order_relaxed);
    GLCapsSource& src = Source();
    // Without a context GLEW's flags and GL_VENDOR mean nothing: answer no, but keep asking.
    if (!src.HasCurrentContext()) return false;
    // Short-circuit order: without the extension, neither video memory nor the vendor is asked.
    // Memory must be strictly above 45 MB, so exactly 45 fails.
    const bool usable = src.HasExtension(GLExtension::FramebufferObject) &&
                        src.VideoMemoryMB() > kMinVideoMemoryMB && IsNotIntel();
    g_usable.store(usable, std::memory_order_relaxed);
    g_computed.store(true, std::memory_order_release);
    return usable;
}

bool GLCaps::IsNotIntel() {
    GLCapsSource& src = Source();
    const char* vendor = src.Vendor();
    // Only a vendor of exactly "Intel" goes on to the Mesa check; a null vendor or any longer name
    // passes at once.
    if (!vendor || std::strcmp(vendor, "Intel") != 0) return true;
    const char* version = src.Version();
    // An exact "Intel" vendor passes only with a version containing "Mesa" and no forced vendor.
    return version && std::strstr(version, "Mesa") && !src.VendorForced();
}

bool GLCaps::HasExtension(GLExtension ext) { return Source().HasExtension(ext); }
bool GLCaps::HasCurrentContext() { return Source().HasCurrentContext(); }
unsigned GLCaps::VideoMemoryMB() { return Source().VideoMemoryMB(); }
int GLCaps::QueryMaxTextureSize() { return Source().MaxTextureSize(); }

unsigned GLCaps::QueryContextVideoMemoryMB() {
    if (!glXGetCurrentContext()) return 0;
    using QueryFn = PFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC;
    // The entry point is looked up once per process and cached in a static; if it is null, the
    // Mesa query is skipped.
    static const QueryFn query = reinterpret_cast<QueryFn>(glXGetProcAddressARB(
        reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
    if (query) {
        unsigned int mb = 0;
        // A successful query that reports 0 falls through to the NVX path.
        if (query(GLX_RENDERER_VIDEO_MEMORY_MESA, &mb) && mb > 0) return mb;
    }
    if (GLEW_NVX_gpu_memory_info) {
        // Earlier errors are cleared so that glGetError below reports only this query.
        ClearGLErrors();
        GLint kb = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, &kb);
        // NVX reports kilobytes, and the shift by 10 truncates: 2097152 KB gives 2048 MB, while
        // 1023 KB gives 0.
        if (glGetError() == GL_NO_ERROR && kb > 0) return static_cast<unsigned>(kb) >> 10;
    }
    return 0;
}
