#include "platform/Windowing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/FramePacer.h"

namespace {
constexpr int kCommandLockTag = 1;
std::atomic<bool> glReady{false};

int ClampSide(int side, int maxSide) { return std::clamp(side, 1, std::max(1, maxSide)); }
}  // namespace

Windowing::Windowing(int x, int y, int w, int h, std::u16string title, int framesPerSecond,
                     VoidCallback threadStart, VoidCallback threadEnd)
    : renderTask_(&Windowing::RenderTaskProcedure, this),
      onThreadStart_(threadStart),
      onThreadEnd_(threadEnd),
      // A negative rate means nothing sensible; it follows the refresh like 0.
      frameRate_(framesPerSecond > 0 ? static_cast<float>(framesPerSecond) : 0.0f),
      title_(std::move(title)),
      x_(x),
      y_(y),
      w_(ClampSide(w, kMaxSide)),
      h_(ClampSide(h, kMaxSide)),
      savedX_(x),
      savedY_(y),
      savedW_(w_.load()),
      savedH_(h_.load()),
      commandLock_(kCommandLockTag) {}

Windowing::~Windowing() = default;

void Windowing::SetGLReady(bool ready) { glReady.store(ready); }
bool Windowing::IsGLReady() { return glReady.load(); }

unsigned Windowing::RenderTaskProcedure(ThreadedTask::StartBlock* start) {
    static_cast<Windowing*>(start->argument)->RenderLoop(start->task);
    start->task->ClearWake();
    return 0;
}

void Windowing::SetDisplayCallbacks(RenderCallback render, ReshapeCallback reshape,
                                    VoidCallback close, VoidCallback windowChanged) {
    onRender_ = render;
    onReshape_ = reshape;
    onClose_ = close;
    onWindowChanged_ = windowChanged;
}

void Windowing::SetMouseCallbacks(MouseButtonCallback down, MouseButtonCallback doubleClick,
                                  MouseButtonCallback up, MouseMoveCallback move,
                                  WheelCallback wheel) {
    onMouseDown_ = down;
    onDoubleClick_ = doubleClick;
    onMouseUp_ = up;
    onMouseMove_ = move;
    onWheel_ = wheel;
}

void Windowing::SetKeyCallback(KeyCallback key) { onKey_ = key; }

// ---- posting ----

void Windowing::Append(const WindowCommand& command) {
    MutexLock lock(commandLock_);
    // The later command of a kind stands for the earlier one; it takes its place at the end,
    // so the latest of each kind still run in the order they were posted.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->type != command.type) continue;
        queue_.erase(it);
        break;
    }
    queue_.push_back(command);
}

bool Windowing::IsQueued(WindowCommandType type) const {
    MutexLock lock(commandLock_);
    for (const WindowCommand& queued : queue_)
        if (queued.type == type) return true;
    return false;
}

size_t Windowing::QueuedCommands() const {
    MutexLock lock(commandLock_);
    return queue_.size();
}

void Windowing::PostVisible(bool show) { Append(WindowCommand::Visible(show)); }

void Windowing::PostSize(int w, int h) {
    ConstrainAspect(w, h);
    Append(WindowCommand::Size(w, h));
}

void Windowing::PostPosition(int x, int y) { Append(WindowCommand::Position(x, y)); }

void Windowing::PostFullscreen(bool on) { Append(WindowCommand::Fullscreen(on)); }

bool Windowing::PostMonitor(int index) {
    if (index < 0 || index >= Monitors().Count()) return false;
    Append(WindowCommand::Monitor(index));
    return true;
}

void Windowing::PostVSync(bool on) { Append(WindowCommand::VSync(on)); }

void Windowing::PostAspectRatio(double ratio) { Append(WindowCommand::AspectRatio(ratio)); }

// ---- running ----

void Windowing::ProcessCommands() {
    // Bounded: other threads may post while the pass runs, and the position and aspect
    // handlers post themselves.
    for (int ran = 0; ran < kMaxCommandsPerPass; ++ran) {
        WindowCommand command;
        {
            MutexLock lock(commandLock_);
            if (queue_.empty()) return;
            command = queue_.front();
            queue_.pop_front();
        }
        if (command.type == WindowCommandType::Fullscreen) fullscreen_ = command.on;
        Run(command);
    }
}

void Windowing::Run(const WindowCommand& command) {
    switch (command.type) {
        case WindowCommandType::Visible:
            return RunVisible(command.on);
        case WindowCommandType::Size:
            return RunSize(command.a, command.b);
        case WindowCommandType::Position:
            return RunPosition(command.a, command.b);
        case WindowCommandType::Fullscreen:
            return RunFullscreen(command.on);
        case WindowCommandType::Monitor:
            return RunMonitor(command.a);
        case WindowCommandType::VSync:
            // The render thread applies it at its next frame.
            vsyncWanted_ = command.on;
            return;
        case WindowCommandType::AspectRatio:
            return RunAspectRatio(command.ratio);
    }
}

void Windowing::RunVisible(bool show) {
    if (show == visible_.load()) return;
    visible_ = show;
    if (state_.load() != kStateFullscreen || !HasNativeWindow()) {
        NativeShow(show);
        return;
    }
    // A window that covers a monitor cannot be hidden as it stands (GLFW ignores the hide, and
    // the window would stay on screen while the host hears it is hidden). It gives the monitor
    // up for its windowed geometry, then hides; it stays full screen to the engine and takes
    // the monitor again when shown.
    if (show) {
        NativeShow(true);
        NativeEnterFullscreen(fullscreenMonitor_.load());
    } else {
        NativeLeaveFullscreen(savedX_.load(), savedY_.load(), savedW_.load(), savedH_.load());
        NativeShow(false);
    }
}

void Windowing::RunSize(int w, int h) {
    if (!HasNativeWindow()) return;
    if (w < kMinWidth) w = kNarrowWidth;
    if (h < kMinHeight) h = kMinHeight;
    ConstrainAspect(w, h);
    w = ClampSide(w, maxSide_.load());
    h = ClampSide(h, maxSide_.load());
    if (state_.load() == kStateFullscreen) {
        // Resizing a full-screen window would change the monitor's mode: the size waits for
        // the return from full screen instead.
        savedW_ = w;
        savedH_ = h;
        return;
    }
    w_ = w;
    h_ = h;
    NativeSetSize(w, h);
}

void Windowing::RunPosition(int x, int y) {
    if (!HasNativeWindow()) return;
    if (state_.load() == kStateFullscreen) {
        // Moving a full-screen window would do nothing: the position waits for the return,
        // as a size does. Off every monitor it returns home instead.
        const bool onScreen =
            IsOnAnyMonitor(x, y, savedW_.load(), savedH_.load()) || Monitors().Count() == 0;
        savedX_ = onScreen ? x : 0;
        savedY_ = onScreen ? y : 0;
        // The host hears the position the window will come back to.
        reshapePending_ = true;
        return;
    }
    x_ = x;
    y_ = y;
    // Off every monitor: back to (0, 0) by a command of its own. (0, 0) itself, or an empty
    // table, moves as asked, or the fallback would post itself for ever.
    if (IsOnAnyMonitor(x, y, w_.load(), h_.load()) || (x == 0 && y == 0) ||
        Monitors().Count() == 0) {
        NativeMove(x, y);
    } else {
        Append(WindowCommand::Position(0, 0));
    }
}

void Windowing::RunFullscreen(bool on) {
    if (!HasNativeWindow()) return;
    if (on) {
        // Already full screen: the saved geometry stays the one from before.
        if (state_.load() == kStateFullscreen) return;
        savedX_ = x_.load();
        savedY_ = y_.load();
        savedW_ = w_.load();
        savedH_ = h_.load();
        const int monitor = GetMonitorIndex();
        fullscreenMonitor_ = monitor;
        state_ = kStateFullscreen;
        // A hidden window stays hidden; it takes the monitor when shown.
        if (visible_.load()) NativeEnterFullscreen(monitor);
    } else {
        if (state_.load() != kStateFullscreen) return;
        state_ = kStateNormal;
        NativeLeaveFullscreen(savedX_.load(), savedY_.load(), savedW_.load(), savedH_.load());
    }
}

void Windowing::RunMonitor(int index) {
    if (!HasNativeWindow()) return;
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0) return;
    const int i = (index >= 0 && index < monitors.Count()) ? index : monitors.PrimaryIndex();
    // The window moves by the monitor's origin from where it stands (the host posts positions
    // relative to the monitor first).
    const MonitorRect& r = monitors.At(i).rect;
    x_ = x_.load() + r.left;
    y_ = y_.load() + r.top;
    NativeMove(x_.load(), y_.load());
}

void Windowing::RunAspectRatio(double ratio) {
    aspect_ = ratio;
    if (state_.load() == kStateFullscreen) {
        // The window covers the monitor: its size is the monitor's, not the one to return to.
        // The size it comes back with takes the new aspect instead.
        int w = savedW_.load(), h = savedH_.load();
        if (FitToAspect(ratio, w, h)) savedH_ = ClampSide(h, maxSide_.load());
    } else if (!IsQueued(WindowCommandType::Size)) {
        // A size queued behind (the host's, from the same frame) is fitted when it runs.
        PostSize(w_.load(), h_.load());
    }
    NotifyWindowChanged();
}

// ---- aspect ----

bool Windowing::ConstrainAspect(int& w, int& h) const {
    if (state_.load() == kStateFullscreen) return false;
    return FitToAspect(aspect_.load(), w, h);
}

bool Windowing::FitToAspect(double aspect, int& w, int& h) {
    if (!(aspect > 0.0) || !std::isfinite(aspect)) return false;
    if (w <= 0 || h <= 0) return false;
    const double ratio = static_cast<double>(w) / h;
    if (aspect - kAspectTolerance < ratio && ratio < aspect + kAspectTolerance) return false;
    h = static_cast<int>(std::min(std::trunc(w / aspect), static_cast<double>(INT_MAX)));
    return true;
}

bool Windowing::ApplyAspect() {
    int w = w_.load(), h = h_.load();
    if (!ConstrainAspect(w, h)) return false;
    h_ = h;
    return true;
}

// ---- monitors ----

bool Windowing::IsOnAnyMonitor(int x, int y, int w, int h) const {
    return Monitors().IntersectsAny(x, y, w, h);
}

int Windowing::GetMonitorIndex() const {
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0) return monitors.PrimaryIndex();
    return monitors.IndexNearest(x_.load() + w_.load() / 2, y_.load() + h_.load() / 2);
}

void Windowing::GetPositionOnMonitor(int& x, int& y) const {
    const bool full = state_.load() == kStateFullscreen;
    x = full ? savedX_.load() : x_.load();
    y = full ? savedY_.load() : y_.load();
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0) return;  // no monitor known: screen coordinates
    const MonitorRect& r = monitors.At(GetMonitorIndex()).rect;
    x -= r.left;
    y -= r.top;
}

double Windowing::GetRefreshRate() const {
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0) return FramePacer::kDefaultRefreshHz;
    return FramePacer::EffectiveRefresh(monitors.At(GetMonitorIndex()).refreshHz);
}

// ---- window events ----

void Windowing::OnNativeMoved(int x, int y) {
    x_ = x;
    y_ = y;
    reshapePending_ = true;
    NotifyWindowChanged();
}

void Windowing::OnNativeResized(int w, int h) {
    w_ = w;
    h_ = h;
    if (ApplyAspect()) PostSize(w_.load(), h_.load());
    reshapePending_ = true;
    NotifyWindowChanged();
}

void Windowing::OnNativeClose() {
    // The window is never destroyed here: the engine only hides it.
    if (VoidCallback close = onClose_.load()) close();
}

void Windowing::OnNativeButton(int button, bool pressed, int x, int y, int64_t timeMs) {
    if (button < kButtonLeft || button > kButtonRight) return;
    if (!pressed) {
        OnMouseUp(button, x, y);
        return;
    }
    if (clicks_.OnPress(button, x, y, timeMs) == DoubleClickDetector::Press::Single) {
        OnMouseDown(button, x, y);
    } else if (button == kButtonLeft) {
        OnMouseDoubleClick(button, x, y);
        NotifyWindowChanged();
    }
    // The second press of a middle or right double click reaches no callback, as before.
}

void Windowing::OnNativeCursor(int x, int y) { OnMouseMove(x, y); }

void Windowing::OnNativeWheel(double notches, int screenX, int screenY, bool alt) {
    if (!std::isfinite(notches)) return;
    // The platform's wheel word is a signed 16-bit count of 1/120 notches.
    const int wheel = static_cast<int>(
        std::clamp(std::lround(notches * kWheelNotch), long{INT16_MIN}, long{INT16_MAX}));
    int delta = wheel * kWheelScale;
    if (alt) delta *= kWheelAltScale;
    OnMouseWheel(screenX, screenY, -delta);
}

void Windowing::OnNativeChar(unsigned codepoint, bool alt, bool ctrl, bool shift) {
    if (KeyCallback key = onKey_.load()) key(static_cast<int>(codepoint), 0, alt, ctrl, shift);
}

void Windowing::OnMouseDown(int button, int x, int y) {
    if (MouseButtonCallback f = onMouseDown_.load()) f(button, x, y);
}

void Windowing::OnMouseDoubleClick(int button, int x, int y) {
    if (MouseButtonCallback f = onDoubleClick_.load()) f(button, x, y);
}

void Windowing::OnMouseUp(int button, int x, int y) {
    if (MouseButtonCallback f = onMouseUp_.load()) f(button, x, y);
}

void Windowing::OnMouseMove(int x, int y) {
    if (MouseMoveCallback f = onMouseMove_.load()) f(x, y);
}

void Windowing::OnMouseWheel(int x, int y, int delta) {
    if (WheelCallback f = onWheel_.load()) f(x, y, delta);
}

void Windowing::NotifyWindowChanged() {
    if (VoidCallback f = onWindowChanged_.load()) f();
}
