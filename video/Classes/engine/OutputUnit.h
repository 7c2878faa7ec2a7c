#pragma once
// The root of the unit tree (host container 1280, instance 0): obeys the host's window requests
// (size, position, aspect, vsync, monitor, full screen, visibility, render size, layouts),
// reports the window's geometry, monitor, visibility, full-screen state and the measured frame
// rate into its reply container 768 in the engine's block with its messages, and is the target
// of the output window's callbacks. It draws the panes of the host's layout through its
// OutputViewport.
//
// Threads: construction, SetResizeCallback, SetWindow and CreateOwnBlock on the main thread
// before the render thread draws; Prepare, Update, requests, Resync, SetWindowRect and
// SetPreviewMode on the render thread; SetFullscreen, SetWindowVisible and NotifyGeometry on
// the main or the render thread; IsFullscreen anywhere.
// Locks: the reply ring and records are written under BaseUnit's reply lock. Fields both
// threads touch (window, full screen, last monitor, aspect, pane scale, preview mode) are
// atomics; window posts go through the window's own command queue. The reply record pointers
// are fixed by CreateOwnBlock before the render thread starts.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/BaseUnit.h"
#include "engine/FrameRateCounter.h"
#include "hostlink/WireIds.h"

class OutputViewport;
class Windowing;
struct EmbeddedImage;

class OutputUnit : public BaseUnit {
public:
    using ResizeCallback = void (*)(int width, int height);

    static constexpr uint32_t kContainerId = hostlink::wire::kOutputContainer;
    static constexpr uint32_t kInputRecord = hostlink::wire::kOutputInputRecord;
    // Host records of the output container.
    static constexpr uint32_t kAspectRecord = hostlink::wire::kOutputAspectRecord;
    static constexpr uint32_t kPreviewLayoutRecord = hostlink::wire::kOutputPreviewLayoutRecord;
    static constexpr uint32_t kVSyncRecord = hostlink::wire::kOutputVSyncRecord;
    static constexpr uint32_t kRenderWidthRecord = hostlink::wire::kOutputRenderWidthRecord;
    static constexpr uint32_t kRenderHeightRecord = hostlink::wire::kOutputRenderHeightRecord;
    static constexpr uint32_t kWindowXRecord = hostlink::wire::kOutputWindowXRecord;
    static constexpr uint32_t kWindowYRecord = hostlink::wire::kOutputWindowYRecord;
    static constexpr uint32_t kWindowWidthRecord = hostlink::wire::kOutputWindowWidthRecord;
    static constexpr uint32_t kWindowHeightRecord = hostlink::wire::kOutputWindowHeightRecord;
    static constexpr uint32_t kFullscreenRecord = hostlink::wire::kOutputFullscreenRecord;
    static constexpr uint32_t kMonitorRecord = hostlink::wire::kOutputMonitorRecord;
    static constexpr uint32_t kShowBarsRecord = hostlink::wire::kOutputShowBarsRecord;
    // Reply container 768 in the engine's block and its records.
    static constexpr uint32_t kReplyContainer = hostlink::wire::kOutputReplyContainer;
    static constexpr uint32_t kFrameRateReply = hostlink::wire::kOutputFrameRateReply;
    static constexpr uint32_t kWidthReply = hostlink::wire::kOutputWidthReply;
    static constexpr uint32_t kHeightReply = hostlink::wire::kOutputHeightReply;
    static constexpr uint32_t kXReply = hostlink::wire::kOutputXReply;
    static constexpr uint32_t kYReply = hostlink::wire::kOutputYReply;
    static constexpr uint32_t kMonitorReply = hostlink::wire::kOutputMonitorReply;
    static constexpr uint32_t kFullscreenReply = hostlink::wire::kOutputFullscreenReply;
    static constexpr uint32_t kVisibleReply = hostlink::wire::kOutputVisibleReply;
    // Messages on the reply ring.
    static constexpr uint32_t kMessageAspect = 1;
    static constexpr uint32_t kMessageGeometry = 2;
    static constexpr uint32_t kMessageFullscreen = 3;
    static constexpr uint32_t kMessageVisible = 4;
    static constexpr uint32_t kMessageMonitor = 5;
    // Request codes of the host ring.
    static constexpr uint32_t kRequestSize = 1;
    static constexpr uint32_t kRequestPosition = 2;
    static constexpr uint32_t kRequestAspect = 3;
    static constexpr uint32_t kRequestPreviewMode = 5;
    static constexpr uint32_t kRequestOutputSize = 6;
    static constexpr uint32_t kRequestVSync = 7;
    static constexpr uint32_t kRequestShowBars = 8;
    static constexpr uint32_t kRequestFullscreen = 9;
    static constexpr uint32_t kRequestShow = 10;
    static constexpr uint32_t kRequestMonitor = 11;
    // Render size when the host's records cannot be read.
    static constexpr int kDefaultRenderSide = 512;
    // The viewport's client size until the window reports its own.
    static constexpr int kViewportSide = 400;
    // Render size limit before GL has told its own.
    static constexpr int kFallbackMaxRenderSide = 4096;
    // Pixels of one render target at most, whatever the driver says (a 4096 x 4096 target
    // holds 64 MB); the tree holds several targets of the render size.
    static constexpr int64_t kMaxRenderPixels = int64_t{4096} * 4096;
    // Where the driver reports its video memory, one target takes at most this share of it.
    static constexpr int64_t kVideoMemoryPerTarget = 16;

    OutputUnit(int hostKind, int instance);
    ~OutputUnit() override;

    void SetResizeCallback(ResizeCallback callback);
    // The picture drawn over the whole window; the image stays the caller's.
    void SetOverlayImage(const EmbeddedImage* image);
    OutputViewport* GetViewport() const { return viewport_.get(); }
    void SetWindow(Windowing* window);
    Windowing* GetWindow() const { return window_.load(); }
    bool IsFullscreen() const { return fullscreen_.load(); }
    void SetFullscreen(bool on);
    void SetWindowVisible(bool visible);
    void SetWindowRect(int width, int height, int x, int y);
    void NotifyGeometry();
    void SetPreviewMode(int mode);

    void Prepare() override;
    void Update(double t) override;
    bool CreateOwnBlock() override;
    bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                       const void* body) override;
    void Resync() override;
    virtual void ApplyWindowSettings();

    // The requests by name.
    void ApplySize();
    void ApplyPosition();
    void ApplyAspect();
    void ApplyPreviewMode();
    void ApplyOutputSize();
    void ApplyVSync();
    void ApplyShowBars();
    void ApplyFullscreen();
    void ShowWindow();
    void ApplyMonitor();

    // Host codes: preview layout 0-4 (anything else 0) to the mode; aspect 1 16/9, 2 4/3,
    // else free (-1).
    static int PreviewModeFromHost(int value);
    static double AspectFromHost(int code);
    static double PaneScaleOf(int mode);
    // The largest render side GL allows (the texture limit once known).
    static int MaxRenderSide();
    // The render size the engine uses for the host's width and height (both above 0): each side
    // at most maxSide, and the area within kMaxRenderPixels and, when videoMemoryMB is not 0,
    // within a kVideoMemoryPerTarget-th of it, the aspect kept. True when it was bounded.
    static bool BoundRenderSize(int* width, int* height, int maxSide, unsigned videoMemoryMB);

    int GetPreviewMode() const { return previewMode_.load(); }
    double GetAspect() const { return aspect_.load(); }
    double GetPaneScale() const { return paneScale_.load(); }
    bool GetShowBars() const { return showBars_.load(); }
    BaseUnit* GetDeckA() const { return deckA_; }
    BaseUnit* GetDeckB() const { return deckB_; }
    int RenderWidth() const { return renderWidth_; }
    int RenderHeight() const { return renderHeight_; }

private:
    // The panes of the preview layout, the overlay image and the cache bars.
    void DrawPanes(double t);

    std::atomic<ResizeCallback> resize_{nullptr};
    // Render thread once the window exists (the reshape callback runs there too).
    std::unique_ptr<OutputViewport> viewport_;
    std::atomic<int> previewMode_{0};
    std::atomic<double> aspect_{-1.0};
    std::atomic<double> paneScale_{1.0};
    std::atomic<bool> showBars_{false};
    std::atomic<Windowing*> window_{nullptr};
    BaseUnit* deckA_ = nullptr;  // render thread
    BaseUnit* deckB_ = nullptr;
    uint32_t* frameRateReply_ = nullptr;
    uint32_t* widthReply_ = nullptr;
    uint32_t* heightReply_ = nullptr;
    uint32_t* xReply_ = nullptr;
    uint32_t* yReply_ = nullptr;
    uint32_t* monitorReply_ = nullptr;
    uint32_t* fullscreenReply_ = nullptr;
    uint32_t* visibleReply_ = nullptr;
    std::atomic<int> lastMonitor_{0};
    std::atomic<bool> fullscreen_{false};
    FrameRateCounter frameRate_;  // render thread
    int renderWidth_ = 0;         // render thread: the size last handed down
    int renderHeight_ = 0;
};
