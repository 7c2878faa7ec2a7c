#include "engine/UnitFactory.h"

#include <atomic>

#include "engine/MovieUnit.h"
#include "engine/StandInUnit.h"
#include "engine/UnitGraph.h"

namespace {
std::atomic<UnitFactory*> installed{nullptr};

StandInUnit* Fader(BaseUnit* unit) {
    auto* standIn = dynamic_cast<StandInUnit*>(unit);
    return standIn && standIn->HasTwoInputs() ? standIn : nullptr;
}
}  // namespace

BaseUnit* UnitFactory::MakeMovieUnit(int hostKind, int instance) { return new MovieUnit(hostKind, instance); }

BaseUnit* UnitFactory::MakeEffectUnit(int hostKind, int instance) {
    return new StandInUnit(hostKind, instance, UnitGraph::kEffectContainer,
                           UnitGraph::kEffectInputRecord);
}

BaseUnit* UnitFactory::MakeFaderUnit(int hostKind, int instance) {
    return new StandInUnit(hostKind, instance, UnitGraph::kFaderContainer, 0, true,
                           UnitGraph::kFaderInputARecord, UnitGraph::kFaderInputBRecord);
}

int UnitFactory::GetFaderInputId(BaseUnit* fader, int side) {
    StandInUnit* f = Fader(fader);
    return f ? f->GetSideInputId(side) : 0;
}

void UnitFactory::SetFaderInput(BaseUnit* fader, int side, BaseUnit* input) {
    if (StandInUnit* f = Fader(fader))
        f->SetSideInput(side, input);
}

BaseUnit* UnitFactory::GetFaderInput(BaseUnit* unit, int side) {
    StandInUnit* f = Fader(unit);
    return f ? f->GetSideInput(side) : nullptr;
}

UnitFactory& UnitFactory::Current() {
    static UnitFactory standard;
    UnitFactory* factory = installed.load();
    return factory ? *factory : standard;
}

void UnitFactory::Install(UnitFactory* factory) { installed.store(factory); }
