/*
 * Passes each BaseUnit lifecycle call on to up to two side inputs that it owns. It reads the
 * sides' ids from its side records and counts requests and resyncs without acting on them.
 */
#include "engine/StandInUnit.h"

// The container and input record are set before AttachToHost runs, so they are in place for it.
StandInUnit::StandInUnit(int hostKind, int instance, int containerId, int inputRecordId,
                         bool twoInputs, int inputARecordId, int inputBRecordId)
    : BaseUnit(hostKind, instance),
      m_twoInputs(twoInputs),
      m_sideRecords{inputARecordId, inputBRecordId} {
    m_containerId = containerId;
    m_inputRecordId = inputRecordId;
    AttachToHost();
}

StandInUnit::~StandInUnit() = default;

void StandInUnit::ReleaseInputs() {
    BaseUnit::ReleaseInputs();
    for (BaseUnit*& side : m_sides) {
        if (!side)
            continue;
        side->ReleaseInputs();
        delete side;
        side = nullptr;
    }
}

// Sides are prepared before the unit itself, whereas Update runs the unit first, then the sides,
// then publishes the preview.
void StandInUnit::Prepare() {
    for (BaseUnit* side : m_sides)
        if (side)
            side->Prepare();
    BaseUnit::Prepare();
}

void StandInUnit::Update(double t) {
    BaseUnit::Update(t);
    for (BaseUnit* side : m_sides)
        if (side)
            side->Update(t);
    PublishPreview(t);
}

void StandInUnit::SetOutputSize(int width, int height) {
    BaseUnit::SetOutputSize(width, height);
    for (BaseUnit* side : m_sides)
        if (side)
            side->SetOutputSize(width, height);
}

void StandInUnit::SetOutputAspect(double aspect) {
    BaseUnit::SetOutputAspect(aspect);
    for (BaseUnit* side : m_sides)
        if (side)
            side->SetOutputAspect(aspect);
}

// Only the unit's own result is returned; the sides' results are ignored.
bool StandInUnit::CreateOwnBlock() {
    const bool held = BaseUnit::CreateOwnBlock();
    for (BaseUnit* side : m_sides)
        if (side)
            side->CreateOwnBlock();
    return held;
}

void StandInUnit::SetSideInput(int side, BaseUnit* input) {
    if (m_twoInputs && (side == kSideA || side == kSideB))
        m_sides[side] = input;
}

BaseUnit* StandInUnit::GetSideInput(int side) const {
    return (side == kSideA || side == kSideB) ? m_sides[side] : nullptr;
}

// Gives 0 for a one-input unit or an unknown side; otherwise the side's record, read with fallback
// 0.
int StandInUnit::GetSideInputId(int side) const {
    if (!m_twoInputs || (side != kSideA && side != kSideB))
        return 0;
    return ReadHostInt(static_cast<uint32_t>(m_sideRecords[side]), 0);
}

// Counts each request and returns false, reporting it as unhandled.
bool StandInUnit::HandleRequest(uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
    ++m_requests;
    return false;
}

void StandInUnit::Resync() { ++m_resyncs; }
