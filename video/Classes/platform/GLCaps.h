#pragma once
// GL capability tests. Every path that depends on what the driver offers reads it here, so a
// test can install a fake driver (GLCapsSource) and exercise the paths llvmpipe never takes.
//
// Threads: CanUseFramebuffers computes its answer on the render thread with the context current;
// once computed, any thread may read it (atomics). The extension queries read GLEW's flags, set
// by glewInit on the render thread. SetSource/Forget are for start-up and tests only (no thread
// may be asking at the same time).

#include <cstdint>

// The extensions the engine tests.
enum class GLExtension {
    FramebufferObject,   // EXT_framebuffer_object
    ShadingLanguage100,  // ARB_shading_language_100 (GLSL usable)
    TextureRectangle,    // EXT_texture_rectangle
    AppleYCbCr422,       // APPLE_ycbcr_422
    Multitexture,        // ARB_multitexture
    BlendColor,          // EXT_blend_color
    PixelBufferObject,   // ARB_pixel_buffer_object (core since GL 2.1)
};

// What the capability decisions read from the driver.
class GLCapsSource {
public:
    virtual ~GLCapsSource() = default;
    virtual bool HasCurrentContext() = 0;
    virtual bool HasExtension(GLExtension ext) = 0;
    // Total video memory in whole megabytes; 0 when it cannot be read. The real source asks
    // Application::GetVideoMemoryMB, or the current context when there is no application.
    virtual unsigned VideoMemoryMB() = 0;
    // GL_VENDOR; null when the driver gives none.
    virtual const char* Vendor() = 0;
    // GL_VERSION; null when unknown (so by default a driver counts as not Mesa).
    virtual const char* Version() { return nullptr; }
    // Whether Mesa was told to report another vendor (its force_gl_vendor setting): the
    // vendor string then names no real driver.
    virtual bool VendorForced() { return false; }
    // GL_MAX_TEXTURE_SIZE.
    virtual int MaxTextureSize() = 0;
};

class GLCaps {
public:
    // Framebuffer objects can be trusted: EXT_framebuffer_object, more than 45 MB of video
    // memory and the vendor rule. Computed once; asked without a current context before
    // that, it answers false and computes nothing.
    static bool CanUseFramebuffers();
    // The vendor rule: GL_VENDOR is not exactly "Intel" (no vendor string passes). It was made
    // for the Windows driver of its day; Mesa's Intel drivers report the same vendor and are
    // sound, so a GL_VERSION naming Mesa passes too, unless the vendor was forced (how the
    // tests stand in for that driver).
    static bool IsNotIntel();

    static bool HasExtension(GLExtension ext);
    static bool HasFramebufferObject() { return HasExtension(GLExtension::FramebufferObject); }
    static bool GLSLUsable() { return HasExtension(GLExtension::ShadingLanguage100); }
    static bool HasTextureRectangle() { return HasExtension(GLExtension::TextureRectangle); }
    static bool HasAppleYCbCr422() { return HasExtension(GLExtension::AppleYCbCr422); }
    static bool HasMultitexture() { return HasExtension(GLExtension::Multitexture); }
    static bool HasBlendColor() { return HasExtension(GLExtension::BlendColor); }
    static bool HasPixelBufferObject() { return HasExtension(GLExtension::PixelBufferObject); }
    static bool HasCurrentContext();
    static unsigned VideoMemoryMB();
    static int QueryMaxTextureSize();

    // The driver behind the answers; null restores the real one (GLEW flags, GL queries).
    // The source must outlive its use.
    static void SetSource(GLCapsSource* source);
    static GLCapsSource& Source();
    // Drops the cached framebuffer answer (tests).
    static void Forget();

    // Video memory of the current context's renderer: GLX_MESA_query_renderer, then
    // GL_NVX_gpu_memory_info, else 0. Needs a current context.
    static unsigned QueryContextVideoMemoryMB();

    // Framebuffer answer needs more than this much video memory.
    static constexpr unsigned kMinVideoMemoryMB = 45;
};
