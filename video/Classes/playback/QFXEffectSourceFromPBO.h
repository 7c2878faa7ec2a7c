#pragma once

#include <array>
#include <memory>

#include "effects/QFXEffect.h"

class GLTextureObj;
class QFXMovie;
class RenderTargetFBO;
class ShaderProgram;

// The first effect of every deck's chain: draws the two cached frames around the deck's play
// position, cross-faded by the movie's blend weight, into its own render target, fitted to the
// output's aspect. Packed 4:2:2 frames are converted to RGB by two shared GLSL programs.
// Without framebuffers it draws nothing and holds the nearer frame's texture (an entry of the
// deck's frame cache, which outlives the source) for its consumers to bind.
//
// Threads: render thread for everything but SetMovie, which the deck's decode thread calls
// during a load. Locks: the GL lock, then lock_ (the effect's), then the frame cache's locks
// inside the movie, then texture item locks. lock_ guards movie_, the geometry, heldTexture_,
// the owned targets and the pair; blend_, frameStatus_ and the modes are written under it on
// the render thread. The shared black texture and programs are made and used on the render
// thread only.
class QFXEffectSourceFromPBO : public QFXEffect {
public:
    // What the fit rule gives for a movie aspect, an output aspect and a fit mode.
    struct Geometry {
        float x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // band of the target the picture covers
        float s = 1, t = 1;                    // texture-coordinate scale about the centre
        float contentAspect = 1;
    };
    static constexpr int kFrameModeBefore = 0;
    static constexpr int kFrameModeBlend = 1;

    explicit QFXEffectSourceFromPBO(QFXMovie* movie);
    ~QFXEffectSourceFromPBO() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    void SetOutputSize(int width, int height) override;
    float GetAspect() override;
    float GetTargetAspect() override;
    float GetSourceAspect() override;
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

    // Null while a load runs.
    void SetMovie(QFXMovie* movie);
    void SetUseFramebuffers(bool use);
    void SetFrameMode(int mode);
    // The colour-conversion mode of the earlier frame drawn last; -1 before any.
    int GetFrameStatus();
    void SetFitMode(int mode);
    void SetOutputAspect(float aspect);

    Geometry GetGeometry();
    double GetBlend();
    GLTextureObj* GetHeldTexture();

    // The fit rule on its own (fit modes 0-3; others keep the previous content aspect).
    static Geometry ComputeGeometry(int fitMode, float movieAspect, float outputAspect,
                                    float previousContentAspect);
    // Deletes the shared texture and programs (with the context that made them current), so
    // a later source makes them again; for tests that change contexts.
    static void ReleaseSharedObjects();

private:
    void UpdateGeometry();
    void RenderHeld();
    // Draws one frame over the band with the colour weight, through its conversion program.
    void DrawFrame(GLTextureObj* texture, float weight);
    GLTextureObj* HeldOrBlack();
    // The frame's corner coordinates for DrawFrame's vertices, scaled and turned as shown.
    std::array<float, 8> TurnedCornersAlt(GLTextureObj* texture);
    // Without framebuffers: the held frame's (or the black texture's) coordinate for the quad
    // vertex (0, 1), (1, 1), (0, 0) or (1, 0) (index 0-3), turned as shown.
    void SendHeldCorner(int altIndex);
    static void MakeSharedObjects();

    double blend_ = 0.0;
    Geometry geometry_;
    int fitMode_ = 0;
    int frameMode_ = kFrameModeBlend;
    float outputAspect_ = 1.0f;
    int quarterTurns_ = 0;  // of the movie's picture, clockwise
    QFXMovie* movie_ = nullptr;
    bool useFramebuffers_ = false;
    GLTextureObj* heldTexture_ = nullptr;
    int frameStatus_ = -1;
    std::unique_ptr<RenderTargetFBO> ownedTargets_[2];
};
