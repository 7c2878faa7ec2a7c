/*
 * Draws the plain crossfade and supplies what every transition shares: host values read live
 * through pointers into the deck data store, and left and right quads refitted whenever a source
 * or output aspect changes. Weights scale each source's colour, and render targets are shared
 * between transitions through a registry keyed by raw pointer. Render draws into the second target
 * through a fixed camera, while DrawQuad draws the same transition live, clipped to a rectangle.
 * Both reach the overridable DrawTransition, which subclasses replace to draw other geometry in
 * the unit-square frame that PushFrame sets up.
 */
#include "effects/QFXEffectFader.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <map>

#include "effects/CrossfadeMath.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"
#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"

namespace {

// The cross-fader, this deck's up-fader and the other deck's.
constexpr int32_t kPositionKey = hostlink::wire::kKeyXFader;
constexpr int32_t kLeftLevelKey = hostlink::wire::kKeyUpfader;
constexpr int32_t kRightLevelKey = kDataKeySecondaryPrefix + hostlink::wire::kKeyUpfader;

// The targets transitions made, so that a transition handed another's targets (by their raw
// pair) can share them and the last holder frees them. Render thread only. Never destroyed,
// so a transition that outlives static destruction still finds it.
std::map<RenderTargetFBO*, std::weak_ptr<RenderTargetFBO>>& TargetRegistry() {
    static auto* registry = new std::map<RenderTargetFBO*, std::weak_ptr<RenderTargetFBO>>();
    return *registry;
}

std::shared_ptr<RenderTargetFBO> MakeTarget() {
    // The deleter erases the registry entry before deleting, so a freed target leaves no entry
    // behind for a later object at the same address.
    std::shared_ptr<RenderTargetFBO> target(new RenderTargetFBO(), [](RenderTargetFBO* t) {
        TargetRegistry().erase(t);
        delete t;
    });
    // The registry keeps only a weak reference; ownership stays with the returned pointer and its
    // copies.
    TargetRegistry()[target.get()] = target;
    return target;
}

std::shared_ptr<RenderTargetFBO> FindTarget(RenderTargetFBO* t) {
    if (!t) return nullptr;
    auto it = TargetRegistry().find(t);
    // A target not made by MakeTarget, or one already freed, gives null, so the caller holds
    // nothing for it.
    return it == TargetRegistry().end() ? nullptr : it->second.lock();
}

}  // namespace

QFXEffectFader::QFXEffectFader(EffectId id, const std::u16string& name,
                               const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kTransition) {
    currentValue_ = 0.0;
    FitQuad(&leftQuad_.x0, &leftQuad_.y0, &leftQuad_.x1, &leftQuad_.y1, &leftSourceAspect_,
            &outputAspect_);
    FitQuad(&rightQuad_.x0, &rightQuad_.y0, &rightQuad_.x1, &rightQuad_.y1, &rightSourceAspect_,
            &outputAspect_);
    supported_ = GLCaps::HasMultitexture();
}

QFXEffectFader::~QFXEffectFader() = default;

// This transition takes its position from the data store, so the value passed here is dropped.
void QFXEffectFader::SetValue(double) {}

void QFXEffectFader::SetDataSource(DeckDataStore* store) {
    QFXEffect::SetDataSource(store);
    // These are pointers into the store, read on every frame; wherever one stays null, its getter
    // returns 1.
    if (store) {
        position_ = static_cast<const double*>(
            store->GetValueOfType(kPositionKey, kDataValueDouble, nullptr));
        leftLevel_ = static_cast<const double*>(
            store->GetValueOfType(kLeftLevelKey, kDataValueDouble, nullptr));
        rightLevel_ = static_cast<const double*>(
            store->GetValueOfType(kRightLevelKey, kDataValueDouble, nullptr));
    } else {
        position_ = leftLevel_ = rightLevel_ = nullptr;
    }
}

double QFXEffectFader::GetPosition(bool checkVisibility) {
    if (checkVisibility) {
        // Visibility overrides the fader: an invisible right source pins the position to 0 and an
        // invisible left one to 1. The right is checked first, so with both hidden the result is
        // 0.
        if (rightSource_ && !rightSource_->GetVisible()) return 0.0;
        if (leftSource_ && !leftSource_->GetVisible()) return 1.0;
    }
    return position_ ? positionValue_.Read(position_) : 1.0;
}

double QFXEffectFader::GetLeftLevel() {
    return leftLevel_ ? leftLevelValue_.Read(leftLevel_) : 1.0;
}
double QFXEffectFader::GetRightLevel() {
    return rightLevel_ ? rightLevelValue_.Read(rightLevel_) : 1.0;
}
QFXEffect* QFXEffectFader::GetLeftSource() { return leftSource_; }
QFXEffect* QFXEffectFader::GetRightSource() { return rightSource_; }
void QFXEffectFader::SetLeftSource(QFXEffect* source) { leftSource_ = source; }
void QFXEffectFader::SetRightSource(QFXEffect* source) { rightSource_ = source; }

void QFXEffectFader::FitQuad(float* x0, float* y0, float* x1, float* y1, const float* sourceAspect,
                             const float* outputAspect) {
    if (!x0 || !y0 || !x1 || !y1 || !sourceAspect || !outputAspect) return;
    CrossfadeMath::FitQuad(*sourceAspect, *outputAspect, *x0, *y0, *x1, *y1);
}

void QFXEffectFader::ComputeWeights() {
    const double L = GetLeftLevel();
    const double R = GetRightLevel();
    const bool leftVisible = leftSource_ && leftSource_->GetVisible();
    const bool rightVisible = rightSource_ && rightSource_->GetVisible();
    // Visibility is passed in separately, so the position is read without its visibility override.
    CrossfadeMath::Weights(L, R, GetPosition(false), leftVisible, rightVisible, leftWeight_,
                           rightWeight_);
}

void QFXEffectFader::UpdateLevels() {
    // Sets the weights to the levels alone, ignoring the cross-fader, for transitions whose
    // geometry follows the position instead of their weights.
    leftWeight_ = GetLeftLevel();
    rightWeight_ = GetRightLevel();
}

void QFXEffectFader::SetAspect(float aspect) {
    aspect_ = aspect;
    outputAspect_ = aspect;
    FitQuad(&leftQuad_.x0, &leftQuad_.y0, &leftQuad_.x1, &leftQuad_.y1, &leftSourceAspect_,
            &outputAspect_);
    FitQuad(&rightQuad_.x0, &rightQuad_.y0, &rightQuad_.x1, &rightQuad_.y1, &rightSourceAspect_,
            &outputAspect_);
    // A linked effect follows the same output aspect.
    if (linkedEffect_) linkedEffect_->SetAspect(aspect);
}

void QFXEffectFader::HoldTargets() {
    // Holds each target only if a transition made it; targets from elsewhere stay unheld.
    heldTargets_[0] = FindTarget(renderTargets_.First());
    heldTargets_[1] = FindTarget(renderTargets_.Second());
}

void QFXEffectFader::SetOutputSize(int width, int height) {
    // A zero or negative size drops this transition's hold on its targets instead of resizing
    // them.
    if (width <= 0 || height <= 0) {
        ReleaseRenderTargets();
        return;
    }
    if (!GLCaps::CanUseFramebuffers()) return;
    // Takes the GL lock first, then lock_, the order used by every locking method here.
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    RenderTargetFBO* slots[2] = {renderTargets_.First(), renderTargets_.Second()};
    for (int i = 0; i < 2; ++i) {
        // Only an empty slot gets a new target; a filled one, made here or taken from another
        // transition, has Create called again at the new width.
        if (!slots[i]) {
            heldTargets_[i] = MakeTarget();
            slots[i] = heldTargets_[i].get();
        }
        slots[i]->Create(width, false);
    }
    TexturePair made(slots[0], slots[1]);
    renderTargets_.Assign(&made);
}

void QFXEffectFader::SetRenderTargets(const TexturePair* pair) {
    MutexLock hold(lock_);
    renderTargets_.Assign(pair);
    // Taking over another transition's targets also takes a share in them, so they outlive
    // whichever transition is released first.
    HoldTargets();
}

void QFXEffectFader::ReleaseRenderTargets() {
    MutexLock hold(lock_);
    renderTargets_.Assign(nullptr);
    // Frees the targets unless another transition still holds them.
    heldTargets_[0].reset();
    heldTargets_[1].reset();
}

void QFXEffectFader::Render(const TexturePair*, float, bool visible, float aspect, float, float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    visible_ = visible;
    // The result goes into the second target. Without one, or if Begin fails, nothing is drawn,
    // but visible_ and aspect_ still update.
    RenderTargetFBO* target = renderTargets_.Second();
    if (target && target->Begin()) {
        const float aL = leftSource_ ? leftSource_->GetAspect() : 1.0f;
        const float aR = rightSource_ ? rightSource_->GetAspect() : 1.0f;
        // Both checks compare against the old outputAspect_, which is overwritten only after them,
        // so a change of output aspect refits both quads.
        if (aL != leftSourceAspect_ || aspect != outputAspect_) {
            leftSourceAspect_ = aL;
            FitQuad(&leftQuad_.x0, &leftQuad_.y0, &leftQuad_.x1, &leftQuad_.y1, &leftSourceAspect_,
                    &aspect);
        }
        if (aR != rightSourceAspect_ || aspect != outputAspect_) {
            rightSourceAspect_ = aR;
            FitQuad(&rightQuad_.x0, &rightQuad_.y0, &rightQuad_.x1, &rightQuad_.y1,
                    &rightSourceAspect_, &aspect);
        }
        outputAspect_ = aspect;
        glClear(GL_COLOR_BUFFER_BIT);
        // A 90° field at aspect 1, seen from the eye at z 0.5, covers 0.5 × tan 45° = 0.5 on each
        // side of the centre, so the plane z = 0 shows exactly the unit square 0..1.
        gluPerspective(90.0, 1.0, 0.1, 100.0);
        gluLookAt(0.5, 0.5, 0.5, 0.5, 0.5, 0.0, -1.0, 0.0, 0.0);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        DrawTransition(0.0f, 0.0f, 1.0f, 1.0f, aL, aR, aspect);
        target->End();
    }
    aspect_ = aspect;
}

void QFXEffectFader::PushFrame(float x0, float y0, float x1, float y1) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Translating and then scaling maps the unit square onto the rectangle: for x0 0.2 and x1 0.6,
    // unit x 0.5 lands at 0.2 + 0.4 × 0.5 = 0.4.
    glTranslatef(x0, y0, 0.0f);
    glScalef(x1 - x0, y1 - y0, 1.0f);
}

void QFXEffectFader::PopFrame() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void QFXEffectFader::DrawTransition(float x0, float y0, float x1, float y1, float, float, float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // Modulate multiplies each texel by the current colour, so glColor4f with a weight scales that
    // source's picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    PushFrame(x0, y0, x1, y1);
    if (leftSource_ && rightSource_) {
        ComputeWeights();
        // The left picture overwrites whatever lies beneath, then the right is added with blend
        // factors one and one, giving wL × left + wR × right. With the left hidden, blending stays
        // off and the right picture overwrites.
        glDisable(GL_BLEND);
        const float wL = static_cast<float>(leftWeight_);
        const float wR = static_cast<float>(rightWeight_);
        glColor4f(wL, wL, wL, 1.0f);
        if (leftSource_->GetVisible()) {
            leftSource_->DrawIfVisible(leftQuad_.x0, leftQuad_.y0, leftQuad_.x1, leftQuad_.y1);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
        }
        glColor4f(wR, wR, wR, 1.0f);
        rightSource_->DrawIfVisible(rightQuad_.x0, rightQuad_.y0, rightQuad_.x1, rightQuad_.y1);
        glDisable(GL_BLEND);
    }
    PopFrame();
    // Sets source-alpha blending for later drawing; blending itself is left disabled.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void QFXEffectFader::ClipToRect(float x0, float y0, float x1, float y1) {
    // Planes 0 and 1 belong to the transitions; a driver offers at least six.
    const double left = std::min(x0, x1), right = std::max(x0, x1);
    const double bottom = std::min(y0, y1), top = std::max(y0, y1);
    const GLdouble planes[4][4] = {{1.0, 0.0, 0.0, -left},
                                   {-1.0, 0.0, 0.0, right},
                                   {0.0, 1.0, 0.0, -bottom},
                                   {0.0, -1.0, 0.0, top}};
    for (int k = 0; k < 4; ++k) {
        glClipPlane(GL_CLIP_PLANE2 + k, planes[k]);
        glEnable(GL_CLIP_PLANE2 + k);
    }
}

void QFXEffectFader::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    const float aL = leftSource_ ? leftSource_->GetAspect() : 1.0f;
    const float aR = rightSource_ ? rightSource_->GetAspect() : 1.0f;
    // Unlike Render, only a changed source aspect refits a quad here; the output aspect stays the
    // one last set by Render or SetAspect.
    if (aL != leftSourceAspect_) {
        leftSourceAspect_ = aL;
        FitQuad(&leftQuad_.x0, &leftQuad_.y0, &leftQuad_.x1, &leftQuad_.y1, &leftSourceAspect_,
                &outputAspect_);
    }
    if (aR != rightSourceAspect_) {
        rightSourceAspect_ = aR;
        FitQuad(&rightQuad_.x0, &rightQuad_.y0, &rightQuad_.x1, &rightQuad_.y1, &rightSourceAspect_,
                &outputAspect_);
    }
    // The current bit: a live draw leaves no weight behind as the colour of what follows.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ClipToRect(x0, y0, x1, y1);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    DrawTransition(x0, y0, x1, y1, aL, aR, outputAspect_);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Restores the enables (clip planes 2-5 and blending), the blend function, the matrix mode and
    // the colour that the transition changed.
    glPopAttrib();
}

void QFXEffectFader::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // Texture unit 0 carries the left source and unit 1 the right, matching MultiTexCoord.
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (leftSource_) leftSource_->BindFirstTexture();
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (rightSource_) rightSource_->BindFirstTexture();
}

void QFXEffectFader::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // Unwinds in reverse, disabling rectangle textures on both units and leaving unit 0 active.
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (rightSource_) rightSource_->UnbindFirstTexture();
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (leftSource_) leftSource_->UnbindFirstTexture();
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

namespace {
void MultiTexCoord(QFXEffect* left, QFXEffect* right, float s, float t) {
    MutexLock gl(*GlobalGLMutex());
    // Both units get the same coordinate, and a unit gets one only if it has a source.
    if (right) glMultiTexCoord2fARB(GL_TEXTURE1_ARB, s, t);
    if (left) glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s, t);
}
}  // namespace

// Each corner sends a fixed pair: bottom-left (0, 1), top-left (1, 1), bottom-right (0, 0) and
// top-right (1, 0).
void QFXEffectFader::TexCoordBottomLeft() { MultiTexCoord(leftSource_, rightSource_, 0.0f, 1.0f); }
void QFXEffectFader::TexCoordTopLeft() { MultiTexCoord(leftSource_, rightSource_, 1.0f, 1.0f); }
void QFXEffectFader::TexCoordBottomRight() { MultiTexCoord(leftSource_, rightSource_, 0.0f, 0.0f); }
void QFXEffectFader::TexCoordTopRight() { MultiTexCoord(leftSource_, rightSource_, 1.0f, 0.0f); }

QFXEffect* QFXEffectFader::FinishClone(QFXEffectFader* copy) {
    // The copy shares the linked effect and both sources with this transition.
    copy->SetLinkedEffect(linkedEffect_);
    copy->SetLeftSource(leftSource_);
    copy->SetRightSource(rightSource_);
    return copy;
}

QFXEffect* QFXEffectFader::Clone() {
    return FinishClone(new QFXEffectFader(id_, name_, className_));
}
