#pragma once

#include "effects/QFXEffectAudio.h"
#include "platform/Mutex.h"

// The host-facing operations both audio-linked shader effects share, over their shader class
// (QFXShaderEffect or QFXShaderEffectTwoPass): turning the effect on restarts the activation
// clock, and the value, parameters and tempo the effect unit passes each frame are kept.
// Threads: render thread only; lock_ guards the audio record.
template <class ShaderBase>
class AudioLinkedEffect : public ShaderBase, public QFXEffectAudio {
public:
    using ShaderBase::ShaderBase;

    void SetBypassed(bool bypassed) override {
        MutexLock hold(this->lock_);
        this->bypassed_ = bypassed;
        if (bypassed)
            ResetBeat();
        else
            Activate(this->time_);
    }
    void SetValue(double value) override {
        ShaderBase::SetValue(value);
        MutexLock hold(this->lock_);
        SetMix(this->valueSmoother_.Target());  // the accepted target, not the eased value
    }
    void SetParameter(int index, double value) override {
        MutexLock hold(this->lock_);
        SetAudioParameter(index, value);
    }
    void SetBPM(double bpm) override {
        MutexLock hold(this->lock_);
        SetTempo(bpm);
    }
};
