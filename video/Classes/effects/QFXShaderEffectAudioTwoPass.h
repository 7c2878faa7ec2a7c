#pragma once

#include "effects/AudioLinkedEffect.h"
#include "effects/QFXShaderEffectTwoPass.h"

// The two-pass form of the audio-linked shader effect: the beat is tested once per frame, in
// the first pass, and both programs receive the same audio values.
// Threads: render thread only. Locks: the GL lock, then lock_.
class QFXShaderEffectAudioTwoPass : public AudioLinkedEffect<QFXShaderEffectTwoPass> {
public:
    QFXShaderEffectAudioTwoPass(EffectId id, const std::u16string& name,
                                const std::u16string& className, int type, double defaultValue,
                                int columns, int rows);

    void SetProgram(ShaderProgram* program) override;
    void SetFirstPassProgram(ShaderProgram* program) override;
    void BindFirstPass() override;
    void BindFirstTexture() override;
    QFXEffect* Clone() override;

    float GetLastBeat() const { return beat_; }

private:
    Locations mainAudio_;
    Locations firstPassAudio_;
    float beat_ = 0.0f;
};
