/*
 * Holds the music state an audio-linked effect hands to its shader. Setters drop non-finite
 * values, and Activate starts the activation clock. A beat detector is fed successive frame times.
 * Uniform locations are looked up once per program, and SendUniforms then skips any location the
 * program lacks.
 */
#include "effects/QFXEffectAudio.h"

#include <cmath>

#include "platform/ShaderProgram.h"

namespace {
// Without a tempo a beat lasts 60 / 0.1 seconds.
constexpr double kNoTempoBpm = 0.1;
}  // namespace

void QFXEffectAudio::SetTempo(double bpm) {
    if (std::isfinite(bpm)) tempo_ = bpm;
}

void QFXEffectAudio::SetMix(double mix) {
    if (std::isfinite(mix)) mix_ = mix;
}

void QFXEffectAudio::SetAudioParameter(int index, double value) {
    if (index < 0 || index > 3 || !std::isfinite(value)) return;
    parameters_[index] = value;
}

void QFXEffectAudio::Activate(double now) {
    activationTime_ = now;
    ResetBeat();
}

void QFXEffectAudio::ResetBeat() {
    previousSample_ = 0.0;
    nextBeatNotBefore_ = 0.0;
}

bool QFXEffectAudio::IsOnBeat(double time) {
    // Beat length in seconds: 120 bpm gives 0.5 s, and a zero or negative tempo falls back to
    // kNoTempoBpm.
    const double length = 60.0 / (tempo_ > 0.0 ? tempo_ : kNoTempoBpm);
    const double x = time - activationTime_;
    const double r = std::fmod(previousSample_, length);
    // Fires once x has passed the end of the beat that held the previous sample. With 0.5 s beats,
    // a previous sample of 0.4 (r 0.4) and x of 0.55 give 0.55 − 0.4 + 0.4 = 0.55 > 0.5, and
    // nextBeatNotBefore_ becomes 0.65.
    const bool beat = x - previousSample_ + r > length && x > nextBeatNotBefore_;
    if (beat) nextBeatNotBefore_ = x - r + length;
    previousSample_ = x;
    return beat;
}

void QFXEffectAudio::Locations::LookUp(ShaderProgram& program) {
    bpm = program.GetUniformLocation("AudioEffectBPM");
    timeSinceActivation = program.GetUniformLocation("AudioEffectTimeSinceActivation");
    isOnBeat = program.GetUniformLocation("AudioEffectIsOnBeat");
    mix = program.GetUniformLocation("AudioEffectMix");
    static const char* const kParams[4] = {"AudioEffectParam1", "AudioEffectParam2",
                                           "AudioEffectParam3", "AudioEffectParam4"};
    for (int i = 0; i < 4; ++i) params[i] = program.GetUniformLocation(kParams[i]);
}

void QFXEffectAudio::SendUniforms(ShaderProgram& program, const Locations& at, double time,
                                  float beat) const {
    const auto send = [&program](int location, double v) {
        if (location != -1) program.SetUniform1f(location, static_cast<float>(v));
    };
    send(at.bpm, tempo_);
    send(at.timeSinceActivation, time - activationTime_);
    send(at.isOnBeat, beat);
    send(at.mix, mix_);
    for (int i = 0; i < 4; ++i) send(at.params[i], parameters_[i]);
}
