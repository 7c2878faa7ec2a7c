/*
 * Keeps one library effect per unit and carries its settings across reselection. SelectEffect
 * fetches a copy through FindById, gives it the bypass state, store, size and second source, and
 * only then releases the old one. Render feeds the held effect the input's targets each frame, and
 * falls back to the empty effect when nothing is held. A shared instance is rendered in turn by
 * every slot holding it, so each slot snapshots the result into its own SharedOutput;
 * GetOutputEffect then hands the next unit this slot's picture rather than the last renderer's.
 */
#include "effects/EffectSlot.h"

#include "effects/EffectLibrary.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectTwoSource.h"

namespace {

// A shared instance's output as one slot last saw it: its targets, visibility and aspects.
// Without it two slots holding the same instance would both show the second slot's picture.
class SharedOutput : public QFXEffect {
public:
    // Starts as the empty effect; the first Capture overwrites both its id and its type.
    SharedOutput()
        : QFXEffect(EffectIds::kEmptyEffect, u"", u"", EffectTypeFlags::kEmptyEffectType) {}
    // Called right after the shared instance renders for this slot, so each field records this
    // slot's frame before another slot renders over it.
    void Capture(QFXEffect* effect) {
        id_ = effect->GetId();
        type_ = effect->GetType();
        renderTargets_.Assign(effect->GetRenderTargets());
        visible_ = effect->GetVisible();
        aspect_ = effect->GetAspect();
        targetAspect_ = effect->GetTargetAspect();
        sourceAspect_ = effect->GetSourceAspect();
        time_ = effect->GetTime();
    }
    // Overridden because the base getters answer aspect_ for both aspects.
    float GetTargetAspect() override { return targetAspect_; }
    float GetSourceAspect() override { return sourceAspect_; }
    // Never rendered itself; its targets belong to the unit that fed the shared instance.
    void Render(const TexturePair*, float, bool, float, float, float) override {}
    // Ignored because it owns no targets to resize.
    void SetOutputSize(int, int) override {}

private:
    float targetAspect_ = 1.0f;
};

}  // namespace

EffectSlot::EffectSlot() = default;

EffectSlot::~EffectSlot() {
    if (!effect_) return;
    // Runs before Release, so the targets are freed even when Release deletes the clone.
    effect_->SetOutputSize(0, 0);  // frees its targets while the context is current
    EffectLibrary::GetInstance()->Release(effect_);
    effect_ = nullptr;
}

void EffectSlot::HandSecondSource(QFXEffect* effect) {
    // The type bit and the dynamic type must both agree before the second source is handed over.
    if (!effect || !(effect->GetType() & EffectTypeFlags::kTwoSource)) return;
    if (auto* twoSource = dynamic_cast<QFXEffectTwoSource*>(effect))
        twoSource->SetSecondSource(secondSource_ ? secondSource_->GetRenderTargets() : nullptr);
}

void EffectSlot::SelectEffect(EffectId id) {
    QFXEffect* next = EffectLibrary::GetInstance()->FindById(id);
    if (!next) return;
    // Bypass lives only in the held effect, so it is read from there; the first selection starts
    // unbypassed.
    next->SetBypassed(effect_ ? effect_->IsBypassed() : false);
    next->SetDataSource(dataSource_);
    next->SetOutputSize(static_cast<int>(width_), static_cast<int>(height_));
    HandSecondSource(next);
    // The new effect is installed before the old one is released. Release leaves a shared instance
    // alone, so reselecting the shared entry already held keeps it.
    QFXEffect* previous = effect_;
    effect_ = next;
    if (previous) EffectLibrary::GetInstance()->Release(previous);
}

void EffectSlot::Detach() {
    QFXEffect* previous = effect_;
    effect_ = nullptr;
    if (previous) EffectLibrary::GetInstance()->Release(previous);
}

void EffectSlot::SetDataSource(DeckDataStore* store) {
    dataSource_ = store;
    if (effect_) effect_->SetDataSource(store);
}

void EffectSlot::SetSecondSource(QFXEffect* source) {
    secondSource_ = source;
    HandSecondSource(effect_);
}

void EffectSlot::SetOutputSize(int width, int height) {
    // Stored so that the next selection gets the same size.
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    if (effect_) effect_->SetOutputSize(width, height);
}

void EffectSlot::SetBypassed(bool bypassed) {
    if (effect_) effect_->SetBypassed(bypassed);
}

void EffectSlot::SetParameter(int index, double value) {
    if (effect_) effect_->SetParameter(index, value);
}

void EffectSlot::SetValue(double value) {
    if (effect_) effect_->SetValue(value);
}

void EffectSlot::SetBPM(double bpm) {
    if (effect_) effect_->SetBPM(bpm);
}

void EffectSlot::Render(double time, QFXEffect* input) {
    // An empty slot selects the empty effect; if the library has none, nothing renders.
    if (!effect_) SelectEffect(EffectIds::kEmptyEffect);
    if (!effect_) return;
    // Without framebuffers a pass-through effect shows its input by drawing it.
    effect_->SetLiveInput(input);
    // The live input is already updated (to null here), so DrawIfVisible will not reach last
    // frame's input.
    if (!input) return;
    effect_->Render(input->GetRenderTargets(), static_cast<float>(time), input->GetVisible(),
                    input->GetAspect(), input->GetTargetAspect(), input->GetSourceAspect());
    // Only shared instances need a snapshot; a clone belongs to this slot alone.
    if (EffectLibrary::GetInstance()->IsSharedInstance(effect_)) {
        if (!sharedOutput_) sharedOutput_ = std::make_unique<SharedOutput>();
        static_cast<SharedOutput*>(sharedOutput_.get())->Capture(effect_);
    }
}

// Until a shared instance has rendered once here, there is no snapshot and the held effect is
// answered.
QFXEffect* EffectSlot::GetOutputEffect() const {
    if (sharedOutput_ && EffectLibrary::GetInstance()->IsSharedInstance(effect_))
        return sharedOutput_.get();
    return effect_;
}
