#pragma once

#include <memory>

#include "effects/QFXEffectFader.h"
#include "effects/QFXShader.h"

// A transition whose blend a GLSL program computes: one full-frame quad with the left picture
// on unit 0 ("tex_left") and the right on unit 1 ("tex_right"), and the snapped cross-fader
// ("ratio"), the two weights and the two up-fader levels as uniforms. A source that is not set
// counts as invisible, so the other picture shows.
// Threads: render thread only. Locks: the GL lock, then lock_ (re-entered from Render).
// The program is shared by a prototype and its clones and freed with the last of them.
class QFXEffectFaderShader : public QFXShader, public QFXEffectFader {
public:
    // Cross-fader positions this close to an end snap to it.
    static constexpr float kSnap = 0.005f;

    QFXEffectFaderShader(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXEffectFaderShader() override;

    // Takes the program over: it is held only when it built and declares both "tex_left" and
    // "tex_right"; otherwise it is deleted and the transition keeps what it had.
    void SetProgram(ShaderProgram* program) override;
    void SetSharedProgram(std::shared_ptr<ShaderProgram> program);
    bool HasProgram() const { return shared_ != nullptr; }
    ShaderProgram* GetProgram() const { return shared_.get(); }

    void BindFirstTexture() override;
    void UnbindFirstTexture() override;
    QFXEffect* Clone() override;
    void DrawTransition(float x0, float y0, float x1, float y1, float leftAspect, float rightAspect,
                        float outputAspect) override;

    // The position the program receives: 0 while the right picture cannot be seen, 1 while
    // only the left cannot, else the cross-fader, snapped at the ends.
    float ShaderPosition();

private:
    // A source is drawn when it is set and its fitted quad has a width and height.
    bool LeftUsable() const;
    bool RightUsable() const;

    std::shared_ptr<ShaderProgram> shared_;
    int ratioLocation_ = -1;
    int leftTextureLocation_ = -1;
    int rightTextureLocation_ = -1;
    int leftWeightLocation_ = -1;
    int rightWeightLocation_ = -1;
    int leftLevelLocation_ = -1;
    int rightLevelLocation_ = -1;
    bool leftBound_ = false;
    bool rightBound_ = false;
};
