/*
 * Runs a transition through a shared GLSL program. SetSharedProgram accepts a program and caches
 * its uniform locations. BindFirstTexture binds the pictures to units 0 and 1 and sets the
 * position, weights and levels before binding the program. DrawTransition draws one rectangle
 * whose per-unit texture coordinates put each picture at its fitted quad, and UnbindFirstTexture
 * releases what the bind took. A shared_ptr whose deleter frees the GL objects holds the program,
 * so clones share it.
 */
#include "effects/QFXEffectFaderShader.h"

#include <GL/glew.h>

#include <cmath>

#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/ShaderProgram.h"

namespace {

// These are the units given to the samplers; they must match the GL_TEXTURE0 and GL_TEXTURE1 units
// bound below.
constexpr int kLeftUnit = 0;
constexpr int kRightUnit = 1;
// A fitted quad narrower than this (1 - 2 x0) would widen its texture coordinates without end.
constexpr float kMinQuadExtent = 1e-4f;

bool QuadUsable(const QFXEffectFader::Quad& q) {
    // The quad is taken as centred in the unit square with margin x0 on each side, so x0 = 0.125
    // leaves a width of 0.75.
    const float w = 1.0f - 2.0f * q.x0;
    const float h = 1.0f - 2.0f * q.y0;
    return std::isfinite(w) && std::isfinite(h) && std::fabs(w) >= kMinQuadExtent &&
           std::fabs(h) >= kMinQuadExtent;
}

// The texture coordinates that show a picture exactly where its fitted quad lies when the
// whole rectangle is drawn: the rotated mapping stretched by the quad's margins.
void WidenedCoords(const QFXEffectFader::Quad& q, GLfloat out[8]) {
    // Example: x0 = 0.125 gives a = 0.125 / 0.75 = 1/6, so the coordinate runs from -1/6 to 7/6
    // across the frame and the picture's 0 .. 1 lands on 0.125 .. 0.875. In the array, s follows
    // the frame's vertical axis and t runs against its horizontal one.
    const float a = q.x0 / (1.0f - 2.0f * q.x0);
    const float b = q.y0 / (1.0f - 2.0f * q.y0);
    const GLfloat c[8] = {-b, 1 + a, -b, -a, 1 + b, 1 + a, 1 + b, -a};
    for (int i = 0; i < 8; ++i) out[i] = c[i];
}

// Frees a program shared by a transition and its clones; its GL objects go with it while the
// context is current (the library dies on the render thread).
void DeleteSharedProgram(ShaderProgram* p) {
    if (p && p->ProgramHandle() && GLCaps::GLSLUsable() && GLCaps::HasCurrentContext()) {
        MutexLock gl(*GlobalGLMutex());
        glDeleteObjectARB(p->ProgramHandle());
        if (p->VertexHandle()) glDeleteObjectARB(p->VertexHandle());
        if (p->FragmentHandle()) glDeleteObjectARB(p->FragmentHandle());
    }
    delete p;
}

}  // namespace

QFXEffectFaderShader::QFXEffectFaderShader(EffectId id, const std::u16string& name,
                                           const std::u16string& className)
    : QFXEffectFader(id, name, className) {}

QFXEffectFaderShader::~QFXEffectFaderShader() {
    // It is cleared before the reset so program_ never points at a freed program; the reset runs
    // with the GL lock held.
    program_ = nullptr;
    MutexLock gl(*GlobalGLMutex());
    shared_.reset();
}

void QFXEffectFaderShader::SetProgram(ShaderProgram* program) {
    // The new shared_ptr is the program's only owner, so a program that SetSharedProgram rejects
    // is freed when this argument dies.
    SetSharedProgram(std::shared_ptr<ShaderProgram>(program, &DeleteSharedProgram));
}

void QFXEffectFaderShader::SetSharedProgram(std::shared_ptr<ShaderProgram> program) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (!program || !program->Status()) return;
    // A location of -1 marks a uniform the program does not declare, and the bind step skips it.
    ratioLocation_ = program->GetUniformLocation("ratio");
    leftTextureLocation_ = program->GetUniformLocation("tex_left");
    rightTextureLocation_ = program->GetUniformLocation("tex_right");
    leftWeightLocation_ = program->GetUniformLocation("ratio_left_fader");
    rightWeightLocation_ = program->GetUniformLocation("ratio_right_fader");
    leftLevelLocation_ = program->GetUniformLocation("ratio_left_3D");
    rightLevelLocation_ = program->GetUniformLocation("ratio_right_3D");
    if (leftTextureLocation_ == -1 || rightTextureLocation_ == -1) return;
    program->SetUniform1i(leftTextureLocation_, kLeftUnit);
    program->SetUniform1i(rightTextureLocation_, kRightUnit);
    shared_ = std::move(program);
    program_ = shared_.get();
}

bool QFXEffectFaderShader::LeftUsable() const { return leftSource_ && QuadUsable(leftQuad_); }
bool QFXEffectFaderShader::RightUsable() const { return rightSource_ && QuadUsable(rightQuad_); }

float QFXEffectFaderShader::ShaderPosition() {
    // The right picture is checked first, so with neither picture usable the program gets 0.
    if (!RightUsable() || !rightSource_->GetVisible()) return 0.0f;
    if (!LeftUsable() || !leftSource_->GetVisible()) return 1.0f;
    float p = static_cast<float>(GetPosition(false));
    // Example: 0.003 becomes 0 and 0.997 becomes 1.
    if (p < kSnap) p = 0.0f;
    if (p > 1.0f - kSnap) p = 1.0f;
    return p;
}

void QFXEffectFaderShader::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // The flags record what was bound, so UnbindFirstTexture releases just these sources.
    leftBound_ = LeftUsable();
    rightBound_ = RightUsable();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (leftBound_) leftSource_->BindSecondTexture();
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (rightBound_) rightSource_->BindSecondTexture();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    // Without a program the textures stay bound and no uniform is set.
    if (!shared_) return;
    ShaderProgram& p = *shared_;
    p.SetUniform1i(leftTextureLocation_, kLeftUnit);
    p.SetUniform1i(rightTextureLocation_, kRightUnit);
    if (ratioLocation_ != -1) p.SetUniform1f(ratioLocation_, ShaderPosition());
    // Weights are computed just before use; a source that is unbound or invisible sends 0.
    ComputeWeights();
    const bool leftSeen = leftBound_ && leftSource_->GetVisible();
    const bool rightSeen = rightBound_ && rightSource_->GetVisible();
    if (leftWeightLocation_ != -1)
        p.SetUniform1f(leftWeightLocation_, leftSeen ? static_cast<float>(leftWeight_) : 0.0f);
    if (rightWeightLocation_ != -1)
        p.SetUniform1f(rightWeightLocation_, rightSeen ? static_cast<float>(rightWeight_) : 0.0f);
    if (leftLevelLocation_ != -1)
        p.SetUniform1f(leftLevelLocation_, static_cast<float>(GetLeftLevel()));
    if (rightLevelLocation_ != -1)
        p.SetUniform1f(rightLevelLocation_, static_cast<float>(GetRightLevel()));
    // The program is bound last, after every uniform is set.
    p.Bind();
}

void QFXEffectFaderShader::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    if (rightBound_) rightSource_->UnbindSecondTexture();
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (leftBound_) leftSource_->UnbindSecondTexture();
    leftBound_ = rightBound_ = false;
    if (shared_) shared_->Unbind();
}

void QFXEffectFaderShader::DrawTransition(float x0, float y0, float x1, float y1, float, float,
                                          float) {
    MutexLock gl(*GlobalGLMutex());
    // BindFirstTexture takes the GL lock and lock_ itself, so lock_ is taken here only after it
    // returns.
    BindFirstTexture();
    MutexLock hold(lock_);
    GLfloat left[8], right[8];
    if (leftBound_) {
        WidenedCoords(leftQuad_, left);
        glClientActiveTextureARB(GL_TEXTURE0_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, left);
    }
    if (rightBound_) {
        WidenedCoords(rightQuad_, right);
        glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, right);
    }
    // One rectangle covers the whole frame; the widened coordinates, not the vertices, place each
    // picture.
    const GLfloat vertices[] = {x0, y0, x1, y0, x0, y1, x1, y1};
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Both coordinate arrays are disabled whichever were enabled, and unit 0 is left
    // client-active.
    glClientActiveTextureARB(GL_TEXTURE1_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTextureARB(GL_TEXTURE0_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    UnbindFirstTexture();
}

QFXEffect* QFXEffectFaderShader::Clone() {
    auto* copy = new QFXEffectFaderShader(id_, name_, className_);
    // The clone holds the same program and reads its uniform locations again.
    copy->SetSharedProgram(shared_);
    copy->SetLinkedEffect(linkedEffect_);
    copy->SetLeftSource(leftSource_);
    copy->SetRightSource(rightSource_);
    copy->SetValue(currentValue_);
    return copy;
}
