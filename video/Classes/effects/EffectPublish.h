#pragma once

class QFXEffect;

// How the effect library announces its catalogue to the host. Render thread only.
class EffectPublish {
public:
    virtual ~EffectPublish() = default;
    // One entry; a null display name means the effect's own name.
    virtual void Publish(QFXEffect* effect, const char16_t* displayName) = 0;
    virtual void SetEffectsUnsupported(bool unsupported) = 0;
    virtual void SetFadersUnsupported(bool unsupported) = 0;
};
