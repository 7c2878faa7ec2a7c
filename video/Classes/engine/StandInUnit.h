#pragma once
// A unit of the host's tree whose own class is not built yet (deck, effect, fader): it attaches
// to its container, asks for its preview, drains its request ring (knowing no request) and
// carries its inputs, so the tree, the reply containers and the output unit work around it.
// A fader stand-in holds two inputs (records 1025 and 1026), an effect stand-in one (769).
// Threads: as BaseUnit.

#include "engine/BaseUnit.h"

class StandInUnit : public BaseUnit {
public:
    static constexpr int kSideA = 0;
    static constexpr int kSideB = 1;

    StandInUnit(int hostKind, int instance, int containerId, int inputRecordId,
                bool twoInputs = false, int inputARecordId = -1, int inputBRecordId = -1);
    ~StandInUnit() override;

    void ReleaseInputs() override;
    void Prepare() override;
    void Update(double t) override;
    void SetOutputSize(int width, int height) override;
    void SetOutputAspect(double aspect) override;
    bool CreateOwnBlock() override;

    bool HasTwoInputs() const { return m_twoInputs; }
    // The fader's inputs; side 0 is A, 1 is B.
    void SetSideInput(int side, BaseUnit* input);
    BaseUnit* GetSideInput(int side) const;
    int GetSideInputId(int side) const;

    int RequestsSeen() const { return m_requests; }
    int ResyncsSeen() const { return m_resyncs; }
    bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                       const void* body) override;
    void Resync() override;

private:
    const bool m_twoInputs;
    const int m_sideRecords[2];
    BaseUnit* m_sides[2] = {nullptr, nullptr};
    int m_requests = 0;
    int m_resyncs = 0;
};
