#pragma once
// Kind 3, "kxtv_sharing": the host's block, which the engine opens. The host lays out the
// root (version 768, deck and overlay containers), then its output unit and one container per
// unit below it, each a child of the root with the next instance number, and publishes with
// FinishLayout. A parent's record that names its input unit gets the new unit's instance as
// its initial value.
//
// Unit nodes handed out are builder nodes: they live only until FinishLayout. Every call that
// takes one checks that it is a unit of the layout still open, so a stale node reads as none.
//
// Threads: as CInterprocessComms.
#include <cstdint>

#include "hostlink/KindChannel.h"
#include "hostlink/WireIds.h"

class CKolvexToOrvantaInterprocessComms : public KindChannel {
public:
    static constexpr int kKind = hostlink::wire::kHostKind;
    static constexpr uint32_t kOutputUnitContainer = hostlink::wire::kOutputContainer;
    static constexpr uint32_t kMovieUnit = hostlink::wire::kDeckContainer;
    static constexpr uint32_t kEffectUnit = hostlink::wire::kEffectContainer;
    static constexpr uint32_t kFaderUnit = hostlink::wire::kFaderContainer;
    static constexpr uint32_t kUnitRing = hostlink::wire::kUnitRing;

    CKolvexToOrvantaInterprocessComms() : KindChannel(kKind) {}

    // The output unit, instance 0: only while the layout is open and before any unit.
    RecordNode* AddOutputUnit();
    // A unit of type 256 (movie), 768 (effect) or 1024 (fader) with the next instance; the
    // parent's leaf `childId` receives that instance. Another type only uses up an instance
    // and answers null. Null, adding nothing, before the output unit, after FinishLayout or
    // when the block has no room for the container.
    RecordNode* AddUnit(uint32_t unitType, RecordNode* parent, uint32_t childId);
    // The instance of a unit node of the open layout; 0 for none or an unknown node.
    uint32_t UnitNumber(const RecordNode* node) const;
    uint32_t UnitCounter() const { return unitCounter_; }

protected:
    void LayRoot() override;

private:
    bool IsUnitNode(const RecordNode* node) const;

    int32_t unitCounter_ = 0;
};
