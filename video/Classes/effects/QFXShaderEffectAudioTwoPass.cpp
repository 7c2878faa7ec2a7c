/*
 * Adds the audio link to the two-pass shader effect, keeping separate audio locations for the
 * first-pass and main programs, each looked up when that program is set and has built.
 * BindFirstPass tests for a beat and sends to the first-pass program; BindFirstTexture sends to
 * the main program with the beat_ from the last BindFirstPass rather than testing again.
 */
#include "effects/QFXShaderEffectAudioTwoPass.h"

#include "platform/GlobalGLMutex.h"
#include "platform/ShaderProgram.h"

QFXShaderEffectAudioTwoPass::QFXShaderEffectAudioTwoPass(EffectId id, const std::u16string& name,
                                                         const std::u16string& className, int type,
                                                         double defaultValue, int columns, int rows)
    : AudioLinkedEffect<QFXShaderEffectTwoPass>(id, name, className, type, defaultValue, columns,
                                                rows) {}

void QFXShaderEffectAudioTwoPass::SetProgram(ShaderProgram* program) {
    {
        MutexLock gl(*GlobalGLMutex());
        MutexLock hold(lock_);
        // Replaced by a fresh Locations before the lookup so nothing from the previous main
        // program carries over; a failed program leaves the old locations.
        if (program && program->Status()) mainAudio_ = Locations(), mainAudio_.LookUp(*program);
    }
    QFXShaderEffectTwoPass::SetProgram(program);
}

void QFXShaderEffectAudioTwoPass::SetFirstPassProgram(ShaderProgram* program) {
    {
        MutexLock gl(*GlobalGLMutex());
        MutexLock hold(lock_);
        if (program && program->Status())
            firstPassAudio_ = Locations(), firstPassAudio_.LookUp(*program);
    }
    QFXShaderEffectTwoPass::SetFirstPassProgram(program);
}

void QFXShaderEffectAudioTwoPass::BindFirstPass() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    beat_ = IsOnBeat(time_) ? 1.0f : 0.0f;
    // The values go to the program they were looked up in: the first pass's own.
    if (firstPassProgram_) SendUniforms(*firstPassProgram_, firstPassAudio_, time_, beat_);
    QFXShaderEffectTwoPass::BindFirstPass();
}

void QFXShaderEffectAudioTwoPass::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (program_) SendUniforms(*program_, mainAudio_, time_, beat_);
    QFXShaderEffectTwoPass::BindFirstTexture();
}

// CopyInto reaches the overriding SetProgram, so the copy's main locations are looked up;
// CopyFirstPassInto hands over the first pass.
QFXEffect* QFXShaderEffectAudioTwoPass::Clone() {
    MutexLock hold(lock_);
    auto* copy = new QFXShaderEffectAudioTwoPass(id_, name_, className_, type_, defaultValue_,
                                                 columns_, rows_);
    CopyInto(copy);
    CopyFirstPassInto(copy);
    return copy;
}
