/*
 * Reads a render target's square buffer back and maps picture coordinates onto it, undoing the
 * quarter turn. PaintPicture sets up that same turned view, so a test draws and checks in one
 * coordinate system. ColourNear compares a read colour with an expected one.
 */
#include "support/PicturePixels.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/RenderTargetFBO.h"

namespace tvtest {

PicturePixels::PicturePixels(std::vector<uint8_t> rgba, int edge)
    : rgba_(std::move(rgba)), edge_(edge) {
    // A negative edge, or a buffer too short for edge*edge pixels, makes the picture empty, so At
    // never indexes past the data.
    if (edge_ < 0 || rgba_.size() < static_cast<size_t>(edge_) * edge_ * 4) edge_ = 0;
}

PicturePixels PicturePixels::Read(RenderTargetFBO& target) {
    const int edge = target.Size();
    // Edge 0 or a failed read gives an empty picture rather than an error.
    if (edge <= 0) return PicturePixels({}, 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(edge) * edge * 4);
    if (!target.ReadPixels(rgba.data(), rgba.size())) return PicturePixels({}, 0);
    return PicturePixels(std::move(rgba), edge);
}

void PicturePixels::BufferPixel(float x, float y, int edge, int* column, int* row) {
    // Picture (x, y) lies at texture (s, t) = (y, 1 - x); buffer rows count t upwards.
    const float s = y;
    // For edge 64, point (0.25, 0.75) gives s 0.75 and t 0.75, so column 48 and row 48. A y of 1.0
    // gives column 64, which is clamped to 63.
    const float t = 1.0f - x;
    *column = std::clamp(static_cast<int>(std::floor(s * edge)), 0, edge - 1);
    *row = std::clamp(static_cast<int>(std::floor(t * edge)), 0, edge - 1);
}

RGBA PicturePixels::At(float x, float y) const {
    if (edge_ <= 0) return RGBA{0, 0, 0, 0};
    int column = 0, row = 0;
    BufferPixel(x, y, edge_, &column, &row);
    // Row-major from the bottom row, four bytes per pixel.
    const size_t i = (static_cast<size_t>(row) * edge_ + column) * 4;
    return RGBA{rgba_[i], rgba_[i + 1], rgba_[i + 2], rgba_[i + 3]};
}

void PaintPicture(RenderTargetFBO& target, const std::function<void()>& draw) {
    if (!target.Begin()) {
        ADD_FAILURE() << "render target does not begin";
        return;
    }
    // Turning by -90 degrees about z before the 0-1 orthographic view makes draw's coordinates
    // land on the turned texture positions.
    glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Texturing and blending are switched off, so each fill writes its colour unchanged.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    draw();
    // White is restored, so later drawing is not tinted by draw's last colour.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    target.End();
}

void FillPictureRect(float x0, float y0, float x1, float y1, float r, float g, float b) {
    glColor4f(r, g, b, 1.0f);
    // Four vertices in strip order cover the rectangle with two triangles.
    glBegin(GL_TRIANGLE_STRIP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x0, y1);
    glVertex2f(x1, y1);
    glEnd();
}

void PaintSolid(RenderTargetFBO& target, float r, float g, float b) {
    PaintPicture(target, [&] { FillPictureRect(0.0f, 0.0f, 1.0f, 1.0f, r, g, b); });
}

::testing::AssertionResult ColourNear(const RGBA& got, int r, int g, int b, int tolerance) {
    // With tolerance 2, a read of (130, 64, 0) matches (128, 64, 0), but (131, 64, 0) does not.
    if (std::abs(got[0] - r) <= tolerance && std::abs(got[1] - g) <= tolerance &&
        std::abs(got[2] - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
           << ") is not within " << tolerance << " of (" << r << ", " << g << ", " << b << ")";
}

}  // namespace tvtest
