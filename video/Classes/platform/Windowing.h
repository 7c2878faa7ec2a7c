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
// Locks: commandLock_ guards queue_ only, never held while a command runs. Geometry, saved
// geometry, state, aspect and the flags are atomics written on the main thread (vsync wanted
// also by InitGL before the loop starts) and read anywhere. The callbacks are atomics set on the
// main thread before the main loop. clicks_ belongs to the main thread.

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
    void WakeRenderThread() { renderTask_.Wake(); }
    // Ends the frame loop; returns when the render thread (and its thread-end callback) is done.
    void StopRenderThread() { renderTask_.Stop(); }
    void SetRenderThreadPriority(int level) { renderTask_.SetPriority(level); }

    // False when the native window could not be made; the window is then of no use.
    virtual bool HasNativeWindow() const = 0;
    virtual void* GetNativeHandle() const = 0;

    // Posting, from any thread. Commands coalesce by kind: a command replaces a queued one of
    // its kind and joins the queue's end, so the queue holds at most one of each kind and a
    // flood of posts cannot delay the latest request.
    void PostVisible(bool show);
    void PostSize(int w, int h);
    void PostPosition(int x, int y);
    void PostFullscreen(bool on);
    bool PostMonitor(int index);
    void PostVSync(bool on);
    void PostAspectRatio(double ratio);
    // Main thread: runs the queue until it is empty, at most kMaxCommandsPerPass commands (a
    // handler may post); what is left runs on the next pass.
    void ProcessCommands();
    // Commands waiting (any thread).
    size_t QueuedCommands() const;
    static constexpr int kCommandKinds = 7;
    static constexpr int kMaxCommandsPerPass = 2 * kCommandKinds;

    bool IsVisible() const { return visible_.load(); }
    bool IsFullscreen() const { return fullscreen_.load(); }
    int GetMonitorIndex() const;
    // The window's outer top-left relative to its monitor (in full screen, the saved one the
    // window comes back to, which a position command changes).
    void GetPositionOnMonitor(int& x, int& y) const;
    // Refresh of the monitor nearest the window's centre; 60 when unknown, 0 or 1.
    double GetRefreshRate() const;
    bool IsOnAnyMonitor(int x, int y, int w, int h) const;

    // Fits h to the aspect ratio; false (nothing changed) when the ratio is free (0 or below),
    // in full screen, for a width or height of 0 or below, or when w / h is already within
    // the tolerance.
    bool ConstrainAspect(int& w, int& h) const;
    // The same rule for a given ratio, whatever the window's state.
    static bool FitToAspect(double aspect, int& w, int& h);
    // ConstrainAspect on the window's own size.
    bool ApplyAspect();

    int X() const { return x_.load(); }
    int Y() const { return y_.load(); }
    int Width() const { return w_.load(); }
    int Height() const { return h_.load(); }
    int WindowState() const { return state_.load(); }
    double AspectRatio() const { return aspect_.load(); }
    bool IsVSyncWanted() const { return vsyncWanted_.load(); }
    float FrameRate() const { return frameRate_; }
    const std::u16string& Title() const { return title_; }
    // Largest drawing-area side a size command may give.
    int MaxSide() const { return maxSide_.load(); }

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
    void StartRenderThread() { renderTask_.Start(); }

    ThreadedTask renderTask_;

    std::atomic<RenderCallback> onRender_{nullptr};
    std::atomic<ReshapeCallback> onReshape_{nullptr};
    std::atomic<VoidCallback> onClose_{nullptr};
    std::atomic<VoidCallback> onWindowChanged_{nullptr};
    std::atomic<MouseButtonCallback> onMouseDown_{nullptr};
    std::atomic<MouseButtonCallback> onDoubleClick_{nullptr};
    std::atomic<MouseButtonCallback> onMouseUp_{nullptr};
    std::atomic<MouseMoveCallback> onMouseMove_{nullptr};
    std::atomic<WheelCallback> onWheel_{nullptr};
    std::atomic<KeyCallback> onKey_{nullptr};
    const VoidCallback onThreadStart_;
    const VoidCallback onThreadEnd_;

    const float frameRate_;  // 0: follow the monitor's refresh
    const std::u16string title_;
    std::atomic<int> x_, y_, w_, h_;
    std::atomic<int> savedX_, savedY_, savedW_, savedH_;
    std::atomic<int> state_{kStateNormal};
    std::atomic<double> aspect_{-1.0};
    std::atomic<bool> visible_{false};
    std::atomic<bool> vsyncWanted_{false};
    std::atomic<bool> reshapePending_{true};
    std::atomic<bool> fullscreen_{false};
    std::atomic<int> fullscreenMonitor_{0};  // the monitor full screen took
    std::atomic<int> maxSide_{kMaxSide};

private:
    static unsigned RenderTaskProcedure(ThreadedTask::StartBlock* start);
    void Run(const WindowCommand& command);
    void RunVisible(bool show);
    void RunSize(int w, int h);
    void RunPosition(int x, int y);
    void RunFullscreen(bool on);
    void RunMonitor(int index);
    void RunAspectRatio(double ratio);
    // Queues the command in place of a queued one of its kind.
    void Append(const WindowCommand& command);
    bool IsQueued(WindowCommandType type) const;

    mutable Mutex commandLock_;
    std::deque<WindowCommand> queue_;
    DoubleClickDetector clicks_;
};
