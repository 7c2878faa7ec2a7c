/*
 * Runs the root of the unit tree and its output window. Host requests read window size, position,
 * aspect, monitor, vsync, fullscreen, preview layout and render size from the host's records and
 * post them to the window when one is set; otherwise only the unit's own state changes. Each frame
 * Update watches the host for the whole tree, updates the chain, reports the frame rate, draws one
 * to three panes of the mix and the two decks, and publishes the preview. Window changes come back
 * through SetWindowRect and the Set methods as reply records and messages; the window pointer,
 * callback and settings are held in atomics.
 */
#include "engine/OutputUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/MovieUnit.h"
#include "engine/OutputViewport.h"
#include "engine/UnitFactory.h"
#include "hostlink/Comms.h"
#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"
#include "platform/Windowing.h"

namespace {
// Host aspect codes 1 and 2 give 16:9 and 4:3; any other code gives kFreeAspect.
constexpr double kWide = 16.0 / 9.0;
constexpr double kNarrow = 4.0 / 3.0;
constexpr double kFreeAspect = -1.0;
}  // namespace

// The viewport starts square at kViewportSide and takes this unit as its source before the host
// binding runs.
OutputUnit::OutputUnit(int hostKind, int instance)
    : BaseUnit(hostKind, instance),
      viewport_(std::make_unique<OutputViewport>(kViewportSide, kViewportSide)) {
    containerId_ = static_cast<int>(kContainerId);
    inputRecordId_ = static_cast<int>(kInputRecord);
    viewport_->SetSource(this);
    viewport_->ApplyAspect();
    AttachToHost();
}

OutputUnit::~OutputUnit() = default;

void OutputUnit::SetOverlayImage(const EmbeddedImage* image) { viewport_->SetOverlayImage(image); }

void OutputUnit::SetResizeCallback(ResizeCallback callback) { resize_.store(callback); }

void OutputUnit::SetWindow(Windowing* window) {
    window_.store(window);
    ApplyWindowSettings();
}

// ---- requests ----

int OutputUnit::PreviewModeFromHost(int value) {
    // Host layout code to pane mode: 3 shows both decks (1), 4 both decks with the mix between
    // them (2), 1 deck A alone (3), 2 deck B alone (4), anything else the mix alone (0).
    switch (value) {
        case 3:
            return 1;
        case 4:
            return 2;
        case 1:
            return 3;
        case 2:
            return 4;
        default:
            return 0;
    }
}

double OutputUnit::AspectFromHost(int code) {
    if (code == 1) return kWide;
    if (code == 2) return kNarrow;
    return kFreeAspect;
}

// Modes 1 and 2 widen the window by their pane counts, 2 and 3; every other mode has one pane.
double OutputUnit::PaneScaleOf(int mode) {
    if (mode == 1) return 2.0;
    if (mode == 2) return 3.0;
    return 1.0;
}

int OutputUnit::MaxRenderSide() {
    // A texture size of 0 or less falls back to kFallbackMaxRenderSide.
    const int texture = MaxTextureSize.load();
    return texture > 0 ? texture : kFallbackMaxRenderSide;
}

bool OutputUnit::BoundRenderSize(int* width, int* height, int maxSide, unsigned videoMemoryMB) {
    const int w0 = *width, h0 = *height;
    // Each side is first clamped to 1 .. maxSide, with maxSide itself raised to at least 1.
    int64_t w = std::clamp(w0, 1, std::max(maxSide, 1));
    int64_t h = std::clamp(h0, 1, std::max(maxSide, 1));
    int64_t pixels = kMaxRenderPixels;
    // Reported video memory caps the pixels at its bytes divided by 4 and by
    // kVideoMemoryPerTarget, never above kMaxRenderPixels and never below 1.
    if (videoMemoryMB != 0)
        pixels =
            std::min<int64_t>(pixels, int64_t{videoMemoryMB} * 1048576 / 4 / kVideoMemoryPerTarget);
    pixels = std::max<int64_t>(pixels, 1);
    // Too many pixels scale both sides by the same root, keeping the shape: under a cap of
    // 2,000,000, 4000 x 2000 scales by 0.5 to 2000 x 1000. The loop then trims the longer side by
    // one until the floored product fits.
    if (w * h > pixels) {
        const double scale = std::sqrt(double(pixels) / (double(w) * double(h)));
        w = std::max<int64_t>(1, static_cast<int64_t>(std::floor(w * scale)));
        h = std::max<int64_t>(1, static_cast<int64_t>(std::floor(h * scale)));
        while (w * h > pixels) (w >= h ? w : h) -= 1;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    // True when either side differs from what was asked, clamping included.
    return *width != w0 || *height != h0;
}

bool OutputUnit::HandleRequest(uint32_t a, uint32_t, uint32_t, uint32_t, const void*) {
    // Only the request code is used; an unknown code returns false.
    switch (a) {
        case kRequestSize:
            ApplySize();
            return true;
        case kRequestPosition:
            ApplyPosition();
            return true;
        case kRequestAspect:
            ApplyAspect();
            return true;
        case kRequestPreviewMode:
            ApplyPreviewMode();
            return true;
        case kRequestOutputSize:
            ApplyOutputSize();
            return true;
        case kRequestVSync:
            ApplyVSync();
            return true;
        case kRequestShowBars:
            ApplyShowBars();
            return true;
        case kRequestFullscreen:
            ApplyFullscreen();
            return true;
        case kRequestShow:
            ShowWindow();
            return true;
        case kRequestMonitor:
            ApplyMonitor();
            return true;
        default:
            return false;
    }
}

void OutputUnit::ApplySize() {
    int width = ReadHostInt(kWindowWidthRecord, 0);
    int height = ReadHostInt(kWindowHeightRecord, 0);
    // Sizes are posted only when a window is set, each side kept within 0 .. the window's MaxSide.
    if (Windowing* window = window_.load()) {
        // The window raises sizes below its minimum; the limit of the drawing area is GL's.
        width = std::clamp(width, 0, window->MaxSide());
        height = std::clamp(height, 0, window->MaxSide());
        window->PostSize(width, height);
    }
}

void OutputUnit::ApplyPosition() {
    const int x = ReadHostInt(kWindowXRecord, 0);
    const int y = ReadHostInt(kWindowYRecord, 0);
    if (Windowing* window = window_.load()) window->PostPosition(x, y);
}

void OutputUnit::ApplyAspect() {
    const double aspect = AspectFromHost(ReadHostInt(kAspectRecord, 0));
    // The aspect is stored even without a window; the window's ratio is it times the pane scale,
    // so 16:9 in mode 1 becomes 32:9.
    aspect_.store(aspect);
    if (Windowing* window = window_.load()) window->PostAspectRatio(aspect * paneScale_.load());
    NotifyGeometry();
}

void OutputUnit::ApplyPreviewMode() {
    SetPreviewMode(PreviewModeFromHost(ReadHostInt(kPreviewLayoutRecord, 0)));
}

void OutputUnit::ApplyOutputSize() {
    int width = ReadHostInt(kRenderWidthRecord, kDefaultRenderSide);
    int height = ReadHostInt(kRenderHeightRecord, kDefaultRenderSide);
    // A zero or negative side from the host leaves the render size as it was.
    if (width <= 0 || height <= 0) return;
    const int askedWidth = width, askedHeight = height;
    // Every render target of the tree takes this size: what the driver cannot hold (or a
    // software renderer would fill the memory with) is brought down, the picture's shape kept.
    if (BoundRenderSize(&width, &height, MaxRenderSide(), GLCaps::VideoMemoryMB()))
        std::printf("Render size %d x %d is more than the driver can hold; using %d x %d\n",
                    askedWidth, askedHeight, width, height);
    renderWidth_ = width;
    renderHeight_ = height;
    // A set resize callback takes the bounded size in place of SetOutputSize.
    if (ResizeCallback resize = resize_.load())
        resize(width, height);
    else
        SetOutputSize(width, height);
}

void OutputUnit::ApplyVSync() {
    const bool on = ReadHostInt(kVSyncRecord, 0) != 0;
    if (Windowing* window = window_.load()) window->PostVSync(on);
}

void OutputUnit::ApplyShowBars() {
    showBars_.store(ReadHostInt(kShowBarsRecord, 0) != 0);
    viewport_->SetShowBars(showBars_.load());
}

void OutputUnit::ApplyFullscreen() { SetFullscreen(ReadHostInt(kFullscreenRecord, 0) != 0); }

void OutputUnit::ShowWindow() {
    Windowing* window = window_.load();
    if (!window) return;
    // Showing the window and posting its visible reply happen within one hold of the lock.
    MutexLock lock(ReplyLock());
    window->PostVisible(true);
    WriteReplyInt(visibleReply_, 1);
    PostReply(kMessageVisible);
}

void OutputUnit::ApplyMonitor() {
    const int index = ReadHostInt(kMonitorRecord, 0);
    if (Windowing* window = window_.load()) window->PostMonitor(index);
}

// Posts size, aspect, position, monitor and then fullscreen, which also makes a set window
// visible.
void OutputUnit::ApplyWindowSettings() {
    ApplySize();
    ApplyAspect();
    ApplyPosition();
    if (Windowing* window = window_.load()) window->PostMonitor(ReadHostInt(kMonitorRecord, 0));
    SetFullscreen(ReadHostInt(kFullscreenRecord, 0) != 0);
}

// Preview mode comes first, so the window settings that follow post a ratio that already includes
// the pane scale.
void OutputUnit::Resync() {
    ApplyPreviewMode();
    ApplyOutputSize();
    ApplyShowBars();
    ApplyVSync();
    ApplyWindowSettings();
}

// ---- window state ----

void OutputUnit::SetPreviewMode(int mode) {
    previewMode_.store(mode);
    // The window's ratio uses the stored host aspect, so a layout change keeps the host's aspect
    // choice.
    const double scale = PaneScaleOf(mode);
    paneScale_.store(scale);
    if (Windowing* window = window_.load()) window->PostAspectRatio(aspect_.load() * scale);
    // The tree renders for the aspect of one pane.
    viewport_->SetScale(scale);
    viewport_->ApplyAspect();
}

void OutputUnit::SetFullscreen(bool on) {
    // The whole change under the reply lock, so the host reads the records and messages of
    // one thread's change together.
    MutexLock lock(ReplyLock());
    // With a window it is shown before fullscreen is posted; without one only the fullscreen state
    // and its reply change.
    if (Windowing* window = window_.load()) {
        window->PostVisible(true);
        WriteReplyInt(visibleReply_, 1);
        PostReply(kMessageVisible);
        window->PostFullscreen(on);
    }
    fullscreen_.store(on);
    WriteReplyInt(fullscreenReply_, on ? 1 : 0);
    PostReply(kMessageFullscreen);
}

void OutputUnit::SetWindowVisible(bool visible) {
    Windowing* window = window_.load();
    if (!window) return;
    MutexLock lock(ReplyLock());
    window->PostVisible(visible);
    WriteReplyInt(visibleReply_, visible ? 1 : 0);
    PostReply(kMessageVisible);
}

void OutputUnit::SetWindowRect(int width, int height, int x, int y) {
    {
        // The four rect replies are written together within one hold.
        MutexLock lock(ReplyLock());
        WriteReplyInt(widthReply_, width);
        WriteReplyInt(heightReply_, height);
        WriteReplyInt(xReply_, x);
        WriteReplyInt(yReply_, y);
    }
    const double before = viewport_->GetAspect();
    viewport_->SetWindowRect(width, height, x, y);
    // The aspect message goes out only when the new rect changed the viewport's aspect.
    if (viewport_->GetAspect() != before) PostReply(kMessageAspect);
    Windowing* window = window_.load();
    const int monitor = window ? window->GetMonitorIndex() : 0;
    // exchange stores the new monitor and returns the old one, so the monitor reply is sent only
    // on a change; with no window the monitor counts as 0.
    if (lastMonitor_.exchange(monitor) != monitor) {
        MutexLock lock(ReplyLock());
        WriteReplyInt(monitorReply_, monitor);
        PostReply(kMessageMonitor);
    }
}

void OutputUnit::NotifyGeometry() {
    // In fullscreen no aspect or geometry message is posted.
    if (fullscreen_.load()) return;
    MutexLock lock(ReplyLock());
    PostReply(kMessageAspect);
    PostReply(kMessageGeometry);
}

// ---- the tree ----

bool OutputUnit::CreateOwnBlock() {
    // The base's result is returned even when the reply container did not open, leaving the reply
    // pointers null.
    const bool held = BaseUnit::CreateOwnBlock();
    uint32_t* reply = OpenReplyContainer(kReplyContainer);
    if (!reply) return held;
    auto find = [&](uint32_t id) { return CommsFindChild(ownChannel_, reply, id); };
    frameRateReply_ = find(kFrameRateReply);
    widthReply_ = find(kWidthReply);
    heightReply_ = find(kHeightReply);
    xReply_ = find(kXReply);
    yReply_ = find(kYReply);
    monitorReply_ = find(kMonitorReply);
    fullscreenReply_ = find(kFullscreenReply);
    visibleReply_ = find(kVisibleReply);
    return held;
}

void OutputUnit::Prepare() {
    BaseUnit::Prepare();
    BaseUnit* source = GetSourceUnit();
    UnitFactory& factory = UnitFactory::Current();
    // The decks are the fader's two inputs found from this unit's source; either may be null.
    deckA_ = factory.GetFaderInput(source, UnitFactory::kSideA);
    deckB_ = factory.GetFaderInput(source, UnitFactory::kSideB);
    // The cache bars show the frame caches of the decks at the bottom of each side.
    if (deckA_)
        if (auto* movie = dynamic_cast<MovieUnit*>(deckA_->GetSourceUnit()))
            viewport_->SetTopBarSource(movie->GetBufferManager());
    // Only a side whose source is a movie deck gets a cache bar.
    if (deckB_)
        if (auto* movie = dynamic_cast<MovieUnit*>(deckB_->GetSourceUnit()))
            viewport_->SetBottomBarSource(movie->GetBufferManager());
}

void OutputUnit::Update(double t) {
    // The root watches the host for the whole tree, before anyone reads its block this frame.
    WatchHost(t);
    BaseUnit::Update(t);
    double rate = 0.0;
    // The frame rate reply is written only when the counter reports, about once a second.
    if (frameRate_.Count(t, rate)) WriteReplyDouble(frameRateReply_, rate);
    DrawPanes(t);
    PublishPreview(t);
}

void OutputUnit::DrawPanes(double t) {
    struct Pane {
        QFXEffect* effect;
        bool fitted;
    };
    QFXEffect* mix = input_ ? input_->GetOutputEffect() : nullptr;
    QFXEffect* deckA = deckA_ ? deckA_->GetOutputEffect() : nullptr;
    QFXEffect* deckB = deckB_ ? deckB_->GetOutputEffect() : nullptr;
    // Deck panes keep their picture's aspect; the mix fills its pane.
    Pane panes[3] = {};
    // Mode 1 shows two panes, mode 2 three, and every other mode one.
    int count = 1;
    switch (previewMode_.load()) {
        case 1:
            panes[0] = {deckA, true};
            panes[1] = {deckB, true};
            count = 2;
            break;
        case 2:
            panes[0] = {deckA, true};
            panes[1] = {mix, false};
            panes[2] = {deckB, true};
            count = 3;
            break;
        case 3:
            panes[0] = {deckA, true};
            break;
        case 4:
            panes[0] = {deckB, true};
            break;
        default:
            panes[0] = {mix, false};
            break;
    }
    viewport_->BeginPreviewProjection(count);
    // Each pane is drawn with its index and whether it keeps its picture's aspect; an absent deck
    // or mix is passed as a null effect.
    for (int i = 0; i < count; ++i) viewport_->DrawSource(panes[i].effect, i, panes[i].fitted);
    viewport_->Draw(t);
    viewport_->EndPreviewProjection();
}
