#pragma once

#include "effects/AudioLinkedEffect.h"
#include "effects/QFXShaderEffect.h"

// A one-pass shader effect that follows the music: every rendered frame it tests for a beat
// and sends the tempo, time since activation, beat, mix and four parameters to its program.
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXShaderEffectAudio : public AudioLinkedEffect<QFXShaderEffect> {
public:
    QFXShaderEffectAudio(EffectId id, const std::u16string& name, const std::u16string& className,
                         int type, double defaultValue, int columns, int rows);

    void SetProgram(ShaderProgram* program) override;
    void BindFirstTexture() override;
    QFXEffect* Clone() override;

    // The beat value sent with the last bound frame (0 or 1).
    float GetLastBeat() const { return beat_; }

private:
    Locations audio_;
    float beat_ = 0.0f;
};
