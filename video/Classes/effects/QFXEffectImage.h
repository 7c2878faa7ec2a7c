#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/QFXEffect.h"

class GLTextureObj;

// Draws a picture (text or a picture file, handed in as pixels) over its input: blended by
// alpha, coloured, scaled, placed, optionally fitted to the picture's aspect and animated
// (scroll, beat pulse, level pulse). The overlay owns two of them as shared instances.
// Threads: render thread only; the setters take no lock (they run where Render runs), Render
// takes the GL lock then lock_.
class QFXEffectImage : public QFXEffect {
public:
    enum AnimationMode : int {
        kNone = 0,
        kScrollX = 1,
        kScrollY = 2,
        kBeatPulse = 3,
        kLevelPulse = 4
    };

    QFXEffectImage(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectImage() override;

    // Copies the picture; it goes up on the next Render. Refused (false, the previous picture
    // stays) without pixels, with 3 or 4 bytes per pixel missing, a side under 1 or above the
    // texture limit, or an extent outside (0, 1].
    bool SetImageData(const std::uint8_t* pixels, int width, int height, int bytesPerPixel,
                      double extentX, double extentY);
    // red = bits 8-15, green 16-23, blue 24-31; the low byte is ignored.
    void SetColor(std::uint32_t packed);
    // Non-finite values are ignored by these setters.
    void SetAlpha(double alpha);
    void SetScale(double scale);
    void SetPositionX(double x);
    void SetPositionY(double y);
    void SetFitToTarget(bool fit) { fitToTarget_ = fit; }
    void SetAnimationMode(int mode);

    void SetParameter(int index, double value) override;
    void SetDataSource(DeckDataStore* store) override;
    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    float GetTargetAspect() override { return targetAspect_; }
    float GetSourceAspect() override { return sourceAspect_; }
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    // The picture box FitBox gives for the current state (left, right, bottom, top).
    void FitBox(float& left, float& right, float& bottom, float& top) const;
    // The pulse factor of the current mode at the clock's time.
    float PulseFactor();

    // State for the owner and tests.
    float Red() const { return red_; }
    float Green() const { return green_; }
    float Blue() const { return blue_; }
    float Alpha() const { return alpha_; }
    float Size() const { return size_; }
    float Scale() const { return scale_; }
    double PositionX() const { return positionX_; }
    double PositionY() const { return positionY_; }
    float ImageAspect() const { return imageAspect_; }
    double Speed() const { return speed_; }
    int Mode() const { return mode_; }
    float ScrollOffset() const { return scrollOffset_; }
    bool UploadPending() const { return uploadPending_; }
    bool FitToTarget() const { return fitToTarget_; }
    const GLTextureObj* Texture() const { return texture_.get(); }

private:
    void UploadImage();
    void UpdateSize() { size_ = scale_ * baseScale_; }
    float AdvanceScroll(float a, float b);
    double ReadBpm() const;

    float red_ = 1.0f, green_ = 1.0f, blue_ = 1.0f, alpha_ = 1.0f;
    std::unique_ptr<GLTextureObj> texture_;
    std::vector<std::uint8_t> pending_;
    int pendingWidth_ = 0, pendingHeight_ = 0, pendingBytesPerPixel_ = 4;
    double extentX_ = 1.0, extentY_ = 1.0;
    bool uploadPending_ = false;
    float imageAspect_ = 1.0f;
    float scale_ = 1.0f;
    float baseScale_ = 1.0f;
    double positionX_ = 0.0, positionY_ = 0.0;
    float size_ = 1.0f;
    double speed_ = 0.0;
    int mode_ = kNone;
    float scrollOffset_ = 0.0f;
    Smoother animation_{1.0, 0.95};
    bool fitToTarget_ = false;
    const double* bpm_ = nullptr;    // in the host's block; not owned
    const float* levels_ = nullptr;  // low, mid, high; in the host's block; not owned
    float targetAspect_ = 1.0f;
};
