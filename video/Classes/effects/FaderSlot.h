#pragma once

#include "effects/EffectTypeFlags.h"

class DeckDataStore;
class QFXEffect;
class QFXEffectFader;

// What a fader unit holds: its one selected transition, owned, with what every newly selected
// transition needs (store, output size, output aspect). A new selection takes over the old
// one's sources and render targets; an empty slot renders the plain crossfade.
// Threads: render thread only; no lock. Destroy it with the GL context current: the held
// transition's targets are freed then.
class FaderSlot {
public:
    FaderSlot();
    ~FaderSlot();
    FaderSlot(const FaderSlot&) = delete;
    FaderSlot& operator=(const FaderSlot&) = delete;

    void SetOutputSize(int width, int height);
    void SetOutputAspect(double aspect);
    // Kept for the next selection only; the held transition keeps its store.
    void SetDataSource(DeckDataStore* store);
    DeckDataStore* GetDataSource() const { return dataSource_; }
    // Replaces the held transition; an unknown id or an effect that is no transition changes
    // nothing (an effect copy is given back at once).
    void SelectFader(EffectId id);
    QFXEffectFader* GetFader() const { return transition_; }

    // One frame of the transition between left and right; nothing is drawn while one is missing.
    void Render(double time, QFXEffect* left, QFXEffect* right);

private:
    QFXEffectFader* transition_ = nullptr;
    DeckDataStore* dataSource_ = nullptr;
    float width_ = 512.0f;
    float height_ = 512.0f;
    float outputAspect_ = 1.0f;
};
