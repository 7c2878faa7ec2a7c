/*
 * Runs a GLSL program over the input picture drawn as a grid of cells, feeding it the standard
 * uniforms and host values from the deck's data store. SetProgram checks a built program, looks up
 * the standard names in it and keeps a clone; BindDataUniforms then makes one variable per store
 * record the program declares. Each DrawQuad binds the input on unit 0 and any external texture on
 * unit 1, sends the uniforms, draws every cell and unbinds. External textures loaded from PNG are
 * shared between effects through a registry keyed by GL name.
 */
#include "effects/QFXShaderEffect.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/DataKeyNames.h"
#include "effects/DataStoreIterator.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "platform/GLCaps.h"
#include "platform/GlobalGLMutex.h"
#include "platform/PngTexture.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderDoubleVar.h"
#include "platform/ShaderFloat3SmoothVar.h"
#include "platform/ShaderFloat3Var.h"
#include "platform/ShaderFloat4SmoothVar.h"
#include "platform/ShaderFloat4Var.h"
#include "platform/ShaderFloatSmoothVar.h"
#include "platform/ShaderFloatVar.h"
#include "platform/ShaderIntVar.h"
#include "platform/ShaderProgram.h"

namespace {

// The input is sampled from unit 0 and the external texture from unit 1; SetProgram points the
// samplers at these units and BindFirstTexture binds to the same ones.
constexpr int kTextureUnit = 0;
constexpr int kExternalTextureUnit = 1;
constexpr double kVariableGain = 1.0;

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

// currentValue_ and defaultValue_ are QFXEffect members, so they are set in the body; columns or
// rows of 0 or less make DrawQuad draw no cells.
QFXShaderEffect::QFXShaderEffect(EffectId id, const std::u16string& name,
                                 const std::u16string& className, int type, double defaultValue,
                                 int columns, int rows)
    : QFXEffect(id, name, className, type), columns_(columns), rows_(rows) {
    currentValue_ = defaultValue;
    defaultValue_ = defaultValue;
}

QFXShaderEffect::~QFXShaderEffect() {
    delete program_;
    program_ = nullptr;
    variables_.clear();
}

void QFXShaderEffect::SetBypassed(bool bypassed) { bypassed_ = bypassed; }

// A null program is ignored and one that failed to build is deleted, both keeping the current
// program; a built program stays the caller's and the effect keeps a clone of it.
void QFXShaderEffect::SetProgram(ShaderProgram* program) {
    {
        MutexLock gl(*GlobalGLMutex());
        MutexLock hold(lock_);
        if (!program) return;
        if (!program->Status()) {
            delete program;
            return;
        }
        // Locations are reset before the lookups so a name the new program lacks reads -1 and is
        // skipped when sending.
        ratioLocation_ = textureLocation_ = externalTextureLocation_ = -1;
        ratioTimeLocation_ = timeLocation_ = rgbLocation_ = -1;
        middleVertexIndex_ = beatPhaseLocation_ = -1;
        middleVertexIndex_ = program->GetAttribLocation("middleVertex");
        ratioLocation_ = program->GetUniformLocation("ratio");
        textureLocation_ = program->GetUniformLocation("texture");
        externalTextureLocation_ = program->GetUniformLocation("externalTexture");
        ratioTimeLocation_ = program->GetUniformLocation("ratiotime");
        timeLocation_ = program->GetUniformLocation("time");
        rgbLocation_ = program->GetUniformLocation("rgb");
        beatPhaseLocation_ = program->GetUniformLocation("kQFX_KolvexDataOutputPositionInBeat");
        if (externalTextureLocation_ != -1)
            program->SetUniform1i(externalTextureLocation_, kExternalTextureUnit);
        if (textureLocation_ != -1) program->SetUniform1i(textureLocation_, kTextureUnit);
        // The old copy is freed only once the new program has passed its check, so a rejected
        // program never leaves the effect without one.
        delete program_;
        program_ = program->Clone().release();
    }
    BindDataUniforms();
}

// The base stores the store first so BindDataUniforms sees it; with no program yet it returns at
// once and SetProgram does the binding later.
void QFXShaderEffect::SetDataSource(DeckDataStore* store) {
    QFXEffect::SetDataSource(store);
    BindDataUniforms();
}

// Maps each record by type: a single int or double gets a plain variable, and a float array of 1,
// 3 or 4 floats gets a float, float3 or float4 one, the smoothed kind when smoothing_ holds its
// key. A 3-float record whose key has damping 0.8 becomes a ShaderFloat3SmoothVar with gain 1 and
// decay 0.8; other counts, such as 2, make no variable.
void QFXShaderEffect::BindDataUniforms() {
    if (!dataSource_ || !program_) return;
    DataStoreIterator it(*dataSource_);
    it.Begin();
    while (const DataStoreRecord* r = it.Next()) {
        // The host had no such record: nothing to bind to.
        if (!r->value) continue;
        const char* name = DataKeyNames::NameOf(r->keyId | r->prefix);
        if (!name) continue;
        const int location = program_->GetUniformLocation(name);
        if (location == -1) continue;
        // Looked up by keyId alone, so one damping covers that key under every prefix.
        const auto smooth = smoothing_.find(r->keyId);
        std::shared_ptr<ShaderVar> var;
        if (r->valueType == kDataValueInt && r->count == 1) {
            var = std::make_shared<ShaderIntVar>(location, static_cast<const int32_t*>(r->value));
        } else if (r->valueType == kDataValueDouble && r->count == 1) {
            var = std::make_shared<ShaderDoubleVar>(location, static_cast<const double*>(r->value));
        } else if (r->valueType == kDataValueFloatArray) {
            const float* f = static_cast<const float*>(r->value);
            const bool smoothed = smooth != smoothing_.end();
            const double decay = smoothed ? smooth->second : 0.0;
            switch (r->count) {
                case 1:
                    if (smoothed)
                        var = std::make_shared<ShaderFloatSmoothVar>(location, f, kVariableGain,
                                                                     decay);
                    else
                        var = std::make_shared<ShaderFloatVar>(location, f);
                    break;
                case 3:
                    if (smoothed)
                        var = std::make_shared<ShaderFloat3SmoothVar>(location, f, kVariableGain,
                                                                      decay);
                    else
                        var = std::make_shared<ShaderFloat3Var>(location, f);
                    break;
                case 4:
                    if (smoothed)
                        var = std::make_shared<ShaderFloat4SmoothVar>(location, f, kVariableGain,
                                                                      decay);
                    else
                        var = std::make_shared<ShaderFloat4Var>(location, f);
                    break;
                default:
                    break;
            }
        }
        if (!var) continue;
        // The program gets a raw pointer, while variables_ owns the variable for the effect's
        // lifetime.
        program_->AddVariable(var.get());
        variables_.push_back(std::move(var));
    }
    it.End();
}

// Affects only variables made by later BindDataUniforms calls; variables already bound keep their
// kind and decay.
void QFXShaderEffect::SetDataSmoothing(int dataKey, double damping) {
    MutexLock hold(lock_);
    smoothing_[dataKey] = damping;
}

namespace {

// Textures made by LoadExternalTexture, by name, so an effect handed the bare id shares it.
// Render thread only. Never destroyed, so an effect dying during static destruction finds it.
std::map<int, std::weak_ptr<const unsigned>>& ExternalTextures() {
    static auto* textures = new std::map<int, std::weak_ptr<const unsigned>>();
    return *textures;
}

}  // namespace

// A null path fails without touching *why, and every failure leaves the current external texture
// as it was.
bool QFXShaderEffect::LoadExternalTexture(const char* path, std::string* why) {
    if (!path) return false;
    MutexLock gl(*GlobalGLMutex());
    const TextureRecord record = PngTexture::Load(path, why);
    if (record.name == 0) return false;
    if (record.target != GL_TEXTURE_2D) {
        // A picture one pixel high becomes a 1D texture, which unit 1's 2D binding cannot show.
        glDeleteTextures(1, &record.name);
        if (why) *why = "is one pixel high, which makes a 1D texture an effect cannot show";
        return false;
    }
    const int id = static_cast<int>(record.name);
    // The deleter runs when the last holding effect lets go: it drops the registry entry and
    // deletes the GL texture only if a context is current.
    std::shared_ptr<const unsigned> owner(new unsigned(record.name), [id](const unsigned* name) {
        ExternalTextures().erase(id);
        if (GLCaps::HasCurrentContext()) {
            MutexLock gl(*GlobalGLMutex());
            glDeleteTextures(1, name);
        }
        delete name;
    });
    // The registry holds only a weak reference, so the effects alone keep the texture alive.
    ExternalTextures()[id] = owner;
    // Replacing the owner releases the previous texture, freeing it if this effect was its last
    // holder.
    externalTextureOwner_ = std::move(owner);
    externalTexture_ = id;
    return true;
}

// An id in the registry shares ownership; any other id is bound as a bare GL name the effect never
// frees, and ids of 0 or less turn the external texture off.
void QFXShaderEffect::SetExternalTexture(int id) {
    const auto it = ExternalTextures().find(id);
    externalTextureOwner_ = it == ExternalTextures().end() ? nullptr : it->second.lock();
    externalTexture_ = id;
}

void QFXShaderEffect::HueColour(double value, float rgb[3]) {
    const float h = static_cast<float>((value - 0.5) * 6.0);
    rgb[0] = Clamp01(std::fabs(h) - 1.0f);
    float g = h + 2.0f;
    if (g > 3.0f) g -= 6.0f;
    rgb[1] = Clamp01(std::fabs(g) - 1.0f);
    float b = g + 2.0f;
    if (b > 3.0f) b -= 6.0f;
    rgb[2] = Clamp01(std::fabs(b) - 1.0f);
}

// ratio carries the main value and rgb its hue colour, which is also kept in hue_.
void QFXShaderEffect::SendStandardUniforms() {
    if (ratioLocation_ != -1)
        program_->SetUniform1f(ratioLocation_, static_cast<float>(currentValue_));
    if (timeLocation_ != -1) program_->SetUniform1f(timeLocation_, time_);
    if (ratioTimeLocation_ != -1) program_->SetUniform1f(ratioTimeLocation_, ratioTime_);
    if (beatPhaseLocation_ != -1) program_->SetUniform1f(beatPhaseLocation_, beatPhase_);
    if (rgbLocation_ != -1) {
        HueColour(currentValue_, hue_);
        program_->SetUniform3f(rgbLocation_, hue_[0], hue_[1], hue_[2]);
    }
}

void QFXShaderEffect::BindInput() {
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (renderTargets_.First()) renderTargets_.First()->BindTexture();
}

void QFXShaderEffect::SendAndBindProgram() {
    if (!program_) return;
    SendStandardUniforms();
    program_->Bind();
}

void QFXShaderEffect::UnbindInputAndProgram() {
    glActiveTextureARB(GL_TEXTURE0_ARB);
    if (renderTargets_.First()) renderTargets_.First()->UnbindTexture();
    if (program_) program_->Unbind();
}

// Unit 0 is made active again before the program is bound, so later texture calls reach the input.
void QFXShaderEffect::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    BindInput();
    if (externalTexture_ > 0) {
        glActiveTextureARB(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(externalTexture_));
        glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    SendAndBindProgram();
}

void QFXShaderEffect::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (externalTexture_ > 0) {
        glActiveTextureARB(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
    }
    UnbindInputAndProgram();
}

// Each cell is its own four-vertex strip. s follows the rows and t the columns reversed: with 4
// columns, column 0 takes t from 1 to 0.75 and column 3 from 0.25 to 0; with 4 rows, row 1 takes s
// from 0.25 to 0.5. A declared middleVertex attribute gets the cell's centre before each draw.
void QFXShaderEffect::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    if (columns_ > 0 && rows_ > 0) {
        const float C = static_cast<float>(columns_);
        const float R = static_cast<float>(rows_);
        const float w = (x1 - x0) / C;
        const float h = (y1 - y0) / R;
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        for (int i = 0; i < columns_; ++i) {
            const float xa = x0 + i * w;
            const float xb = x0 + (i + 1) * w;
            const float tA = (C - i) / C;
            const float tB = (C - i - 1) / C;
            for (int j = 0; j < rows_; ++j) {
                const float ya = y0 + j * h;
                const float yb = y0 + (j + 1) * h;
                const float sA = j / R;
                const float sB = (j + 1) / R;
                const GLfloat vertices[] = {xa, ya, xa, yb, xb, ya, xb, yb};
                const GLfloat texCoords[] = {sA, tA, sB, tA, sA, tB, sB, tB};
                if (program_ && middleVertexIndex_ != -1)
                    program_->SetVertexAttrib3f(middleVertexIndex_, (xa + xb) / 2, (ya + yb) / 2,
                                                0.0f);
                glVertexPointer(2, GL_FLOAT, 0, vertices);
                glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
        }
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    UnbindFirstTexture();
}

void QFXShaderEffect::Render(const TexturePair* input, float time, bool visible, float aspect,
                             float, float) {
    RunRenderPass(input, time, visible, aspect, PassSteps{});
}

QFXEffect* QFXShaderEffect::Clone() {
    MutexLock hold(lock_);
    QFXShaderEffect* copy =
        new QFXShaderEffect(id_, name_, className_, type_, defaultValue_, columns_, rows_);
    CopyInto(copy);
    return copy;
}

// Smoothing is copied before the program so later bindings in the copy see the dampings; the
// copy's SetProgram makes its own clone, so the two effects never share a program.
void QFXShaderEffect::CopyInto(QFXShaderEffect* copy) {
    MutexLock hold(lock_);
    for (const auto& [key, damping] : smoothing_) copy->SetDataSmoothing(key, damping);
    if (program_) copy->SetProgram(program_);
    copy->SetExternalTexture(externalTexture_);
    copy->SetValue(currentValue_);
}
