// Speed of a frame's upload into a texture, from the frame's memory and through a pixel-buffer
// object, refilling a texture of the same size as the frame cache does every frame:
//   xvfb-run -a env LIBGL_ALWAYS_SOFTWARE=1 platform_bench --benchmark_filter=Upload
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "platform/PixelUnpackBuffer.h"

namespace {

// A hidden window's context, current on the benchmark's thread, for the whole run.
bool MakeContext() {
    static bool made = [] {
        if (!glfwInit()) return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* window = glfwCreateWindow(64, 64, "upload bench", nullptr, nullptr);
        if (!window) return false;
        glfwMakeContextCurrent(window);
        InitGLTextureCaps();
        return true;
    }();
    return made;
}

// state.range(0): 0 the frame's memory, 1 a pixel-buffer object; range(1): 0 BGRA, 1 UYVY.
void BM_Upload1080p(benchmark::State& state) {
    if (!MakeContext()) {
        state.SkipWithError("no GL context (run under xvfb-run)");
        return;
    }
    const bool staged = state.range(0) == 1;
    const bool uyvy = state.range(1) == 1;
    const bool hadPbo = PixelBufferObjectsSupported.load();
    if (staged && !hadPbo) {
        state.SkipWithError("the driver has no pixel-buffer objects");
        return;
    }
    PixelBufferObjectsSupported = staged;
    PixelBufferObj frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.rowBytes = uyvy ? 1920 * 2 : 1920 * 4;
    frame.formatCode = uyvy ? PixelBufferObj::kFormatUYVY : PixelBufferObj::kFormatBGRA;
    frame.EnsureCapacity(static_cast<size_t>(frame.rowBytes) * frame.height);
    for (size_t i = 0; i < frame.dataCapacity; ++i) frame.data[i] = static_cast<uint8_t>(i * 7);
    PixelUnpackBuffer staging;
    GLTextureObj texture;
    texture.UploadFromPixelBuffer(&frame, false, &staging);
    for (auto _ : state) {
        texture.UploadFromPixelBuffer(&frame, false, &staging);
        glFinish();  // the upload's whole cost, also what a driver defers
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.rowBytes *
                            frame.height);
    texture.DeleteTexture();
    staging.Release();
    PixelBufferObjectsSupported = hadPbo;
}
BENCHMARK(BM_Upload1080p)
    ->ArgNames({"pbo", "uyvy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
