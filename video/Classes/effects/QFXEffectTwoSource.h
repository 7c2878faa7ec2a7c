#pragma once

#include "effects/QFXShaderEffect.h"

// A shader effect that mixes the deck's picture with a second one: the output of the other
// deck's chain, whose target pair the effect slot hands it.
// Threads: render thread only. Locks: as QFXShaderEffect. The second pair is not owned.
class QFXEffectTwoSource : public QFXShaderEffect {
public:
    // Adds the two-source flag to the type; supported only with multitexture.
    QFXEffectTwoSource(EffectId id, const std::u16string& name, const std::u16string& className,
                       int type, double defaultValue, int columns, int rows);
    ~QFXEffectTwoSource() override;

    QFXEffect* Clone() override;

    // Copies both target pointers of the pair; none given clears both.
    void SetSecondSource(const TexturePair* pair);
    const TexturePair& GetSecondSource() const { return secondSource_; }

protected:
    TexturePair secondSource_;
};
