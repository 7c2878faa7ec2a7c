#include "engine/EngineContext.h"

#include "engine/OutputUnit.h"
#include "engine/OverlayLayer.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"
#include "platform/Application.h"
#include "platform/GLTextureCaps.h"
#include "platform/PngTexture.h"
#include "platform/Windowing.h"

namespace {
std::atomic<EngineContext*> context{nullptr};

// The built-in overlay: 2 x 2 pixels, each stored as blue, green, red, 255 - alpha, all fully
// transparent, so the overlay leaves the picture as it is.
constexpr uint8_t kOverlayPixels[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
const EmbeddedImage kOverlayImage{2, 2, kOverlayPixels};

void ToggleFullscreen() {
    EngineContext* engine = EngineContext::Existing();
    OutputUnit* root = engine ? engine->GetRoot() : nullptr;
    if (root) root->SetFullscreen(!root->IsFullscreen());
}
}  // namespace

EngineContext* EngineContext::Instance() {
    EngineContext* engine = context.load();
    if (!engine) {
        engine = new EngineContext();
        context.store(engine);
    }
    return engine;
}

EngineContext* EngineContext::Existing() { return context.load(); }

EngineContext::~EngineContext() = default;

void EngineContext::Setup() {
    UnitGraph* graph = UnitGraph::Instance();
    if (!graph) return;
    // Decks cache packed frames whatever textures take (half the memory of B G R A); the
    // uploader converts them where textures take only R G B.
    PackedFramesForRGBTextures.store(true);
    UnitGraph::InitMovieSystem();
    root_.store(graph->Build());
    overlay_.store(graph->CreateOverlay());
}

void EngineContext::ConnectWindow() {
    Windowing* window = window_.load();
    OutputUnit* root = root_.load();
    if (root) {
        root->SetWindow(window);
        root->SetOverlayImage(&kOverlayImage);
    }
    if (window) {
        window->SetDisplayCallbacks(OnRenderFrame, OnWindowReshape, OnWindowClose, OnWindowChanged);
        window->SetKeyCallback(OnKeyChar);
        window->SetMouseCallbacks(OnMouseDown, OnMouseDoubleClick, nullptr, nullptr, nullptr);
    }
    if (root) root->NotifyGeometry();
}

int EngineContext::RunLoop() { return application_ ? Application::Run() : 0; }

void EngineContext::Shutdown() {
    EngineContext* engine = context.exchange(nullptr);
    if (!engine) return;
    // Stops the render thread first when the loop did not (its end tears the graph down).
    delete engine->window_.exchange(nullptr);
    UnitGraph::DestroyInstance();
    // Closes the engine's block and removes its name, so the host sees the engine gone.
    CommsDestroyAll();
    delete engine;
}

// ---- render thread ----

void EngineContext::OnRenderThreadStart() {
    InitGLTextureCaps();
    if (UnitGraph* graph = UnitGraph::Existing()) graph->PublishEffects();
    EngineContext* engine = Instance();
    // The overlay's effects join the library once it has loaded.
    if (OverlayLayer* overlay = engine->GetOverlay()) overlay->CreateEffects();
    if (OutputUnit* root = engine->GetRoot()) root->Prepare();
}

void EngineContext::OnRenderThreadEnd() {
    EngineContext* engine = Instance();
    engine->root_.store(nullptr);
    engine->overlay_.store(nullptr);
    UnitGraph::DestroyInstance();
}

void EngineContext::OnRenderFrame(double seconds) {
    EngineContext* engine = Instance();
    // A block truncated under the engine is noticed before this frame reads it.
    if (UnitGraph* graph = UnitGraph::Existing()) graph->WatchBlocks();
    // The host's overlay changes land before the tree draws this frame.
    if (OverlayLayer* overlay = engine->GetOverlay()) overlay->Update();
    if (OutputUnit* root = engine->GetRoot()) root->Update(seconds);
}

void EngineContext::OnWindowReshape(int width, int height, int x, int y) {
    if (OutputUnit* root = Instance()->GetRoot()) root->SetWindowRect(width, height, x, y);
}

// ---- main thread ----

void EngineContext::OnWindowClose() {
    if (OutputUnit* root = Instance()->GetRoot()) root->SetWindowVisible(false);
}

void EngineContext::OnWindowChanged() {
    if (OutputUnit* root = Instance()->GetRoot()) root->NotifyGeometry();
}

void EngineContext::OnKeyChar(int character, int, bool, bool, bool) {
    if (character == kKeyFullscreenLower || character == kKeyFullscreenUpper) ToggleFullscreen();
}

void EngineContext::OnMouseDown(int, int, int) {}

void EngineContext::OnMouseDoubleClick(int, int, int) { ToggleFullscreen(); }
