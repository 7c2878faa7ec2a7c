#pragma once
// The process-wide context that ties the application object, the output window, the root of
// the unit tree and the overlay together, and the plain callbacks the output window calls.
//
// Threads: Instance, SetApplication, SetWindow, Setup, ConnectWindow, RunLoop and Shutdown on
// the main thread; the render callbacks (thread start and end, frame, reshape) on the render
// thread; close, window-changed, key and mouse callbacks on the main thread. Root and overlay
// are written on the main thread before the render thread exists and cleared by the render
// thread at its end, after the main loop stopped calling back: atomics, no lock. The window
// is stored before the render thread starts drawing and owned by the context.

#include <atomic>

class Application;
class OutputUnit;
class OverlayLayer;
class Windowing;

class EngineContext {
public:
    // Characters that toggle full screen ("f", "F").
    static constexpr int kKeyFullscreenLower = 102;
    static constexpr int kKeyFullscreenUpper = 70;

    static EngineContext* Instance();
    // The context when it exists; never makes it.
    static EngineContext* Existing();

    void SetApplication(Application* application) { application_ = application; }
    Application* GetApplication() const { return application_; }
    void SetWindow(Windowing* window) { window_.store(window); }
    Windowing* GetWindow() const { return window_.load(); }
    OutputUnit* GetRoot() const { return root_.load(); }
    OverlayLayer* GetOverlay() const { return overlay_.load(); }
    // Tests hand a root in directly.
    void SetRoot(OutputUnit* root) { root_.store(root); }

    // Builds the unit graph and the overlay.
    void Setup();
    // Hands the window to the root, installs the callbacks, announces the geometry.
    void ConnectWindow();
    // The main loop, when an application object is stored; 0 when it ended.
    int RunLoop();
    // Deletes the window object, the unit graph and the context (exit handler; twice is fine).
    static void Shutdown();

    // The output window's callbacks.
    static void OnRenderThreadStart();
    static void OnRenderThreadEnd();
    static void OnRenderFrame(double seconds);
    static void OnWindowReshape(int width, int height, int x, int y);
    static void OnWindowClose();
    static void OnWindowChanged();
    static void OnKeyChar(int character, int zero, bool alt, bool ctrl, bool shift);
    static void OnMouseDown(int button, int x, int y);
    static void OnMouseDoubleClick(int button, int x, int y);

private:
    EngineContext() = default;
    ~EngineContext();

    Application* application_ = nullptr;
    std::atomic<Windowing*> window_{nullptr};
    std::atomic<OutputUnit*> root_{nullptr};
    std::atomic<OverlayLayer*> overlay_{nullptr};
};
