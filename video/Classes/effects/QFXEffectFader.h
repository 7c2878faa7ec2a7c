#pragma once

#include <memory>

#include "effects/HostUnitValue.h"
#include "effects/QFXEffect.h"

class RenderTargetFBO;

// Base of every transition and itself the plain crossfade: blends its left and right sources
// by the host's cross-fader and the two up-faders, read live from its data store, drawing
// through a perspective camera into its own render targets (result in the second target).
// Threads: render thread only. Locks: the GL lock, then lock_ (re-entered by DrawTransition
// from Render and DrawQuad). The sources are not owned; the render targets made by
// SetOutputSize are shared by every transition that holds them (a newly selected transition
// takes over its predecessor's) and freed with the last holder.
class QFXEffectFader : public QFXEffect {
public:
    QFXEffectFader(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectFader() override;

    void SetValue(double value) override;
    void SetDataSource(DeckDataStore* store) override;
    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    void SetOutputSize(int width, int height) override;
    void SetAspect(float aspect) override;
    void BindFirstTexture() override;
    void UnbindFirstTexture() override;
    void TexCoordBottomLeft() override;
    void TexCoordTopLeft() override;
    void TexCoordBottomRight() override;
    void TexCoordTopRight() override;
    QFXEffect* Clone() override;
    void SetRenderTargets(const TexturePair* pair) override;
    void ReleaseRenderTargets() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;

    // Host values, clamped to [0, 1]; a non-finite value keeps the last finite one.
    virtual double GetPosition(bool checkVisibility);
    virtual double GetLeftLevel();
    virtual double GetRightLevel();
    virtual QFXEffect* GetLeftSource();
    virtual QFXEffect* GetRightSource();
    virtual void SetLeftSource(QFXEffect* source);
    virtual void SetRightSource(QFXEffect* source);
    virtual void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect,
                                float rightAspect, float outputAspect);
    virtual void FitQuad(float* x0, float* y0, float* x1, float* y1, const float* sourceAspect,
                         const float* outputAspect);
    virtual void ComputeWeights();
    virtual void UpdateLevels();

    struct Quad {
        float x0, x1, y0, y1;
    };
    const Quad& LeftQuad() const { return leftQuad_; }
    const Quad& RightQuad() const { return rightQuad_; }
    double LeftWeight() const { return leftWeight_; }
    double RightWeight() const { return rightWeight_; }

protected:
    // Hands a new clone what every transition's clone carries over (linked effect, sources).
    QFXEffect* FinishClone(QFXEffectFader* copy);
    // The transition frame: the rectangle becomes the unit square until PopFrame.
    static void PushFrame(float x0, float y0, float x1, float y1);
    static void PopFrame();
    // Drawn live, a transition keeps inside its rectangle as inside its own target: clip
    // planes 2-5 bound it (inside DrawQuad's attribute push).
    static void ClipToRect(float x0, float y0, float x1, float y1);

    Quad leftQuad_{0.0f, 1.0f, 0.0f, 1.0f};
    Quad rightQuad_{0.0f, 1.0f, 0.0f, 1.0f};
    float leftSourceAspect_ = 1.0f;
    float rightSourceAspect_ = 1.0f;
    float outputAspect_ = 1.0f;
    QFXEffect* leftSource_ = nullptr;
    double leftWeight_ = 0.0;
    QFXEffect* rightSource_ = nullptr;
    double rightWeight_ = 0.0;
    const double* position_ = nullptr;
    const double* leftLevel_ = nullptr;
    const double* rightLevel_ = nullptr;

private:
    void HoldTargets();

    HostUnitValue positionValue_{1.0};
    HostUnitValue leftLevelValue_{1.0};
    HostUnitValue rightLevelValue_{1.0};
    // Keeps alive the targets of renderTargets_ that a transition made.
    std::shared_ptr<RenderTargetFBO> heldTargets_[2];
};
