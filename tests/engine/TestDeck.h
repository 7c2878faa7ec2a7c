#pragma once
// A deck stand-in for the mixer units' tests: a BaseUnit with a data store and an output
// effect the test gives, which (like a movie deck's source effect) appears only once the deck
// has prepared. Not attached to any host container.
// Threads: the test's thread.

#include "effects/DeckDataStore.h"
#include "engine/BaseUnit.h"

namespace tvtest {

class TestDeck : public BaseUnit {
public:
    explicit TestDeck(QFXEffect* output, int instance = 100)
        : BaseUnit(kHostKind, instance), output_(output) {}

    void Prepare() override {
        prepared_ = true;
        ++prepares;
        BaseUnit::Prepare();
    }
    void Update(double) override { ++updates; }
    QFXEffect* GetOutputEffect() override { return prepared_ ? output_ : nullptr; }
    DeckDataStore* GetDataStore() override { return &store; }
    void SetSecondSource(QFXEffect* effect) override { secondSource = effect; }

    DeckDataStore store;
    QFXEffect* secondSource = nullptr;
    int prepares = 0, updates = 0;

private:
    QFXEffect* output_;
    bool prepared_ = false;
};

}  // namespace tvtest
