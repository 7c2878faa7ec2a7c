#pragma once
// The seam through which the unit graph makes deck, effect and fader units and reaches a
// fader's two inputs (the default factory: MovieUnit, EffectUnit, FaderUnit); tests install
// factories of their own.
// Threads: main thread during the build; GetFaderInput also on the render thread (Prepare).

class BaseUnit;

class UnitFactory {
public:
    static constexpr int kSideA = 0;
    static constexpr int kSideB = 1;

    virtual ~UnitFactory() = default;

    virtual BaseUnit* MakeMovieUnit(int hostKind, int instance);
    virtual BaseUnit* MakeEffectUnit(int hostKind, int instance);
    virtual BaseUnit* MakeFaderUnit(int hostKind, int instance);
    // The instance a fader's input record names (kFaderInputARecord for A, kFaderInputBRecord for
    // B); 0 when unreadable.
    virtual int GetFaderInputId(BaseUnit* fader, int side);
    virtual void SetFaderInput(BaseUnit* fader, int side, BaseUnit* input);
    // A fader's input; null when the unit is not a fader or has none on that side.
    virtual BaseUnit* GetFaderInput(BaseUnit* unit, int side);

    // The factory in use: the default one unless a test or a later unit set installed another.
    static UnitFactory& Current();
    // null restores the default; the caller keeps ownership.
    static void Install(UnitFactory* factory);
};
