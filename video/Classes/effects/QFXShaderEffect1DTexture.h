#pragma once

#include <GL/glew.h>

#include <memory>
#include <vector>

#include "effects/QFXEffect.h"
#include "effects/QFXShader.h"

class ShaderProgram;

// Colours every pixel of the input from a one-dimensional gradient, indexed by the pixel's
// brightness; the main value picks the gradient among the rows of "gradients.png" in the
// textures folder.
// Threads: render thread only (construction and destruction too: they make and delete
// textures). Locks: the GL lock, then lock_, which also guards the program, its locations and
// the gradient rows. The program is shared by a prototype and its clones and freed with the
// last of them; each effect owns its own row textures.
class QFXShaderEffect1DTexture : public QFXEffect, public QFXShader {
public:
    static constexpr EffectId kId = 0x1100005;
    static constexpr const char* kProgramName = "QFXShaderEffect1DTexture_Shader";
    static constexpr const char* kGradientFile = "gradients.png";

    // No program: the effect builds its own. Unsupported without a program or multitexture.
    QFXShaderEffect1DTexture(EffectId id, const std::u16string& name,
                             const std::u16string& className, int type, double defaultValue,
                             std::shared_ptr<ShaderProgram> program = nullptr);
    ~QFXShaderEffect1DTexture() override;

    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    void BindFirstTexture() override;
    void UnbindFirstTexture() override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;
    void UpdateClock(float seconds) override;

    // Null builds the built-in program; a given program becomes the effect's (it takes
    // ownership). A program that did not build is deleted and the effect has none.
    void SetProgram(ShaderProgram* program) override;

    ShaderProgram* GetProgram() const { return program_; }
    int GetGradientCount() const { return static_cast<int>(gradients_.size()); }
    int GetGradientIndex() const { return gradientIndex_; }
    const std::vector<GLuint>& GetGradientTextures() const { return gradients_; }

private:
    void UseProgram(std::shared_ptr<ShaderProgram> program);
    // (Re)reads the rows of the gradient picture, replacing any earlier ones.
    void LoadGradients();
    void DeleteGradients();

    std::shared_ptr<ShaderProgram> sharedProgram_;  // program_ points at it
    int ratioLocation_ = -1;                        // looked up; nothing is sent to it
    int textureLocation_ = -1;
    int tex1DLocation_ = -1;
    std::vector<GLuint> gradients_;  // one 1D texture per picture row, owned
    int gradientIndex_ = 0;
};
