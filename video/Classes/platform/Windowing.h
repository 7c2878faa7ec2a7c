#pragma once
// The platform-neutral output window: geometry, frame rate, the render task, the queue of posted
// window commands, the aspect rule, the monitor answers and the engine's callbacks. The platform
// form (Windowing_GLFW) supplies the native calls and the render thread's GL work.
//
// Threads:
//  - Post*, IsVisible, IsFullscreen, GetMonitorIndex, GetPositionOnMonitor, GetRefreshRate,
//    ConstrainAspect and the geometry getters: any thread (the render thread posts and reshapes).
//  - construction, the callback setters, ProcessCommands, the OnNative* input handlers,
//    StartRendering, WakeRenderThread, StopRenderThread, SetRenderThreadPriority, deletion:
//    main thread.
//  - RenderLoop and everything it calls: the render thread.
// Locks: m_commandLock guards m_queue only, never held while a command runs. Geometry, saved
// geometry, state, aspect and the flags are atomics written on the main thread (vsync wanted
// also by InitGL before the loop starts) and read anywhere. The callbacks are atomics set on the
// main thread before the main loop. m_clicks belongs to the main thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/DoubleClickDetector.h"
#include "platform/MonitorTable.h"
#include "platform/Mutex.h"
#include "platform/ThreadedTask.h"
#include "platform/WindowCommand.h"

class Windowing {
public:
    using RenderCallback = void (*)(double seconds);
    using ReshapeCallback = void (*)(int w, int h, int x, int y);
    using VoidCallback = void (*)();
    using MouseButtonCallback = void (*)(int button, int x, int y);
    using MouseMoveCallback = void (*)(int x, int y);
    using WheelCallback = void (*)(int x, int y, int delta);
    using KeyCallback = void (*)(int character, int zero, bool alt, bool ctrl, bool shift);

    static constexpr int kStateFullscreen = 1;
    static constexpr int kStateNormal = 2;
    // A size command below these minimums is raised (a narrow width jumps to 110, not 100).
    static constexpr int kMinWidth = 100;
    static constexpr int kNarrowWidth = 110;
    static constexpr int kMinHeight = 95;
    // Ratios this close to the aspect count as matching it.
    static constexpr double kAspectTolerance = 0.01;
    // Largest drawing-area side before GL has told its own limit (X11 itself allows 32767).
    static constexpr int kMaxSide = 16384;
    // Mouse buttons as the engine numbers them.
    static constexpr int kButtonLeft = 0;
    static constexpr int kButtonMiddle = 1;
    static constexpr int kButtonRight = 2;
    // One wheel notch, and how the engine scales it (times 10 more with Alt held).
    static constexpr int kWheelNotch = 120;
    static constexpr int kWheelScale = 5;
    static constexpr int kWheelAltScale = 10;
    // Priority the engine gives render threads (above normal).
    static constexpr int kRenderThreadPriority = ThreadedTask::kPriorityAboveNormal;

    Windowing(int x, int y, int w, int h, std::u16string title, int framesPerSecond,
              VoidCallback threadStart, VoidCallback threadEnd);
    virtual ~Windowing();
    Windowing(const Windowing&) = delete;
    Windowing& operator=(const Windowing&) = delete;

    // Process-wide: set by Application::StartAllWindows; until then no frame is drawn.
    static void SetGLReady(bool ready);
    static bool IsGLReady();

    void SetDisplayCallbacks(RenderCallback render, ReshapeCallback reshape, VoidCallback close,
                             VoidCallback windowChanged);
    void SetMouseCallbacks(MouseButtonCallback down, MouseButtonCallback doubleClick,
                           MouseButtonCallback up, MouseMoveCallback move, WheelCallback wheel);
    void SetKeyCallback(KeyCallback key);

    // Main thread. Returns when the thread-start callback has run on the render thread.
    virtual void StartRendering() = 0;
    void WakeRenderThread() { m_renderTask.Wake(); }
    // Ends the frame loop; returns when the render thread (and its thread-end callback) is done.
    void StopRenderThread() { m_renderTask.Stop(); }
    void SetRenderThreadPriority(int level) { m_renderTask.SetPriority(level); }

    // False when the native window could not be made; the window is then of no use.
    virtual bool HasNativeWindow() const = 0;
    virtual void* GetNativeHandle() const = 0;

    // Posting, from any thread.
    void PostVisible(bool show);
    void PostSize(int w, int h);
    void PostPosition(int x, int y);
    void PostFullscreen(bool on);
    bool PostMonitor(int index);
    void PostVSync(bool on);
    void PostAspectRatio(double ratio);
    // Main thread: runs the queue until it is empty or a position or aspect command ends the pass.
    void ProcessCommands();

    bool IsVisible() const { return m_visible.load(); }
    bool IsFullscreen() const { return m_fullscreen.load(); }
    int GetMonitorIndex() const;
    // The window's outer top-left relative to its monitor (the saved one in full screen).
    void GetPositionOnMonitor(int& x, int& y) const;
    // Refresh of the monitor nearest the window's centre; 60 when unknown, 0 or 1.
    double GetRefreshRate() const;
    bool IsOnAnyMonitor(int x, int y, int w, int h) const;

    // Fits h to the aspect ratio; false (nothing changed) when the ratio is free (0 or below),
    // in full screen, for a width or height of 0 or below, or when w / h is already within
    // the tolerance.
    bool ConstrainAspect(int& w, int& h) const;
    // ConstrainAspect on the window's own size.
    bool ApplyAspect();

    int X() const { return m_x.load(); }
    int Y() const { return m_y.load(); }
    int Width() const { return m_w.load(); }
    int Height() const { return m_h.load(); }
    int WindowState() const { return m_state.load(); }
    double AspectRatio() const { return m_aspect.load(); }
    bool IsVSyncWanted() const { return m_vsyncWanted.load(); }
    float FrameRate() const { return m_frameRate; }
    const std::u16string& Title() const { return m_title; }
    // Largest drawing-area side a size command may give.
    int MaxSide() const { return m_maxSide.load(); }

protected:
    // Native calls of the platform form (main thread). Sizes are drawing-area sizes; positions
    // are the outer top-left in screen coordinates.
    virtual const MonitorTable& Monitors() const = 0;
    virtual void NativeShow(bool show) = 0;
    virtual void NativeSetSize(int w, int h) = 0;
    virtual void NativeMove(int x, int y) = 0;
    virtual void NativeEnterFullscreen(int monitorIndex) = 0;
    virtual void NativeLeaveFullscreen(int x, int y, int w, int h) = 0;

    // Window events, reported by the platform form on the main thread.
    void OnNativeMoved(int x, int y);
    void OnNativeResized(int w, int h);
    void OnNativeClose();
    // button: 0 left, 1 middle, 2 right; client coordinates; timeMs monotonic.
    void OnNativeButton(int button, bool pressed, int x, int y, int64_t timeMs);
    void OnNativeCursor(int x, int y);
    // notches: positive away from the user; screen coordinates.
    void OnNativeWheel(double notches, int screenX, int screenY, bool alt);
    void OnNativeChar(unsigned codepoint, bool alt, bool ctrl, bool shift);

    // Callback dispatch: each does nothing when its callback is not set.
    void OnMouseDown(int button, int x, int y);
    void OnMouseDoubleClick(int button, int x, int y);
    void OnMouseUp(int button, int x, int y);
    void OnMouseMove(int x, int y);
    void OnMouseWheel(int x, int y, int delta);
    void NotifyWindowChanged();

    // The render thread's procedure; the platform form overrides it.
    virtual void RenderLoop(ThreadedTask* task) {}
    void StartRenderThread() { m_renderTask.Start(); }

    ThreadedTask m_renderTask;

    std::atomic<RenderCallback> m_onRender{nullptr};
    std::atomic<ReshapeCallback> m_onReshape{nullptr};
    std::atomic<VoidCallback> m_onClose{nullptr};
    std::atomic<VoidCallback> m_onWindowChanged{nullptr};
    std::atomic<MouseButtonCallback> m_onMouseDown{nullptr};
    std::atomic<MouseButtonCallback> m_onDoubleClick{nullptr};
    std::atomic<MouseButtonCallback> m_onMouseUp{nullptr};
    std::atomic<MouseMoveCallback> m_onMouseMove{nullptr};
    std::atomic<WheelCallback> m_onWheel{nullptr};
    std::atomic<KeyCallback> m_onKey{nullptr};
    const VoidCallback m_onThreadStart;
    const VoidCallback m_onThreadEnd;

    const float m_frameRate;  // 0: follow the monitor's refresh
    const std::u16string m_title;
    std::atomic<int> m_x, m_y, m_w, m_h;
    std::atomic<int> m_savedX, m_savedY, m_savedW, m_savedH;
    std::atomic<int> m_state{kStateNormal};
    std::atomic<double> m_aspect{-1.0};
    std::atomic<bool> m_visible{false};
    std::atomic<bool> m_vsyncWanted{false};
    std::atomic<bool> m_reshapePending{true};
    std::atomic<bool> m_fullscreen{false};
    std::atomic<int> m_maxSide{kMaxSide};

private:
    enum class Pass { GoOn, Stop };
    static unsigned RenderTaskProcedure(ThreadedTask::StartBlock* start);
    Pass Run(const WindowCommand& command);
    Pass RunVisible(bool show);
    Pass RunSize(int w, int h);
    Pass RunPosition(int x, int y);
    Pass RunFullscreen(bool on);
    Pass RunMonitor(int index);
    Pass RunAspectRatio(double ratio);
    void Append(const WindowCommand& command);

    Mutex m_commandLock;
    std::deque<WindowCommand> m_queue;
    DoubleClickDetector m_clicks;
};
