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
    : m_renderTask(&Windowing::RenderTaskProcedure, this),
      m_onThreadStart(threadStart),
      m_onThreadEnd(threadEnd),
      // A negative rate means nothing sensible; it follows the refresh like 0.
      m_frameRate(framesPerSecond > 0 ? static_cast<float>(framesPerSecond) : 0.0f),
      m_title(std::move(title)),
      m_x(x), m_y(y),
      m_w(ClampSide(w, kMaxSide)), m_h(ClampSide(h, kMaxSide)),
      m_savedX(x), m_savedY(y), m_savedW(m_w.load()), m_savedH(m_h.load()),
      m_commandLock(kCommandLockTag) {}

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
    m_onRender = render;
    m_onReshape = reshape;
    m_onClose = close;
    m_onWindowChanged = windowChanged;
}

void Windowing::SetMouseCallbacks(MouseButtonCallback down, MouseButtonCallback doubleClick,
                                  MouseButtonCallback up, MouseMoveCallback move,
                                  WheelCallback wheel) {
    m_onMouseDown = down;
    m_onDoubleClick = doubleClick;
    m_onMouseUp = up;
    m_onMouseMove = move;
    m_onWheel = wheel;
}

void Windowing::SetKeyCallback(KeyCallback key) { m_onKey = key; }

// ---- posting ----

void Windowing::Append(const WindowCommand& command) {
    MutexLock lock(m_commandLock);
    m_queue.push_back(command);
}

void Windowing::PostVisible(bool show) { Append(WindowCommand::Visible(show)); }

void Windowing::PostSize(int w, int h) {
    ConstrainAspect(w, h);
    MutexLock lock(m_commandLock);
    if (!m_queue.empty() && m_queue.back().type == WindowCommandType::Size) {
        m_queue.back().a = w;
        m_queue.back().b = h;
    } else {
        m_queue.push_back(WindowCommand::Size(w, h));
    }
}

void Windowing::PostPosition(int x, int y) {
    MutexLock lock(m_commandLock);
    if (!m_queue.empty() && m_queue.back().type == WindowCommandType::Position) {
        m_queue.back().a = x;
        m_queue.back().b = y;
    } else {
        m_queue.push_back(WindowCommand::Position(x, y));
    }
}

void Windowing::PostFullscreen(bool on) { Append(WindowCommand::Fullscreen(on)); }

bool Windowing::PostMonitor(int index) {
    if (index < 0 || index >= Monitors().Count())
        return false;
    Append(WindowCommand::Monitor(index));
    return true;
}

void Windowing::PostVSync(bool on) { Append(WindowCommand::VSync(on)); }

void Windowing::PostAspectRatio(double ratio) { Append(WindowCommand::AspectRatio(ratio)); }

// ---- running ----

void Windowing::ProcessCommands() {
    for (;;) {
        WindowCommand command;
        {
            MutexLock lock(m_commandLock);
            if (m_queue.empty())
                return;
            command = m_queue.front();
            m_queue.pop_front();
        }
        if (command.type == WindowCommandType::Position && m_fullscreen.load())
            continue;
        if (command.type == WindowCommandType::Fullscreen)
            m_fullscreen = command.on;
        if (Run(command) == Pass::Stop)
            return;
    }
}

Windowing::Pass Windowing::Run(const WindowCommand& command) {
    switch (command.type) {
    case WindowCommandType::Visible: return RunVisible(command.on);
    case WindowCommandType::Size: return RunSize(command.a, command.b);
    case WindowCommandType::Position: return RunPosition(command.a, command.b);
    case WindowCommandType::Fullscreen: return RunFullscreen(command.on);
    case WindowCommandType::Monitor: return RunMonitor(command.a);
    case WindowCommandType::VSync:
        // The render thread applies it at its next frame.
        m_vsyncWanted = command.on;
        return Pass::GoOn;
    case WindowCommandType::AspectRatio: return RunAspectRatio(command.ratio);
    }
    return Pass::GoOn;
}

Windowing::Pass Windowing::RunVisible(bool show) {
    if (show != m_visible.load()) {
        m_visible = show;
        NativeShow(show);
    }
    return Pass::GoOn;
}

Windowing::Pass Windowing::RunSize(int w, int h) {
    if (!HasNativeWindow())
        return Pass::GoOn;
    if (w < kMinWidth)
        w = kNarrowWidth;
    if (h < kMinHeight)
        h = kMinHeight;
    ConstrainAspect(w, h);
    w = ClampSide(w, m_maxSide.load());
    h = ClampSide(h, m_maxSide.load());
    if (m_state.load() == kStateFullscreen) {
        // Resizing a full-screen window would change the monitor's mode: the size waits for
        // the return from full screen instead.
        m_savedW = w;
        m_savedH = h;
        return Pass::GoOn;
    }
    m_w = w;
    m_h = h;
    NativeSetSize(w, h);
    return Pass::GoOn;
}

Windowing::Pass Windowing::RunPosition(int x, int y) {
    if (!HasNativeWindow())
        return Pass::GoOn;
    m_x = x;
    m_y = y;
    // Off every monitor: back to (0, 0) on the next pass. (0, 0) itself, or an empty table,
    // moves as asked, or the fallback would post itself for ever.
    if (IsOnAnyMonitor(x, y, m_w.load(), m_h.load()) || (x == 0 && y == 0)
        || Monitors().Count() == 0) {
        NativeMove(x, y);
    } else {
        Append(WindowCommand::Position(0, 0));
    }
    return Pass::Stop;
}

Windowing::Pass Windowing::RunFullscreen(bool on) {
    if (!HasNativeWindow())
        return Pass::GoOn;
    if (on) {
        // Already full screen: the saved geometry stays the one from before.
        if (m_state.load() == kStateFullscreen)
            return Pass::GoOn;
        m_savedX = m_x.load();
        m_savedY = m_y.load();
        m_savedW = m_w.load();
        m_savedH = m_h.load();
        const int monitor = GetMonitorIndex();
        m_state = kStateFullscreen;
        NativeEnterFullscreen(monitor);
    } else {
        if (m_state.load() != kStateFullscreen)
            return Pass::GoOn;
        m_state = kStateNormal;
        NativeLeaveFullscreen(m_savedX.load(), m_savedY.load(), m_savedW.load(), m_savedH.load());
    }
    return Pass::GoOn;
}

Windowing::Pass Windowing::RunMonitor(int index) {
    if (!HasNativeWindow())
        return Pass::GoOn;
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0)
        return Pass::GoOn;
    const int i = (index >= 0 && index < monitors.Count()) ? index : monitors.PrimaryIndex();
    // The window moves by the monitor's origin from where it stands (the host posts positions
    // relative to the monitor first).
    const MonitorRect& r = monitors.At(i).rect;
    m_x = m_x.load() + r.left;
    m_y = m_y.load() + r.top;
    NativeMove(m_x.load(), m_y.load());
    return Pass::GoOn;
}

Windowing::Pass Windowing::RunAspectRatio(double ratio) {
    m_aspect = ratio;
    PostSize(m_w.load(), m_h.load());
    NotifyWindowChanged();
    return Pass::Stop;
}

// ---- aspect ----

bool Windowing::ConstrainAspect(int& w, int& h) const {
    const double aspect = m_aspect.load();
    if (!(aspect > 0.0) || !std::isfinite(aspect) || m_state.load() == kStateFullscreen)
        return false;
    if (w <= 0 || h <= 0)
        return false;
    const double ratio = static_cast<double>(w) / h;
    if (aspect - kAspectTolerance < ratio && ratio < aspect + kAspectTolerance)
        return false;
    h = static_cast<int>(std::min(std::trunc(w / aspect), static_cast<double>(INT_MAX)));
    return true;
}

bool Windowing::ApplyAspect() {
    int w = m_w.load(), h = m_h.load();
    if (!ConstrainAspect(w, h))
        return false;
    m_h = h;
    return true;
}

// ---- monitors ----

bool Windowing::IsOnAnyMonitor(int x, int y, int w, int h) const {
    return Monitors().IntersectsAny(x, y, w, h);
}

int Windowing::GetMonitorIndex() const {
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0)
        return monitors.PrimaryIndex();
    return monitors.IndexNearest(m_x.load() + m_w.load() / 2, m_y.load() + m_h.load() / 2);
}

void Windowing::GetPositionOnMonitor(int& x, int& y) const {
    const bool full = m_state.load() == kStateFullscreen;
    x = full ? m_savedX.load() : m_x.load();
    y = full ? m_savedY.load() : m_y.load();
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0)
        return;  // no monitor known: screen coordinates
    const MonitorRect& r = monitors.At(GetMonitorIndex()).rect;
    x -= r.left;
    y -= r.top;
}

double Windowing::GetRefreshRate() const {
    const MonitorTable& monitors = Monitors();
    if (monitors.Count() == 0)
        return FramePacer::kDefaultRefreshHz;
    return FramePacer::EffectiveRefresh(monitors.At(GetMonitorIndex()).refreshHz);
}

// ---- window events ----

void Windowing::OnNativeMoved(int x, int y) {
    m_x = x;
    m_y = y;
    m_reshapePending = true;
    NotifyWindowChanged();
}

void Windowing::OnNativeResized(int w, int h) {
    m_w = w;
    m_h = h;
    if (ApplyAspect())
        PostSize(m_w.load(), m_h.load());
    m_reshapePending = true;
    NotifyWindowChanged();
}

void Windowing::OnNativeClose() {
    // The window is never destroyed here: the engine only hides it.
    if (VoidCallback close = m_onClose.load())
        close();
}

void Windowing::OnNativeButton(int button, bool pressed, int x, int y, int64_t timeMs) {
    if (button < kButtonLeft || button > kButtonRight)
        return;
    if (!pressed) {
        OnMouseUp(button, x, y);
        return;
    }
    if (m_clicks.OnPress(button, x, y, timeMs) == DoubleClickDetector::Press::Single) {
        OnMouseDown(button, x, y);
    } else if (button == kButtonLeft) {
        OnMouseDoubleClick(button, x, y);
        NotifyWindowChanged();
    }
    // The second press of a middle or right double click reaches no callback, as before.
}

void Windowing::OnNativeCursor(int x, int y) { OnMouseMove(x, y); }

void Windowing::OnNativeWheel(double notches, int screenX, int screenY, bool alt) {
    if (!std::isfinite(notches))
        return;
    // The platform's wheel word is a signed 16-bit count of 1/120 notches.
    const int wheel = static_cast<int>(std::clamp(std::lround(notches * kWheelNotch),
                                                  long{INT16_MIN}, long{INT16_MAX}));
    int delta = wheel * kWheelScale;
    if (alt)
        delta *= kWheelAltScale;
    OnMouseWheel(screenX, screenY, -delta);
}

void Windowing::OnNativeChar(unsigned codepoint, bool alt, bool ctrl, bool shift) {
    if (KeyCallback key = m_onKey.load())
        key(static_cast<int>(codepoint), 0, alt, ctrl, shift);
}

void Windowing::OnMouseDown(int button, int x, int y) {
    if (MouseButtonCallback f = m_onMouseDown.load())
        f(button, x, y);
}

void Windowing::OnMouseDoubleClick(int button, int x, int y) {
    if (MouseButtonCallback f = m_onDoubleClick.load())
        f(button, x, y);
}

void Windowing::OnMouseUp(int button, int x, int y) {
    if (MouseButtonCallback f = m_onMouseUp.load())
        f(button, x, y);
}

void Windowing::OnMouseMove(int x, int y) {
    if (MouseMoveCallback f = m_onMouseMove.load())
        f(x, y);
}

void Windowing::OnMouseWheel(int x, int y, int delta) {
    if (WheelCallback f = m_onWheel.load())
        f(x, y, delta);
}

void Windowing::NotifyWindowChanged() {
    if (VoidCallback f = m_onWindowChanged.load())
        f();
}
