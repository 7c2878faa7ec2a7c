#pragma once
// Read-back of render targets in picture coordinates. Render targets hold pictures turned a
// quarter turn (a point (x, y) of the picture, x right and y up, both 0-1, lies at texture
// coordinates (y, 1 - x)), so tests ask for colours where the viewer would see them.
// Threads: the thread whose GL context is current (Read, PaintPicture); the rest is pure.

#include <functional>
#include <vector>

#include "support/GLTestContext.h"

class RenderTargetFBO;

namespace tvtest {

class PicturePixels {
public:
    // rgba: edge x edge pixels as glReadPixels gives them (rows from the bottom, RGBA bytes).
    PicturePixels(std::vector<uint8_t> rgba, int edge);
    // The target's pixels (empty, edge 0, when the target will not read back).
    static PicturePixels Read(RenderTargetFBO& target);

    int Edge() const { return edge_; }
    bool Empty() const { return edge_ <= 0; }
    // Colour at picture point (x, y); points outside clamp to the border.
    RGBA At(float x, float y) const;
    // The column and row of the buffer that holds picture point (x, y).
    static void BufferPixel(float x, float y, int edge, int* column, int* row);

private:
    std::vector<uint8_t> rgba_;
    int edge_;
};

// Draws into the target with the view of an effect pass (the quarter turn), so `draw` paints
// in picture coordinates; the target is cleared to black first.
void PaintPicture(RenderTargetFBO& target, const std::function<void()>& draw);
// An untextured rectangle in picture coordinates (inside PaintPicture).
void FillPictureRect(float x0, float y0, float x1, float y1, float r, float g, float b);
// The target painted with one colour.
void PaintSolid(RenderTargetFBO& target, float r, float g, float b);

// Each channel within tolerance (alpha ignored); a message for the failure.
::testing::AssertionResult ColourNear(const RGBA& got, int r, int g, int b, int tolerance = 2);

}  // namespace tvtest
