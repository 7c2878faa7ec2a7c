#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PngTexture.h"

class BaseUnit;
class GLTextureCB;
class PixelBufferCache;
class QFXEffect;
class VideoBufferManager;

// The output unit's drawing: the window's client size and pane count, the aspect the unit tree
// renders for, pictures laid out in panes, an overlay image over the whole window and two thin
// bars that show two decks' frame caches.
// Threads: render thread only. SetWindowRect and GetAspect come from the window's reshape
// callback, which the render thread runs before it draws the frame; the setters run on the
// main thread while the graph is built, before the render thread starts. No lock: nothing here
// is shared between threads at the same time. A bar's buffer manager is locked (TryLockAll,
// never waited for) while its bar is read.
class OutputViewport {
public:
    static constexpr int kBarHeight = 20;

    // Insets of a picture fitted into the viewport, in the unit square (x right, y down).
    struct Quad {
        float left = 0.0f, right = 1.0f, top = 0.0f, bottom = 1.0f;
    };

    // The corners a pane's picture is drawn with: x0, y0 the picture's bottom left, x1, y1 its
    // top right, in the preview projection's unit square.
    struct PaneQuad {
        float x0, y0, x1, y1;
    };

    // What one column of a cache bar shows.
    enum class BarMark { Wrap, Missing, InUse, Cached };
    struct BarColumn {
        std::int64_t frame;
        BarMark mark;
    };

    OutputViewport(int width, int height);
    ~OutputViewport();
    OutputViewport(const OutputViewport&) = delete;
    OutputViewport& operator=(const OutputViewport&) = delete;

    void SetSource(BaseUnit* unit) { source_ = unit; }
    void SetTopBarSource(VideoBufferManager* manager);
    void SetBottomBarSource(VideoBufferManager* manager);
    void SetShowBars(bool on) { showBars_ = on; }
    bool GetShowBars() const { return showBars_; }
    void SetScale(double scale) { scale_ = scale; }
    double GetScale() const { return scale_; }
    // The image stays the caller's; it becomes a texture at the next draw.
    void SetOverlayImage(const EmbeddedImage* image) { overlayImage_ = image; }

    // Aspect of one pane: (width / scale) / height; 1.0 while the window has no height.
    double GetAspect() const;
    // The source's SetOutputAspect with GetAspect, when a source is set.
    void ApplyAspect();
    void SetWindowRect(int width, int height, int x, int y);
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetX() const { return x_; }
    int GetY() const { return y_; }

    // A picture of aspect a in this viewport's aspect.
    Quad FitQuad(double a) const { return FitQuad(a, static_cast<float>(GetAspect())); }
    // The fitting table: a picture of aspect a in a viewport of aspect v.
    static Quad FitQuad(double a, float v);

    // Where DrawSource puts pane `pane` of `panes` for a picture of aspect `aspect`.
    PaneQuad PaneRect(int pane, int panes, bool fitted, double aspect) const;

    // The unit square of z = 0 over the whole window, x right and y down; depth test off.
    void BeginPreviewProjection(int panes);
    // The effect's output picture in pane `pane` of the current pane count; fitted keeps the
    // picture's aspect by the fitting table.
    void DrawSource(QFXEffect* effect, int pane, bool fitted);
    // The overlay image, then the cache bars when shown.
    void Draw(double t);
    void EndPreviewProjection();

    void DrawOverlayImage();
    void DrawBars();
    // Overlay state, for tests and the output unit.
    int GetOverlayTexture() const { return overlayTexture_; }
    double GetOverlayAspect() const { return overlayAspect_; }
    double GetOverlayLeft() const { return overlayLeft_; }
    double GetOverlayTop() const { return overlayTop_; }

    // The columns of a bar `columns` wide around the current frame of a movie of `count`
    // frames; `lookup` answers the mark of a frame above 0 (0 is the wrap, red).
    static std::vector<BarColumn> BarColumns(std::uint32_t current, int count, int columns,
                                             const std::function<BarMark(std::uint32_t)>& lookup);

private:
    struct BarHolder {
        VideoBufferManager* manager = nullptr;
        GLTextureCB* textureCache = nullptr;
        PixelBufferCache* pixelCache = nullptr;
        // The marks last read, drawn again while the deck's decode side holds its cache.
        std::vector<BarColumn> lastMarks;
        bool Complete() const { return manager && textureCache && pixelCache; }
    };
    static void SetBarSource(BarHolder& holder, VideoBufferManager* manager);
    static void DrawBar(BarHolder& holder, int x0, int x1, int y0, int y1, float z);

    BaseUnit* source_ = nullptr;
    std::unique_ptr<BarHolder> topBar_;
    std::unique_ptr<BarHolder> bottomBar_;
    const EmbeddedImage* overlayImage_ = nullptr;
    int overlayTexture_ = -1;
    double overlayAspect_ = 1.0;
    double overlayLeft_ = 0.0;
    double overlayTop_ = 0.0;
    bool showBars_ = false;
    int width_;
    int height_;
    int x_ = 0;
    int y_ = 0;
    double scale_ = 1.0;
    int panes_ = 1;
};
