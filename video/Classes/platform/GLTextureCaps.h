#pragma once
// Process-wide texture capability flags, set once by InitGLTextureCaps on the render thread
// with the context current; the YUV setters may change two of them later.
// Threads: written by the render thread, read by decode and streaming threads without a lock,
// each flag one atomic value (a change applies to frames delivered afterwards). Tests set them
// directly to take the paths this driver does not.

#include <atomic>

// EXT_texture_rectangle: frames are uploaded at their own size as rectangle textures;
// otherwise they are padded to powers of two.
extern std::atomic<bool> RectangleTexturesSupported;
// Textures take packed 4:2:2 frames (the shader or Apple's textures convert them).
extern std::atomic<bool> YUVTexturesAccepted;
// Decoders deliver packed 4:2:2 frames also where textures take only R G B: the texture uploader
// converts them to B G R A as it fills the texture, and the cache holds half the bytes (a
// scratch's swing fits at 1080p). Set by the engine and movie-probe before any deck opens; off
// by default, for the tests that read B G R A frames.
extern std::atomic<bool> PackedFramesForRGBTextures;
// What decoders deliver YUV pictures as: packed 4:2:2 when either flag above says so.
bool PackedFramesWanted();
// Packed Cb Y0 Cr Y1 frames go up as GL_YCBCR_422_APPLE textures instead of half-width RGBA.
extern std::atomic<bool> NativeYCbCrSupported;
// Pixel-buffer objects: frames stream into a buffer object and the texture reads from there;
// otherwise the texture reads the frame's own memory.
extern std::atomic<bool> PixelBufferObjectsSupported;
// GL_MAX_TEXTURE_SIZE; -1 until read.
extern std::atomic<int> MaxTextureSize;

// glewInit (failure printed, then carried on), then the flags, once: later calls only re-run
// glewInit. Without a current context it does nothing, so a later call still sets the flags.
void InitGLTextureCaps();
void SetYUVAcceptDisabled();
// APPLE_ycbcr_422, or GLSL with usable framebuffers (the shader converts).
void UpdateYUVAcceptFlag();
void SetNativeYCbCrDisabled();
void SetNativeYCbCr();

// 1 for n <= 1, else the smallest power of two >= n, then no more than MaxTextureSize. Before
// the caps are read the texture limit is unknown: the answer is then only kept from
// overflowing (at most kMaxPowerOfTwo).
int NextPowerOfTwo(int n);
inline constexpr int kMaxPowerOfTwo = 1 << 30;
