/*
 * Adds the audio link to the one-pass shader effect: SetProgram looks up the audio locations in
 * each built program, and every bind tests time_ for a beat and sends the audio uniforms before
 * the base bind. Clone's CopyInto reaches this SetProgram, so copies look their locations up too.
 */
#include "effects/QFXShaderEffectAudio.h"

#include "platform/GlobalGLMutex.h"
#include "platform/ShaderProgram.h"

QFXShaderEffectAudio::QFXShaderEffectAudio(EffectId id, const std::u16string& name,
                                           const std::u16string& className, int type,
                                           double defaultValue, int columns, int rows)
    : AudioLinkedEffect<QFXShaderEffect>(id, name, className, type, defaultValue, columns, rows) {}

void QFXShaderEffectAudio::SetProgram(ShaderProgram* program) {
    {
        MutexLock gl(*GlobalGLMutex());
        MutexLock hold(lock_);
        // A null or failed program keeps the old locations, as the base keeps its old program.
        if (program && program->Status()) audio_ = Locations(), audio_.LookUp(*program);
    }
    QFXShaderEffect::SetProgram(program);
}

void QFXShaderEffectAudio::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    beat_ = IsOnBeat(time_) ? 1.0f : 0.0f;
    if (program_) SendUniforms(*program_, audio_, time_, beat_);
    QFXShaderEffect::BindFirstTexture();
}

QFXEffect* QFXShaderEffectAudio::Clone() {
    MutexLock hold(lock_);
    auto* copy =
        new QFXShaderEffectAudio(id_, name_, className_, type_, defaultValue_, columns_, rows_);
    CopyInto(copy);
    return copy;
}
