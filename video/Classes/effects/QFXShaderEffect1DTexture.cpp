/*
 * Recolours the input through a one-dimensional gradient: the picture sits on unit 0, the chosen
 * gradient row on unit 1, and the program looks up each pixel's mean brightness in that row. The
 * program is either handed in and shared with clones through a shared_ptr, or built from the code
 * below; each effect loads its own gradient rows from the picture. UpdateClock turns the main
 * value into a row index that BindFirstTexture binds, and Render skips drawing without a program
 * or rows.
 */
#include "effects/QFXShaderEffect1DTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/DataFolders.h"
#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/PngTexture.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"

namespace {

constexpr int kPictureUnit = 0;
constexpr int kGradientUnit = 1;

const char* const kVertexCode =
    "void main(){gl_TexCoord[0] = gl_MultiTexCoord0;gl_Position = ftransform();}";
// The output is the gradient's colour at the mean of red, green and blue, opaque.
const char* const kFragmentCode =
    "uniform sampler2D texture; uniform sampler1D tex1D; uniform float ratio;  void main(void) "
    "{vec4 col = texture2D(texture,gl_TexCoord[0].st); float intensity = (col.r+col.g+col.b)/3.0; "
    "col = texture1D(tex1D,intensity); col.a = 1.0; gl_FragColor = col;}";

// Widens each char on its own, which holds for the plain ASCII name.
std::u16string ProgramName() {
    const std::string narrow = QFXShaderEffect1DTexture::kProgramName;
    return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace

// The program is settled before the support check, and gradients load only when supported, so an
// unsupported effect has no rows and Render never draws.
QFXShaderEffect1DTexture::QFXShaderEffect1DTexture(EffectId id, const std::u16string& name,
                                                   const std::u16string& className, int type,
                                                   double defaultValue,
                                                   std::shared_ptr<ShaderProgram> program)
    : QFXEffect(id, name, className, type) {
    currentValue_ = defaultValue;
    defaultValue_ = defaultValue;
    UseProgram(std::move(program));
    supported_ = program_ != nullptr && GLCaps::HasMultitexture();
    if (supported_) LoadGradients();
}

QFXShaderEffect1DTexture::~QFXShaderEffect1DTexture() { DeleteGradients(); }

// The raw pointer goes into a shared_ptr, so the effect owns it from here.
void QFXShaderEffect1DTexture::SetProgram(ShaderProgram* program) {
    UseProgram(std::shared_ptr<ShaderProgram>(program));
}

void QFXShaderEffect1DTexture::UseProgram(std::shared_ptr<ShaderProgram> program) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (!program) {
        program = std::make_shared<ShaderProgram>(ProgramName());
        program->SetVertexCode(kVertexCode);
        program->SetFragmentCode(kFragmentCode);
        program->Build();
    }
    // Locations are reset before the status check so a failed program leaves none behind.
    ratioLocation_ = textureLocation_ = tex1DLocation_ = -1;
    if (!program->Status()) {
        sharedProgram_.reset();
        program_ = nullptr;
        return;
    }
    sharedProgram_ = std::move(program);
    program_ = sharedProgram_.get();
    ratioLocation_ = program_->GetUniformLocation("ratio");
    textureLocation_ = program_->GetUniformLocation("texture");
    tex1DLocation_ = program_->GetUniformLocation("tex1D");
    if (textureLocation_ != -1 && tex1DLocation_ != -1) {
        program_->SetUniform1i(textureLocation_, kPictureUnit);
        program_->SetUniform1i(tex1DLocation_, kGradientUnit);
    }
}

void QFXShaderEffect1DTexture::LoadGradients() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    DeleteGradients();
    const std::string path = DataFolders::TexturesFolder() + kGradientFile;
    std::vector<TextureRecord> rows;
    PngTexture::LoadRows(path, rows);
    for (const TextureRecord& row : rows) {
        // Names of 0 are kept too, so each index still matches its picture row.
        gradients_.push_back(row.name);
        if (row.name == 0) continue;
        // Plain clamping would blend the end texels half with the black border.
        glBindTexture(GL_TEXTURE_1D, row.name);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    }
    // Leaves no gradient bound on the current unit.
    glBindTexture(GL_TEXTURE_1D, 0);
    if (gradients_.empty())
        std::printf("Gradient effect: no gradients in %s; the effect passes its input through\n",
                    path.c_str());
    gradientIndex_ = 0;
}

void QFXShaderEffect1DTexture::DeleteGradients() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // glDeleteTextures ignores any 0 names kept for rows that did not load.
    if (!gradients_.empty())
        glDeleteTextures(static_cast<GLsizei>(gradients_.size()), gradients_.data());
    gradients_.clear();
}

void QFXShaderEffect1DTexture::UpdateClock(float seconds) {
    QFXEffect::UpdateClock(seconds);
    MutexLock hold(lock_);
    // A value of exactly 1 would pick the row past the last one: it keeps the last.
    const double count = static_cast<double>(gradients_.size());
    // With 5 rows, value 0.5 gives floor(2.5) = 2 and value 1 gives 5, clamped to 4; with no rows
    // the index stays 0.
    const double index =
        std::clamp(std::floor(count * currentValue_), 0.0, std::max(count - 1.0, 0.0));
    gradientIndex_ = static_cast<int>(index);
}

// The sampler uniforms are sent again on each bind. The picture goes on unit 0 and the gradient
// row on unit 1, where 1D texturing is enabled; a row whose name is 0 binds no texture.
void QFXShaderEffect1DTexture::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (renderTargets_.First()) renderTargets_.First()->BindTexture();
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_1D);
    if (!gradients_.empty())
        glBindTexture(GL_TEXTURE_1D, gradients_[static_cast<size_t>(gradientIndex_)]);
    if (program_) {
        if (textureLocation_ != -1) program_->SetUniform1i(textureLocation_, kPictureUnit);
        if (tex1DLocation_ != -1) program_->SetUniform1i(tex1DLocation_, kGradientUnit);
        program_->Bind();
    }
}

void QFXShaderEffect1DTexture::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_1D);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (renderTargets_.First()) renderTargets_.First()->UnbindTexture();
    if (program_) program_->Unbind();
}

void QFXShaderEffect1DTexture::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    // One quad, not a grid of cells.
    DrawRotatedQuad(x0, y0, x1, y1);
    UnbindFirstTexture();
}

void QFXShaderEffect1DTexture::Render(const TexturePair* input, float time, bool visible,
                                      float aspect, float, float) {
    PassSteps steps;
    steps.clear = false;
    // Without a program or a gradient there is nothing to colour with.
    steps.canDraw = program_ != nullptr && !gradients_.empty();
    RunRenderPass(input, time, visible, aspect, steps);
}

// The copy shares the program through sharedProgram_ but loads its own rows in its constructor;
// the value is copied so its next UpdateClock picks the same row.
QFXEffect* QFXShaderEffect1DTexture::Clone() {
    MutexLock hold(lock_);
    auto* copy =
        new QFXShaderEffect1DTexture(id_, name_, className_, type_, defaultValue_, sharedProgram_);
    copy->SetValue(currentValue_);
    return copy;
}
