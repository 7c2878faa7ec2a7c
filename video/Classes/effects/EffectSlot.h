#pragma once

#include <memory>

#include "effects/EffectTypeFlags.h"

class DeckDataStore;
class QFXEffect;

// What an effect unit holds: the one effect the host chose, as the slot's own copy from the
// library, with the settings every newly chosen effect inherits (bypass, data store, output
// size, second source). An empty slot renders the empty effect.
// Threads: render thread only; no lock (the held effect locks itself). Destroy it before the
// library, with the GL context current (the held effect frees its targets then).
class EffectSlot {
public:
    EffectSlot();
    ~EffectSlot();
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    // Replaces the held effect by a copy of the library's entry; an unknown id changes nothing.
    void SelectEffect(EffectId id);
    // Gives the held effect back and holds nothing.
    void Detach();
    QFXEffect* GetEffect() const { return effect_; }
    // What the next unit reads this frame: the held effect, or for a shared instance (which
    // every slot holding it renders in turn) this slot's own record of its last output.
    QFXEffect* GetOutputEffect() const;

    void SetDataSource(DeckDataStore* store);
    // The effect whose targets feed a two-source effect. Also reaches a two-source effect
    // already held: the other deck's source may only exist after the first selection.
    void SetSecondSource(QFXEffect* source);
    QFXEffect* GetSecondSource() const { return secondSource_; }
    void SetOutputSize(int width, int height);
    void SetBypassed(bool bypassed);
    void SetParameter(int index, double value);
    void SetValue(double value);
    void SetBPM(double bpm);

    // One frame from the input's targets; an empty slot first selects the empty effect.
    void Render(double time, QFXEffect* input);

private:
    void HandSecondSource(QFXEffect* effect);

    QFXEffect* effect_ = nullptr;
    std::unique_ptr<QFXEffect> sharedOutput_;  // made when a shared instance is first rendered
    DeckDataStore* dataSource_ = nullptr;
    QFXEffect* secondSource_ = nullptr;
    float width_ = 512.0f;
    float height_ = 512.0f;
};
