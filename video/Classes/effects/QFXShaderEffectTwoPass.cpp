/*
 * Runs a two-pass shader effect. Each frame, Render queues DrawFirstPass to run once the input
 * pair is set. DrawFirstPass draws the first program into a square target of this effect's own,
 * reading the input on unit 0 and the target's previous result on unit 1. The main pass then gets
 * that result on unit 1 through BindFirstTexture. Every entry point takes the global GL lock
 * before lock_. The target is created lazily at the size recorded by SetOutputSize, clamped to the
 * texture limit. Clone copies the base state first, then the first program and the size.
 */
#include "effects/QFXShaderEffectTwoPass.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>

#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"

namespace {
// Texture unit of the effect's input in both passes; the first program's "texture" sampler is
// pointed here.
constexpr int kInputUnit = 0;
// Texture unit carrying the first-pass target: the first pass's own back buffer and the main
// pass's first_pass_texture.
constexpr int kFirstPassUnit = 1;
}  // namespace

QFXShaderEffectTwoPass::QFXShaderEffectTwoPass(EffectId id, const std::u16string& name,
                                               const std::u16string& className, int type,
                                               double defaultValue, int columns, int rows)
    : QFXShaderEffect(id, name, className, type, defaultValue, columns, rows) {}

// The target and program are released under the GL lock, like every other GL use in this class.
QFXShaderEffectTwoPass::~QFXShaderEffectTwoPass() {
    MutexLock gl(*GlobalGLMutex());
    firstPassTarget_.reset();
    firstPassProgram_.reset();
}

// The base class sets program_ before these locks are taken. The main program's first_pass_texture
// sampler is then fixed to unit 1 here, so binding only has to place the target on that unit.
void QFXShaderEffectTwoPass::SetProgram(ShaderProgram* program) {
    QFXShaderEffect::SetProgram(program);
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // The main pass reads the first pass's result on unit 1, not an external texture.
    externalTextureLocation_ = -1;
    // Without a built program, firstPassTextureLocation_ keeps whatever value it had before.
    if (!program_) return;
    firstPassTextureLocation_ = program_->GetUniformLocation("first_pass_texture");
    if (firstPassTextureLocation_ != -1)
        program_->SetUniform1i(firstPassTextureLocation_, kFirstPassUnit);
}

void QFXShaderEffectTwoPass::SetFirstPassProgram(ShaderProgram* program) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // A null program leaves the previous first program and its locations untouched; a program that
    // did not build is taken over and deleted.
    if (!program) return;
    if (!program->Status()) {
        delete program;
        return;
    }
    // Locations are read from the caller's program, and BindFirstPass later uses them with the
    // clone held in firstPassProgram_.
    fpRatioLocation_ = program->GetUniformLocation("ratio");
    fpTextureLocation_ = program->GetUniformLocation("texture");
    fpBackBufferLocation_ = program->GetUniformLocation("back_buffer_texture");
    fpTimeLocation_ = program->GetUniformLocation("time");
    fpRatioTimeLocation_ = program->GetUniformLocation("ratiotime");
    fpRgbLocation_ = program->GetUniformLocation("rgb");
    fpBeatPhaseLocation_ = program->GetUniformLocation("kQFX_KolvexDataOutputPositionInBeat");
    // Samplers are set once, matching BindFirstPass: the input on unit 0 and the previous
    // first-pass result on unit 1.
    if (fpTextureLocation_ != -1) program->SetUniform1i(fpTextureLocation_, kInputUnit);
    if (fpBackBufferLocation_ != -1) program->SetUniform1i(fpBackBufferLocation_, kFirstPassUnit);
    // Only the clone is stored, replacing any earlier first program; the caller keeps the program
    // it passed in.
    firstPassProgram_ = program->Clone();
}

// Only the width matters: SetOutputSize(512, 288) makes the next DrawFirstPass recreate the target
// as 512 by 512. A positive width only records the size; the target itself is rebuilt lazily.
void QFXShaderEffectTwoPass::SetOutputSize(int width, int) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (width <= 0) {
        firstPassTarget_.reset();  // a slot letting go: no texture outlives the selection
        return;
    }
    firstPassSize_ = width;
}

// The bound flags set here tell UnbindFirstPass which textures to release, so every BindFirstPass
// must be paired with an UnbindFirstPass.
void QFXShaderEffectTwoPass::BindFirstPass() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    RenderTargetFBO* input = renderTargets_.First();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    inputBound_ = input != nullptr;
    if (inputBound_) input->BindTexture();
    // The back buffer is the last frame's result: the texture the target reads, never the one
    // the pass draws into (End made the last drawing the read texture).
    glActiveTextureARB(GL_TEXTURE1_ARB);
    // On the first frame, or after SetOutputSize freed the target, there is no back buffer yet, so
    // unit 1 is left unbound.
    backBound_ = firstPassTarget_ && firstPassTarget_->IsCreated();
    if (backBound_) firstPassTarget_->BindTexture();
    // Unit 0 is made active again so later texture calls act on the input unit.
    glActiveTextureARB(GL_TEXTURE0_ARB);
    ShaderProgram* p = firstPassProgram_.get();
    // Without a first program the textures stay bound but no uniforms are sent; UnbindFirstPass
    // still releases them.
    if (!p) return;
    const float v = static_cast<float>(currentValue_);
    if (fpRatioLocation_ != -1) p->SetUniform1f(fpRatioLocation_, v);
    if (fpTimeLocation_ != -1) p->SetUniform1f(fpTimeLocation_, time_);
    if (fpRatioTimeLocation_ != -1) p->SetUniform1f(fpRatioTimeLocation_, ratioTime_);
    if (fpBeatPhaseLocation_ != -1) p->SetUniform1f(fpBeatPhaseLocation_, beatPhase_);
    if (fpRgbLocation_ != -1) {
        // The hue is computed only when the program has an rgb uniform.
        HueColour(currentValue_, hue_);
        p->SetUniform3f(fpRgbLocation_, hue_[0], hue_[1], hue_[2]);
    }
    p->Bind();
}

// Releases unit 1, then unit 0, then the program. Clearing both flags stops a repeated call from
// unbinding again.
void QFXShaderEffectTwoPass::UnbindFirstPass() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (backBound_) firstPassTarget_->UnbindTexture();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (inputBound_) renderTargets_.First()->UnbindTexture();
    inputBound_ = backBound_ = false;
    if (firstPassProgram_) firstPassProgram_->Unbind();
}

// The edge is firstPassSize_ clamped to [1, limit]: a size of 4096 with a limit of 2048 gives a
// 2048 square, and a non-positive limit counts as 1. A target of any other size is recreated, so a
// size change takes effect on the next frame.
void QFXShaderEffectTwoPass::DrawFirstPass(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    int limit = GLCaps::QueryMaxTextureSize();
    if (limit <= 0) limit = 1;
    const int edge = std::clamp(firstPassSize_, 1, limit);
    if (!firstPassTarget_) firstPassTarget_ = std::make_unique<RenderTargetFBO>();
    if (!firstPassTarget_->IsCreated() || firstPassTarget_->Size() != edge)
        firstPassTarget_->Create(edge, true);
    // A target that will not begin is not ended either.
    if (!firstPassTarget_->Begin()) return;
    // BindFirstPass and UnbindFirstPass take the same two locks again while this method holds
    // them.
    BindFirstPass();
    // The rotation and the 0..1 orthographic projection act on the matrices current inside the
    // target, before the quad is drawn.
    glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    DrawRotatedQuad(x0, y0, x1, y1);
    UnbindFirstPass();
    firstPassTarget_->End();
}

// Binds the input through BindInput, puts the first-pass result on unit 1, then hands the main
// program to SendAndBindProgram.
void QFXShaderEffectTwoPass::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    BindInput();
    glActiveTextureARB(GL_TEXTURE1_ARB);
    // Same rule as in the first pass: with no created target, unit 1 stays unbound and backBound_
    // stays false.
    backBound_ = firstPassTarget_ && firstPassTarget_->IsCreated();
    if (backBound_) firstPassTarget_->BindTexture();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    SendAndBindProgram();
}

// Releases unit 1 before the base releases the input and the program, the reverse of
// BindFirstTexture.
void QFXShaderEffectTwoPass::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (backBound_) firstPassTarget_->UnbindTexture();
    backBound_ = false;
    UnbindInputAndProgram();
}

void QFXShaderEffectTwoPass::Render(const TexturePair* input, float time, bool visible,
                                    float aspect, float, float) {
    // The first pass runs once the pair is set, so it reads this frame's input, and runs
    // while bypassed too.
    PassSteps steps;
    // The first pass draws over the whole unit square of its target.
    steps.afterPair = [this] { DrawFirstPass(0.0f, 0.0f, 1.0f, 1.0f); };
    RunRenderPass(input, time, visible, aspect, steps);
}

// The copy gets a clone through SetFirstPassProgram, which leaves this effect's program owned
// here. A stored size of 0 or less would free the copy's target rather than set a size.
void QFXShaderEffectTwoPass::CopyFirstPassInto(QFXShaderEffectTwoPass* copy) {
    MutexLock hold(lock_);
    if (firstPassProgram_) copy->SetFirstPassProgram(firstPassProgram_.get());
    copy->SetOutputSize(firstPassSize_, firstPassSize_);
}

// Builds a copy from the same constructor arguments and returns it to the caller as a new object.
// Base shader state is copied before the first-pass parts.
QFXEffect* QFXShaderEffectTwoPass::Clone() {
    MutexLock hold(lock_);
    auto* copy =
        new QFXShaderEffectTwoPass(id_, name_, className_, type_, defaultValue_, columns_, rows_);
    CopyInto(copy);
    CopyFirstPassInto(copy);
    return copy;
}
