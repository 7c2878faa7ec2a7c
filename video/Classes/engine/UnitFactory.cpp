/*
 * Makes deck, effect and fader units. Fader access goes through a checked cast, so any other kind
 * of unit gives 0, null or no change. Current returns the installed factory when one is set, and a
 * function-local default otherwise.
 */
#include "engine/UnitFactory.h"

#include <atomic>

#include "engine/EffectUnit.h"
#include "engine/FaderUnit.h"
#include "engine/MovieUnit.h"

namespace {
std::atomic<UnitFactory*> installed{nullptr};

FaderUnit* Fader(BaseUnit* unit) { return dynamic_cast<FaderUnit*>(unit); }
}  // namespace

BaseUnit* UnitFactory::MakeMovieUnit(int hostKind, int instance) {
    return new MovieUnit(hostKind, instance);
}

BaseUnit* UnitFactory::MakeEffectUnit(int hostKind, int instance) {
    return new EffectUnit(hostKind, instance);
}

BaseUnit* UnitFactory::MakeFaderUnit(int hostKind, int instance) {
    return new FaderUnit(hostKind, instance);
}

// Side A or B reads the matching id; any other side gives 0.
int UnitFactory::GetFaderInputId(BaseUnit* fader, int side) {
    FaderUnit* f = Fader(fader);
    if (!f) return 0;
    if (side == kSideA) return f->GetInputAId();
    return side == kSideB ? f->GetInputBId() : 0;
}

// An unknown side is ignored rather than falling through to B.
void UnitFactory::SetFaderInput(BaseUnit* fader, int side, BaseUnit* input) {
    FaderUnit* f = Fader(fader);
    if (!f) return;
    if (side == kSideA)
        f->SetInputA(input);
    else if (side == kSideB)
        f->SetInputB(input);
}

BaseUnit* UnitFactory::GetFaderInput(BaseUnit* unit, int side) {
    FaderUnit* f = Fader(unit);
    if (!f) return nullptr;
    if (side == kSideA) return f->GetInputA();
    return side == kSideB ? f->GetInputB() : nullptr;
}

UnitFactory& UnitFactory::Current() {
    static UnitFactory standard;
    UnitFactory* factory = installed.load();
    // Install stores the pointer only, so an installed factory must outlive its use here.
    return factory ? *factory : standard;
}

void UnitFactory::Install(UnitFactory* factory) { installed.store(factory); }
