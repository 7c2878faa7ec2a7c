/*
 * Extends the shader effect with a second picture on texture unit 1. SetSecondSource stores the
 * pair under lock_, and SetProgram looks up the second sampler after the base setup. Each draw
 * brackets its quad with BindFirstTexture, which binds the input, the second target and the
 * program, and with UnbindFirstTexture, which releases them.
 */
#include "effects/QFXEffectTwoSource.h"

#include <GL/glew.h>

#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"

namespace {
constexpr int kTextureUnit = 0;
constexpr int kSecondUnit = 1;
}  // namespace

QFXEffectTwoSource::QFXEffectTwoSource(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int type,
                                       double defaultValue, int columns, int rows)
    : QFXShaderEffect(id, name, className, type | EffectTypeFlags::kTwoSource, defaultValue,
                      columns, rows) {
    supported_ = GLCaps::HasMultitexture();
}

QFXEffectTwoSource::~QFXEffectTwoSource() = default;

QFXEffect* QFXEffectTwoSource::Clone() {
    auto* copy =
        new QFXEffectTwoSource(id_, name_, className_, type_, defaultValue_, columns_, rows_);
    CopyInto(copy);
    return copy;
}

void QFXEffectTwoSource::SetSecondSource(const TexturePair* pair) {
    MutexLock hold(lock_);
    secondSource_.Assign(pair);
}

void QFXEffectTwoSource::SetProgram(ShaderProgram* program) {
    // The base setup runs first, so any uniform locations it sets are then overwritten here.
    QFXShaderEffect::SetProgram(program);
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // This program mixes two pictures: no ratio clock, hue or external texture.
    ratioTimeLocation_ = rgbLocation_ = externalTextureLocation_ = -1;
    textureSecondLocation_ = program_ ? program_->GetUniformLocation("texture_second") : -1;
}

void QFXEffectTwoSource::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    BindInput();
    // The bound target is remembered so that the unbind releases the same one, even if the second
    // source changes between the two calls.
    boundSecond_ = secondSource_.Second();
    if (boundSecond_) {
        glActiveTextureARB(GL_TEXTURE1_ARB);
        boundSecond_->BindTexture();
        // Unit 0 is made active again so that later texture calls land on the deck's picture.
        glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    if (program_ && textureLocation_ != -1) program_->SetUniform1i(textureLocation_, kTextureUnit);
    if (program_ && textureSecondLocation_ != -1)
        program_->SetUniform1i(textureSecondLocation_, kSecondUnit);
    SendAndBindProgram();
}

void QFXEffectTwoSource::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (boundSecond_) {
        glActiveTextureARB(GL_TEXTURE1_ARB);
        boundSecond_->UnbindTexture();
        boundSecond_ = nullptr;
    }
    UnbindInputAndProgram();
}
