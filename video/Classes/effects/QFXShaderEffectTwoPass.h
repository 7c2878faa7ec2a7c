#pragma once

#include <memory>

#include "effects/QFXShaderEffect.h"

class RenderTargetFBO;

// A shader effect in two passes: every frame a first program draws into a square target of
// the effect's own, reading the input and its own previous result ("back_buffer_texture");
// then the main program draws over the input with that result as "first_pass_texture".
// The first pass runs even while the effect is bypassed.
// Threads: render thread only. Locks: the GL lock, then lock_ (which also guards the first-pass
// program, target and size). Owns its first-pass target and its copy of the first program.
class QFXShaderEffectTwoPass : public QFXShaderEffect {
public:
    static constexpr int kDefaultFirstPassSize = 256;

    QFXShaderEffectTwoPass(EffectId id, const std::u16string& name, const std::u16string& className,
                           int type, double defaultValue, int columns, int rows);
    ~QFXShaderEffectTwoPass() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    // The width becomes the first-pass edge (the height is not used); 0 or less frees the
    // first-pass target until the next frame.
    void SetOutputSize(int width, int height) override;
    void BindFirstTexture() override;
    void UnbindFirstTexture() override;
    QFXEffect* Clone() override;
    void SetProgram(ShaderProgram* program) override;

    virtual void BindFirstPass();
    virtual void UnbindFirstPass();
    // As SetProgram: null changes nothing, a program that did not build is deleted, a built one
    // is copied (the caller keeps it).
    virtual void SetFirstPassProgram(ShaderProgram* program);
    virtual void DrawFirstPass(float x0, float y0, float x1, float y1);

    int GetFirstPassSize() const { return firstPassSize_; }
    RenderTargetFBO* GetFirstPassTarget() const { return firstPassTarget_.get(); }
    ShaderProgram* GetFirstPassProgram() const { return firstPassProgram_.get(); }

protected:
    // Hands a fresh copy the first program and the first-pass size.
    void CopyFirstPassInto(QFXShaderEffectTwoPass* copy);

    std::unique_ptr<ShaderProgram> firstPassProgram_;
    std::unique_ptr<RenderTargetFBO> firstPassTarget_;
    int firstPassSize_ = kDefaultFirstPassSize;
    int fpRatioLocation_ = -1;
    int fpTextureLocation_ = -1;
    int fpBackBufferLocation_ = -1;
    int fpTimeLocation_ = -1;
    int fpRatioTimeLocation_ = -1;
    int fpRgbLocation_ = -1;
    int fpBeatPhaseLocation_ = -1;
    int firstPassTextureLocation_ = -1;

private:
    // The first-pass target as a bound pair of textures: whether each was bound this pass.
    bool inputBound_ = false;
    bool backBound_ = false;
};
