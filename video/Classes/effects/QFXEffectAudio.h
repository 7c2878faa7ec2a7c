#pragma once

class ShaderProgram;

// What an audio-linked effect keeps of the music: the tempo, four parameters and the mix the
// effect unit passes on every frame, the clock time at which the effect was turned on, and a
// beat detector that fires once per beat counted from then. Non-finite values are ignored.
// Threads: render thread only; the owning effect's lock_ guards it.
class QFXEffectAudio {
public:
    void SetTempo(double bpm);
    void SetMix(double mix);
    // Index 0-3 sets parameter index + 1; other indices are ignored.
    void SetAudioParameter(int index, double value);
    // Restarts the activation clock at `now` and the beat detector.
    void Activate(double now);
    void ResetBeat();
    // True once per beat of the tempo, counted from activation (600 s beats without a tempo).
    bool IsOnBeat(double time);

    double Tempo() const { return tempo_; }
    double Mix() const { return mix_; }
    double Parameter(int index) const { return index >= 0 && index < 4 ? parameters_[index] : 0.0; }
    double ActivationTime() const { return activationTime_; }

    // Where a program declares the audio uniforms (-1: not declared).
    struct Locations {
        int bpm = -1, timeSinceActivation = -1, isOnBeat = -1, mix = -1;
        int params[4] = {-1, -1, -1, -1};
        void LookUp(ShaderProgram& program);
    };
    // Sends the declared audio uniforms to the program.
    void SendUniforms(ShaderProgram& program, const Locations& at, double time, float beat) const;

private:
    double previousSample_ = 0.0;
    double nextBeatNotBefore_ = 0.0;
    double tempo_ = 0.0;
    double activationTime_ = 0.0;
    double mix_ = 0.0;
    double parameters_[4] = {0.0, 0.0, 0.0, 0.0};
};
