#pragma once

#include <memory>
#include <vector>

#include "effects/EffectTypeFlags.h"

class EffectPublish;
class QFXEffect;

// The process-wide catalogue: one prototype per entry, cloned out to the slots, plus shared
// instances (the overlay's image effects) handed out as themselves.
// Threads: render thread only (start-up publish, unit updates, teardown); no lock.
class EffectLibrary {
public:
    static EffectLibrary* GetInstance();
    // Deletes the publisher and the prototypes; shared instances stay with their owner.
    static void DestroyInstance();

    // The library owns the publisher from here on.
    void SetPublisher(EffectPublish* publisher);
    // Fills the prototype list in catalogue order and publishes every entry.
    void LoadAll();

    // Appends a prototype (owned by the library from here on); catalogue loaders use it.
    void AddPrototype(QFXEffect* prototype);
    // Appends a shared instance; the caller keeps it and deletes it after the library is gone.
    void AddSharedInstance(QFXEffect* instance);
    // Forgets a shared instance its owner is about to delete.
    void RemoveSharedInstance(QFXEffect* instance);
    bool IsSharedInstance(const QFXEffect* effect) const;

    // A clone of the first prototype with that id (the caller's, given back through Release),
    // else the first shared instance with it, else null.
    QFXEffect* FindById(EffectId id);
    // Deletes a clone; a shared instance or null is left alone.
    void Release(QFXEffect* effect);

    const std::vector<std::unique_ptr<QFXEffect>>& Prototypes() const { return prototypes_; }

private:
    EffectLibrary();
    ~EffectLibrary();

    std::unique_ptr<EffectPublish> publisher_;
    std::vector<std::unique_ptr<QFXEffect>> prototypes_;
    std::vector<QFXEffect*> shared_;
};

// The id an entry must use: the wanted one when it is non-zero and not claimed yet in this
// process, otherwise a fresh unclaimed one; the answer is claimed. Render thread only.
EffectId ClaimEffectId(EffectId wanted);
// True for the ids of the built-in effects and transitions, the movie source and the overlay's
// two image effects: a description entry never keeps one of them.
bool IsBuiltInEffectId(EffectId id);
// Forgets every claim, as a fresh process starts (tests that need to know what is claimed).
void ForgetEffectIdClaims();
