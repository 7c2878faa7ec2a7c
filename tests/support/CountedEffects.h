#pragma once
// Effect, two-source and transition doubles that count their live copies and remember what
// the slots and units hand them, for tests of the slots and the units without GL.
// Header-only: the effects and engine tests link it with the effects library.
// Threads: the test's thread; Counts() is reset by each test (ResetCounts).

#include <cmath>
#include <string>
#include <vector>

#include "effects/EffectLibrary.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectFader.h"
#include "effects/QFXEffectTwoSource.h"

namespace tvtest {

struct EffectCounts {
    int alive = 0;                                // copies not deleted yet
    int made = 0;                                 // copies ever made (prototypes included)
    int widthAtDelete = -1, heightAtDelete = -1;  // the last size a deleted effect double had
};
inline EffectCounts& Counts() {
    static EffectCounts counts;
    return counts;
}
inline void ResetCounts() { Counts() = EffectCounts(); }

// What an effect double was handed.
struct Handed {
    int renders = 0;
    const TexturePair* input = nullptr;  // the pair of the last Render
    float time = -1, aspect = -1;
    bool visible = false;
    int width = -1, height = -1, sizeCalls = 0;
    double value = NAN, bpm = NAN;
    double parameters[4] = {NAN, NAN, NAN, NAN};
    DeckDataStore* store = nullptr;
};

// Records the calls of the effect interface shared by the doubles below.
template <class Base>
class Recording : public Base {
public:
    using Base::Base;
    void SetDataSource(DeckDataStore* s) override {
        handed.store = s;
        Base::SetDataSource(s);
    }
    void SetOutputSize(int w, int h) override {
        handed.width = w;
        handed.height = h;
        ++handed.sizeCalls;
        Base::SetOutputSize(w, h);
    }
    void SetValue(double v) override {
        handed.value = v;
        Base::SetValue(v);
    }
    void SetBPM(double b) override { handed.bpm = b; }
    void SetParameter(int i, double v) override {
        if (i >= 0 && i < 4) handed.parameters[i] = v;
    }
    Handed handed;
};

class CountedEffect : public Recording<QFXEffect> {
public:
    CountedEffect(EffectId id, int type = 0x12)
        : Recording<QFXEffect>(id, u"Counted", u"Test", type) {
        ++Counts().alive;
        ++Counts().made;
    }
    ~CountedEffect() override {
        --Counts().alive;
        Counts().widthAtDelete = handed.width;
        Counts().heightAtDelete = handed.height;
    }
    void Render(const TexturePair* input, float time, bool visible, float aspect, float t,
                float s) override {
        ++handed.renders;
        handed.input = input;
        handed.time = time;
        handed.visible = visible;
        handed.aspect = aspect;
        QFXEffect::Render(input, time, visible, aspect, t, s);
    }
    QFXEffect* Clone() override { return new CountedEffect(GetId(), GetType()); }
};

class CountedTwoSource : public Recording<QFXEffectTwoSource> {
public:
    explicit CountedTwoSource(EffectId id)
        : Recording<QFXEffectTwoSource>(id, u"Two", u"Test", 0x12, 0.0, 1, 1) {
        ++Counts().alive;
        ++Counts().made;
    }
    ~CountedTwoSource() override { --Counts().alive; }
    QFXEffect* Clone() override { return new CountedTwoSource(GetId()); }
};

class CountedFader : public Recording<QFXEffectFader> {
public:
    explicit CountedFader(EffectId id) : Recording<QFXEffectFader>(id, u"Fader", u"Test") {
        ++Counts().alive;
        ++Counts().made;
    }
    ~CountedFader() override { --Counts().alive; }
    void Render(const TexturePair*, float time, bool visible, float aspect, float, float) override {
        ++handed.renders;
        handed.time = time;
        handed.visible = visible;
        handed.aspect = aspect;
        renderedLeft = GetLeftSource();
        renderedRight = GetRightSource();
    }
    void SetAspect(float a) override {
        aspectsSet.push_back(a);
        QFXEffectFader::SetAspect(a);
    }
    QFXEffect* Clone() override { return new CountedFader(GetId()); }
    QFXEffect* renderedLeft = nullptr;
    QFXEffect* renderedRight = nullptr;
    std::vector<float> aspectsSet;
};

}  // namespace tvtest
