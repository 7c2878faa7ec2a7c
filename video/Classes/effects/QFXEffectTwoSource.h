#pragma once

#include "effects/QFXShaderEffect.h"

// A shader effect that mixes the deck's picture ("texture", unit 0) with a second one
// ("texture_second", unit 1): the output of the other deck's chain, whose target pair the
// effect slot hands it. Without a second source unit 1 is left as it is.
// Threads: render thread only. Locks: as QFXShaderEffect. The second pair is not owned.
class QFXEffectTwoSource : public QFXShaderEffect {
public:
    // Adds the two-source flag to the type; supported only with multitexture.
    QFXEffectTwoSource(EffectId id, const std::u16string& name, const std::u16string& className,
                       int type, double defaultValue, int columns, int rows);
    ~QFXEffectTwoSource() override;

    // Copies both target pointers of the pair; none given clears both.
    void SetSecondSource(const TexturePair* pair);
    const TexturePair& GetSecondSource() const { return secondSource_; }

    QFXEffect* Clone() override;
    void SetProgram(ShaderProgram* program) override;
    void BindFirstTexture() override;
    void UnbindFirstTexture() override;

protected:
    TexturePair secondSource_;
    int textureSecondLocation_ = -1;

private:
    RenderTargetFBO* boundSecond_ = nullptr;
};
