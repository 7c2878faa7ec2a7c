/*
 * Holds the single transition a fader unit draws and owns it outright. SelectFader swaps in a
 * library copy that inherits the store and aspect, plus either the old transition's sources and
 * targets or the stored output size. Render defaults to the crossfade and sets both sources each
 * frame.
 */
#include "effects/FaderSlot.h"

#include "effects/EffectLibrary.h"
#include "effects/QFXEffectFader.h"

FaderSlot::FaderSlot() = default;

FaderSlot::~FaderSlot() {
    if (!transition_) return;
    // The targets go with the transition, here on the render thread with the context current.
    transition_->ReleaseRenderTargets();
    delete transition_;
    transition_ = nullptr;
}

void FaderSlot::SetOutputSize(int width, int height) {
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    if (transition_) transition_->SetOutputSize(width, height);
}

void FaderSlot::SetOutputAspect(double aspect) {
    outputAspect_ = static_cast<float>(aspect);
    if (transition_) transition_->SetAspect(outputAspect_);
}

void FaderSlot::SetDataSource(DeckDataStore* store) { dataSource_ = store; }

void FaderSlot::SelectFader(EffectId id) {
    EffectLibrary* library = EffectLibrary::GetInstance();
    QFXEffect* e = library->FindById(id);
    if (!e) return;
    // A non-transition found under the id is given back at once.
    auto* next = dynamic_cast<QFXEffectFader*>(e);
    if (!next) {
        library->Release(e);
        return;
    }
    next->SetDataSource(dataSource_);
    next->SetAspect(outputAspect_);
    if (transition_) {
        next->SetLeftSource(transition_->GetLeftSource());
        next->SetRightSource(transition_->GetRightSource());
        // Reusing the old targets means the new transition needs no output size of its own.
        next->SetRenderTargets(transition_->GetRenderTargets());
    } else {
        next->SetOutputSize(static_cast<int>(width_), static_cast<int>(height_));
    }
    QFXEffectFader* previous = transition_;
    transition_ = next;
    // Released only after the new transition is installed.
    if (previous) library->Release(previous);
}

void FaderSlot::Render(double time, QFXEffect* left, QFXEffect* right) {
    if (!transition_) SelectFader(EffectIds::kCrossfade);
    if (!transition_ || !left || !right) return;
    transition_->SetLeftSource(left);
    transition_->SetRightSource(right);
    // The input pair is null because a transition reads its two sources itself; both side aspects
    // are fixed at 1.
    transition_->Render(nullptr, static_cast<float>(time), true, outputAspect_, 1.0f, 1.0f);
}
