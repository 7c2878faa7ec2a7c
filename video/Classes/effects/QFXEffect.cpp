/*
 * Implements the base effect: the empty effect's render, the shared passes of the drawing effects,
 * the quad and texture-coordinate helpers, and the clock. A host value passes through hostValue_
 * to become the smoother's target, and each render pass eases currentValue_ one step toward that
 * target. UpdateClock then derives ratioTime_ and beatPhase_ from the value and the store's tempo.
 * Drawing steps take the GL lock before lock_. They leave the output in the second target of
 * renderTargets_, or pass the input through when bypassed or without a target.
 */
#include "effects/QFXEffect.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>

#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"

namespace {

constexpr int kEffectLockTag = 1000;
constexpr double kValueRate = 5.0;
constexpr double kValueDamping = 0.95;
// Key under which the store is asked for the tempo as a double.
constexpr int32_t kTempoKey = hostlink::wire::kKeySongPitchedBPM;
// Used when there is no tempo, or the tempo is not finite above 1.
constexpr double kDefaultBpm = 120.0;

}  // namespace

QFXEffect::QFXEffect(EffectId id, const std::u16string& name, const std::u16string& className,
                     int type)
    : lock_(kEffectLockTag),
      valueSmoother_(kValueRate, kValueDamping),
      type_(type),
      id_(id),
      name_(name),
      className_(className) {}

QFXEffect::~QFXEffect() = default;

bool QFXEffect::IsSupported() { return supported_; }
bool QFXEffect::IsBypassed() { return bypassed_; }
void QFXEffect::SetBypassed(bool bypassed) { bypassed_ = bypassed; }

void QFXEffect::SetLinkedEffect(QFXEffect* linked) {
    MutexLock hold(lock_);
    linkedEffect_ = linked;
}

QFXEffect* QFXEffect::GetLinkedEffect() { return linkedEffect_; }
void QFXEffect::SetType(int type) { type_ = type; }
int QFXEffect::GetType() { return type_; }

void QFXEffect::SetName(const std::u16string& name) {
    MutexLock hold(lock_);
    name_ = name;
}

std::u16string QFXEffect::GetName() { return name_; }

void QFXEffect::SetClass(const std::u16string& className) {
    MutexLock hold(lock_);
    className_ = className;
}

std::u16string QFXEffect::GetClass() { return className_; }

void QFXEffect::SetId(EffectId id) {
    MutexLock hold(lock_);
    id_ = id;
}

EffectId QFXEffect::GetId() { return id_; }

void QFXEffect::SetValue(double value) {
    MutexLock hold(lock_);
    // Clamped first; currentValue_ only moves toward this target during render passes.
    valueSmoother_.SetTarget(hostValue_.Accept(value));
}

double QFXEffect::GetValueTarget() {
    MutexLock hold(lock_);
    return valueSmoother_.Target();
}

void QFXEffect::SetParameter(int, double) {}
void QFXEffect::SetBPM(double) {}
DeckDataStore* QFXEffect::GetDataSource() { return dataSource_; }

void QFXEffect::SetDataSource(DeckDataStore* store) {
    dataSource_ = store;
    // Looked up once per store; a null store clears the pointer, so UpdateClock falls back to
    // kDefaultBpm.
    tempo_ = store ? static_cast<const double*>(
                         store->GetValueOfType(kTempoKey, kDataValueDouble, nullptr))
                   : nullptr;
}

// The empty effect draws nothing. It adopts the input's pair uncrossed, so its output is the
// input's picture, and it leaves the clock alone.
void QFXEffect::Render(const TexturePair* input, float, bool visible, float aspect, float,
                       float sourceAspect) {
    MutexLock hold(lock_);
    currentValue_ = valueSmoother_.Update();
    aspect_ = aspect;
    sourceAspect_ = sourceAspect;
    visible_ = visible;
    renderTargets_.Assign(input);
}

void QFXEffect::RunRenderPass(const TexturePair* input, float time, bool visible, float aspect,
                              PassSteps steps) {
    // Same order as every other drawing step: GL lock first, then lock_.
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    currentValue_ = valueSmoother_.Update();
    visible_ = visible;
    aspect_ = aspect;
    if (steps.advanceClock) UpdateClock(time);
    // Taken crossed so the draw below writes into the second target.
    renderTargets_.AssignSwapped(input);
    // Runs with both locks held and the pair already set, before the main draw.
    if (steps.afterPair) steps.afterPair();
    RenderTargetFBO* target = renderTargets_.Second();
    if (!bypassed_ && steps.canDraw && target && target->Begin()) {
        // Rotates the view a quarter turn, then maps the unit square onto the target.
        glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
        gluOrtho2D(0.0, 1.0, 0.0, 1.0);
        if (steps.clear) glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        DrawQuad(0.0f, 0.0f, 1.0f, 1.0f);
        target->End();
    } else {
        // Swapping back leaves the input's picture in the second target, so the output is the
        // input unchanged.
        renderTargets_.Swap();
    }
}

void QFXEffect::SetOutputSize(int, int) {}

void QFXEffect::ResetToDefault() {
    MutexLock hold(lock_);
    // Sets only the current value; the smoother's target is left as it was.
    currentValue_ = defaultValue_;
}

double QFXEffect::GetDefaultValue() { return defaultValue_; }

void QFXEffect::SetDefaultValue(double value) {
    MutexLock hold(lock_);
    defaultValue_ = value;
}

float QFXEffect::GetTime() { return time_; }
float QFXEffect::GetAspect() { return aspect_; }
float QFXEffect::GetTargetAspect() { return aspect_; }
float QFXEffect::GetSourceAspect() { return aspect_; }
void QFXEffect::SetAspect(float aspect) { aspect_ = aspect; }
int QFXEffect::GetAuxInt1() { return auxInt1_; }
int QFXEffect::GetAuxInt2() { return auxInt2_; }

void QFXEffect::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    // A pair without a first target binds nothing.
    if (renderTargets_.First()) renderTargets_.First()->BindTexture();
}

void QFXEffect::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    if (renderTargets_.First()) renderTargets_.First()->UnbindTexture();
}

void QFXEffect::BindSecondTexture() {
    MutexLock gl(*GlobalGLMutex());
    if (renderTargets_.Second()) renderTargets_.Second()->BindTexture();
}

void QFXEffect::UnbindSecondTexture() {
    MutexLock gl(*GlobalGLMutex());
    if (renderTargets_.Second()) renderTargets_.Second()->UnbindTexture();
}

// The corners follow the same rotated mapping as DrawMappedQuad: TopLeft is (1, 1) and BottomRight
// is (0, 0).
void QFXEffect::TexCoordBottomLeft() {
    MutexLock gl(*GlobalGLMutex());
    glTexCoord2f(0.0f, 1.0f);
}

void QFXEffect::TexCoordTopLeft() {
    MutexLock gl(*GlobalGLMutex());
    glTexCoord2f(1.0f, 1.0f);
}

void QFXEffect::TexCoordBottomRight() {
    MutexLock gl(*GlobalGLMutex());
    glTexCoord2f(0.0f, 0.0f);
}

void QFXEffect::TexCoordTopRight() {
    MutexLock gl(*GlobalGLMutex());
    glTexCoord2f(1.0f, 0.0f);
}

bool QFXEffect::GetVisible() { return visible_; }

// Carries over only id, names, type and value. The value goes through SetValue, so it is clamped
// and becomes the copy's target, while the copy's currentValue_ stays 0 until its first pass.
QFXEffect* QFXEffect::Clone() {
    QFXEffect* copy = new QFXEffect(id_, name_, className_, type_);
    copy->SetValue(currentValue_);
    return copy;
}

double* QFXEffect::GetValuePtr() { return &currentValue_; }
void QFXEffect::SetRenderTargets(const TexturePair*) {}
void QFXEffect::ReleaseRenderTargets() {}
TexturePair* QFXEffect::GetRenderTargets() { return &renderTargets_; }

void QFXEffect::DrawRotatedQuad(float x0, float y0, float x1, float y1) {
    DrawMappedQuad(x0, y0, x1, y1, 0.0f, 1.0f, 0.0f, 1.0f);
}

void QFXEffect::DrawMappedQuad(float x0, float y0, float x1, float y1, float sLo, float sHi,
                               float tLo, float tHi) {
    // Counter-clockwise in the drawing coordinates: the picture's front faces +z, so the
    // transitions that cull turned-away faces keep it.
    const GLfloat vertices[] = {x0, y0, x1, y0, x0, y1, x1, y1};
    // With the default ranges, corner (x0, y0) gets (0, 1), (x1, y0) gets (0, 0), and (x1, y1)
    // gets (1, 0): s follows y and t runs against x.
    const GLfloat texCoords[] = {sLo, tHi, sLo, tLo, sHi, tHi, sHi, tLo};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void QFXEffect::RenderFixedPass(const TexturePair* input, bool visible, float aspect,
                                float sourceAspect, bool clearFirst) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    currentValue_ = valueSmoother_.Update();
    visible_ = visible;
    aspect_ = aspect;
    sourceAspect_ = sourceAspect;
    renderTargets_.AssignSwapped(input);
    RenderTargetFBO* target = renderTargets_.Second();
    // A target that fails Begin is treated like bypass.
    if (!bypassed_ && target && target->Begin()) {
        if (clearFirst) glClear(GL_COLOR_BUFFER_BIT);
        glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
        gluOrtho2D(0.0, 1.0, 0.0, 1.0);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        DrawQuad(0.0f, 0.0f, 1.0f, 1.0f);
        target->End();
    } else {
        renderTargets_.Swap();
    }
}

void QFXEffect::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    RenderTargetFBO* second = renderTargets_.Second();
    // Without a second target the quad is drawn untextured.
    if (second) second->BindTexture();
    DrawRotatedQuad(x0, y0, x1, y1);
    if (second) second->UnbindTexture();
}

void QFXEffect::DrawIfVisible(float x0, float y0, float x1, float y1) {
    if (!visible_) return;
    if (renderTargets_.Second()) {
        // The qualified call skips any override, so the base quad draws the target picture.
        QFXEffect::DrawQuad(x0, y0, x1, y1);
        return;
    }
    // No picture in a target: an untextured quad would show white, so draw it live.
    if (drawingLive_) return;
    drawingLive_ = true;
    if (liveInput_)
        liveInput_->DrawIfVisible(x0, y0, x1, y1);
    else
        DrawQuad(x0, y0, x1, y1);
    drawingLive_ = false;
}

void QFXEffect::UpdateClock(float seconds) {
    timeStep_ = seconds - time_;
    time_ = seconds;
    const double v = currentValue_;
    // At value 0.5 the step is 100^0 - 0.1 = 0.9 per second; at 1 it is 9.9; at 0 it is 0, so
    // ratioTime_ stands still.
    ratioTime_ = static_cast<float>(ratioTime_ - (std::pow(100.0, v - 0.5) - 0.1) * timeStep_);

    double bpm = kDefaultBpm;
    if (tempo_) {
        double tempo;
        std::memcpy(&tempo, tempo_, sizeof tempo);  // lives in the host's block
        if (std::isfinite(tempo) && tempo > 1.0) bpm = tempo;
    }
    const double beatLength = 60.0 / bpm;
    // At 120 bpm a beat lasts 0.5 s, so at 1.25 s the remainder is 0.25 and the phase is 0.5.
    beatPhase_ =
        static_cast<float>(std::fmod(static_cast<double>(seconds), beatLength) / beatLength);
}
