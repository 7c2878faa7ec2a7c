/*
 * Draws its input frame and then a picture on top of it, blended, tinted and placed, with an
 * optional scroll or pulse. SetImageData copies the pixels into pending_. Render then runs a pass
 * whose afterPair step uploads them to the texture on the render thread and frees the copy.
 * DrawQuad builds the picture's box either from FitBox or around its first corner, then applies
 * position, pulse scale and scroll offset, in that order. One smoother, animation_, serves both
 * the scroll and the level pulse, and SetAnimationMode resets it for each mode.
 */
#include "effects/QFXEffectImage.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"
#include "platform/GLTextureObj.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"
#include "platform/TextImageSource.h"

namespace {

constexpr int kImageEffectType = EffectTypeFlags::kSlot | EffectTypeFlags::kImageOverlay;  // 0x42
constexpr double kImageDefaultValue = 0.5;
constexpr int kLevelCount = 3;
// The pulse's phase constant: one sine period is about a second, restarted on every beat.
constexpr double kPulsePi = 3.1415;

}  // namespace

QFXEffectImage::QFXEffectImage(EffectId id, const std::u16string& name,
                               const std::u16string& className)
    : QFXEffect(id, name, className, kImageEffectType) {
    // The smoother starts at the default as well, so the value does not glide on its first frames.
    defaultValue_ = currentValue_ = kImageDefaultValue;
    valueSmoother_.SetCurrent(kImageDefaultValue);
    valueSmoother_.SetTarget(kImageDefaultValue);
}

// The texture goes with the effect (the render thread deletes the effect with its context current).
QFXEffectImage::~QFXEffectImage() = default;

bool QFXEffectImage::SetImageData(const std::uint8_t* pixels, int width, int height,
                                  int bytesPerPixel, double extentX, double extentY) {
    const int limit = ImageTextureLimit();
    const bool sizesOk = width >= 1 && height >= 1 && width <= limit && height <= limit;
    const bool extentOk = std::isfinite(extentX) && std::isfinite(extentY) && extentX > 0.0 &&
                          extentX <= 1.0 && extentY > 0.0 && extentY <= 1.0;
    if (!pixels || !sizesOk || !extentOk || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return false;
    // The byte count is taken in 64 bits. For example, 4096 × 4096 × 4 is 67,108,864 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) *
                                static_cast<std::uint64_t>(height) *
                                static_cast<std::uint64_t>(bytesPerPixel);
    pending_.assign(pixels, pixels + bytes);
    pendingWidth_ = width;
    pendingHeight_ = height;
    pendingBytesPerPixel_ = bytesPerPixel;
    extentX_ = extentX;
    extentY_ = extentY;
    // UploadImage checks this flag and clears it once the texture is made.
    uploadPending_ = true;
    return true;
}

void QFXEffectImage::SetColor(std::uint32_t packed) {
    // For example, packed 0x00FF8000 gives red 128/255 (about 0.5), green 1 and blue 0.
    red_ = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
    green_ = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
    blue_ = static_cast<float>((packed >> 24) & 0xFF) / 255.0f;
}

void QFXEffectImage::SetAlpha(double alpha) {
    if (std::isfinite(alpha)) alpha_ = static_cast<float>(alpha);
}

void QFXEffectImage::SetScale(double scale) {
    if (!std::isfinite(scale)) return;
    scale_ = static_cast<float>(scale);
    // size_ is scale_ × baseScale_ and must be recomputed whenever either one changes.
    UpdateSize();
}

void QFXEffectImage::SetPositionX(double x) {
    if (!std::isfinite(x)) return;
    positionX_ = x;
    UpdateSize();
}

void QFXEffectImage::SetPositionY(double y) {
    if (!std::isfinite(y)) return;
    positionY_ = y;
    UpdateSize();
}

void QFXEffectImage::SetAnimationMode(int mode) {
    mode_ = mode;
    // In the scroll modes the smoother follows the clock's time step and the offset starts again
    // at 0. The other modes start the smoother at 0.
    if (mode == kScrollX || mode == kScrollY) {
        animation_.SetDamping(0.95);
        animation_.SetRate(10.0);
        animation_.SetMinStep(0.01);
        animation_.SetCurrent(GetTimeStep());
        scrollOffset_ = 0.0f;
    } else {
        animation_.SetDamping(0.0);
        animation_.SetRate(1.0);
        animation_.SetMinStep(0.1);
        animation_.SetCurrent(0.0);
    }
}

void QFXEffectImage::SetParameter(int index, double value) {
    if (!std::isfinite(value)) return;
    // Index 0 is the animation speed and index 1 the base scale. Any other index is ignored.
    if (index == 0) {
        speed_ = value;
    } else if (index == 1) {
        baseScale_ = static_cast<float>(value);
        UpdateSize();
    }
}

void QFXEffectImage::SetDataSource(DeckDataStore* store) {
    QFXEffect::SetDataSource(store);
    // Both pointers are looked up once per store. A null store clears them, so the BPM reads as 0
    // and the level pulse does nothing.
    bpm_ = store ? static_cast<const double*>(store->GetValueOfType(
                       hostlink::wire::kKeySongPitchedBPM, kDataValueDouble, 1, nullptr))
                 : nullptr;
    levels_ =
        store ? static_cast<const float*>(store->GetValueOfType(
                    hostlink::wire::kKeyOutputLMHBins, kDataValueFloatArray, kLevelCount, nullptr))
              : nullptr;
}

void QFXEffectImage::UploadImage() {
    // Without a new picture, the existing texture is kept.
    if (!uploadPending_) return;
    if (!texture_) texture_ = std::make_unique<GLTextureObj>();
    // In floating point: a tall power-of-two texture would give 0 as an integer ratio.
    imageAspect_ = static_cast<float>(static_cast<double>(pendingWidth_) / pendingHeight_ *
                                      extentX_ / extentY_);
    UpdateSize();
    // Rows of three-byte pixels are not padded to four.
    texture_->Create(pendingWidth_, pendingHeight_, pendingWidth_ * pendingBytesPerPixel_, 0,
                     pending_.data(), pendingBytesPerPixel_ == 4 ? GL_RGBA : GL_RGB, false,
                     GL_UNSIGNED_BYTE);
    texture_->SetTexCoordExtent(static_cast<float>(extentX_), static_cast<float>(extentY_));
    // Swapping with an empty vector releases the copy's memory, not just its contents.
    std::vector<std::uint8_t>().swap(pending_);
    uploadPending_ = false;
}

void QFXEffectImage::Render(const TexturePair* input, float time, bool, float aspect,
                            float targetAspect, float sourceAspect) {
    sourceAspect_ = sourceAspect;
    targetAspect_ = targetAspect;
    PassSteps steps;
    // A bypassed effect still takes its new picture.
    steps.afterPair = [this] { UploadImage(); };
    RunRenderPass(input, time, true, aspect, steps);
}

double QFXEffectImage::ReadBpm() const {
    if (!bpm_) return 0.0;
    double bpm;
    std::memcpy(&bpm, bpm_, sizeof bpm);  // lives in the host's block
    // A missing or non-finite BPM gives 0, which makes the pulse period 1 second.
    return std::isfinite(bpm) ? bpm : 0.0;
}

float QFXEffectImage::PulseFactor() {
    if (mode_ == kBeatPulse) {
        const double bpm = ReadBpm();
        // At 120 BPM the period is 0.5 s, and the phase runs from 0 to about 3.14 within each
        // beat.
        const double period = bpm > 0.0 ? 60.0 / bpm : 1.0;
        const double phase = std::fmod(static_cast<double>(GetTime()), period) * kPulsePi * 2.0;
        double amplitude, base;
        // Speed 0.2 gives amplitude 0.15 and base 0.85, a factor between 0.7 and 1.0. Speed 0.8
        // gives amplitude 0.6 and base 1.6, a factor between 1.0 and 2.2.
        if (speed_ < 0.5) {
            amplitude = 0.5 * (0.5 - speed_);
            base = 1.0 - amplitude;
        } else {
            amplitude = 2.0 * (speed_ - 0.5);
            base = 1.0 + amplitude;
        }
        return static_cast<float>(base + amplitude * std::sin(phase));
    }
    if (mode_ == kLevelPulse && levels_) {
        float low;
        std::memcpy(&low, levels_, sizeof low);
        // The low band sets the smoother's target, pushed further from 0.5 as speed grows. A
        // non-finite reading keeps the old target.
        if (std::isfinite(low)) animation_.SetTarget((low - 0.5) * speed_ + low);
        // Speed 0.5 gives factor 0 and no pulse. Speed 1 gives 1.5 and speed 0 gives -1, which
        // shrinks the picture with the bass.
        const double factor = speed_ >= 0.5 ? 3.0 * (speed_ - 0.5) : 2.0 * (speed_ - 0.5);
        return static_cast<float>(1.0 + factor * animation_.Update());
    }
    return 1.0f;
}

float QFXEffectImage::AdvanceScroll(float a, float b) {
    // Without speed or outside a scroll mode, the offset is neither advanced nor returned.
    if (speed_ == 0.0 || (mode_ != kScrollX && mode_ != kScrollY)) return 0.0f;
    animation_.SetTarget(GetTimeStep());
    const double s = animation_.Update();
    scrollOffset_ = static_cast<float>(scrollOffset_ + 0.5 * speed_ * s);
    // a is the picture's extent and b the frame's. When the offset passes high = b/2 it jumps to
    // low = -a - b/2, so the picture re-enters from the other side.
    const float low = -a - 0.5f * b, high = 0.5f * b;
    if (!std::isfinite(scrollOffset_)) scrollOffset_ = 0.0f;
    if (scrollOffset_ > high) scrollOffset_ = low;
    if (scrollOffset_ < low) scrollOffset_ = high;
    return scrollOffset_;
}

void QFXEffectImage::FitBox(float& left, float& right, float& bottom, float& top) const {
    // A broken aspect counts as square; the image aspect is never 0 (SetImageData refuses it).
    const float A = (std::isfinite(aspect_) && aspect_ > 0.0f) ? aspect_ : 1.0f;
    const float ia = (std::isfinite(imageAspect_) && imageAspect_ > 0.0f) ? imageAspect_ : 1.0f;
    const float S = size_;
    left = bottom = -S / 2;
    right = top = S / 2;
    // For a wide frame, such as A = 16/9 with ia = 1 and S = 1, the box is x = ±0.281 and y =
    // ±0.5. When source and target aspects differ, y becomes x / ia, giving ±0.281.
    if (A > 1.0f) {
        if (ia > 1.0f && ia > A) {
            bottom *= A / ia;
            top *= A / ia;
        } else {
            left *= ia / A;
            right *= ia / A;
        }
        if (sourceAspect_ != targetAspect_) {
            bottom = left / ia;
            top = right / ia;
        }
    } else if (ia < 1.0f && ia < A) {
        left *= ia / A;
        right *= ia / A;
    } else {
        bottom *= A / ia;
        top *= A / ia;
    }
}

void QFXEffectImage::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    // The input frame first.
    BindFirstTexture();
    glPushMatrix();
    DrawRotatedQuad(x0, y0, x1, y1);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    UnbindFirstTexture();

    const float k = PulseFactor();
    // The picture's half width and half height at size S, with the width following the image
    // aspect.
    const float W = 0.5f * size_ * imageAspect_, H = 0.5f * size_;
    glPushMatrix();
    float left, right, bottom, top;
    if (fitToTarget_) {
        FitBox(left, right, bottom, top);
    } else {
        // When not fitted, the box is centred on the quad's first corner.
        left = x0 - W, right = x0 + W, bottom = y0 - H, top = y0 + H;
    }
    float ox = 0.0f, oy = 0.0f;
    // Adding W or H moves the scroll range so that it is measured from the picture's edge.
    if (mode_ == kScrollX) ox = AdvanceScroll(2 * W, x1 - x0) + W;
    if (mode_ == kScrollY) oy = AdvanceScroll(2 * H, y1 - y0) + H;
    // The pulse scale is applied after the position shift, so the picture grows about its placed
    // point and not about the origin.
    glTranslated(positionX_, positionY_, 0.0);
    glScalef(k, k, 1.0f);
    glTranslatef(ox, oy, 0.0f);
    glColor4f(red_, green_, blue_, alpha_);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // In modulate mode the texture is multiplied by the tint and the alpha, so alpha_ fades the
    // whole picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const GLfloat vertices[] = {left, bottom, left, top, right, bottom, right, top};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    // With no texture, the quad is drawn plain in the tint colour.
    const bool textured = texture_ && texture_->Exists();
    std::array<float, 8> coords{};
    if (textured) {
        texture_->Bind();
        coords = texture_->NewScaledCorners(1.0f, 1.0f);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (textured) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        texture_->Unbind();
    }
    glPopMatrix();
    glDisable(GL_BLEND);
}
