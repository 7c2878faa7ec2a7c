/*
 * Defines the process-wide texture capability flags and fills them from GLCaps queries once a
 * context is current. MaxTextureSize doubles as the done-once marker, while the YUV setters and
 * NextPowerOfTwo read or change what InitGLTextureCaps stored.
 */
#include "platform/GLTextureCaps.h"

#include "platform/GLCaps.h"

#include <GL/glew.h>

#include <cstdio>

std::atomic<bool> RectangleTexturesSupported{false};
std::atomic<bool> YUVTexturesAccepted{false};
std::atomic<bool> NativeYCbCrSupported{false};
std::atomic<bool> PackedFramesForRGBTextures{false};
std::atomic<bool> PixelBufferObjectsSupported{false};
std::atomic<int> MaxTextureSize{-1};

namespace {
bool YUVAcceptable() {
    return GLCaps::HasAppleYCbCr422() || (GLCaps::GLSLUsable() && GLCaps::CanUseFramebuffers());
}
}  // namespace

void InitGLTextureCaps() {
    if (!GLCaps::HasCurrentContext()) return;
    if (glewInit() != GLEW_OK) std::printf("Error initalizing GLEW\n");
    // MaxTextureSize stays -1 when the driver gives no positive size, so the next call reads every
    // flag again.
    if (MaxTextureSize.load() >= 0) return;
    RectangleTexturesSupported = GLCaps::HasTextureRectangle();
    YUVTexturesAccepted = YUVAcceptable();
    NativeYCbCrSupported = GLCaps::HasAppleYCbCr422();
    PixelBufferObjectsSupported = GLCaps::HasPixelBufferObject();
    const int size = GLCaps::QueryMaxTextureSize();
    // A driver that answers nothing usable leaves the limit unknown rather than 0.
    MaxTextureSize = size > 0 ? size : -1;
}

bool PackedFramesWanted() {
    return YUVTexturesAccepted.load() || PackedFramesForRGBTextures.load();
}

void SetYUVAcceptDisabled() { YUVTexturesAccepted = false; }
void UpdateYUVAcceptFlag() { YUVTexturesAccepted = YUVAcceptable(); }
void SetNativeYCbCrDisabled() { NativeYCbCrSupported = false; }
void SetNativeYCbCr() { NativeYCbCrSupported = GLCaps::HasAppleYCbCr422(); }

int NextPowerOfTwo(int n) {
    int p = 1;
    if (n > 1) {
        if (n >= kMaxPowerOfTwo)
            p = kMaxPowerOfTwo;
        else
            while (p < n) p <<= 1;
    }
    // Example: n = 600 doubles p to 1024; a MaxTextureSize of 512 caps it at 512, while -1 leaves
    // 1024.
    const int limit = MaxTextureSize.load(std::memory_order_relaxed);
    return limit > 0 && limit < p ? limit : p;
}
