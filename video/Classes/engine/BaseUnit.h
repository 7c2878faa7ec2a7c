#pragma once
// Base of the mixer units: mirrors one unit container of the host's block (kind 3), drains its
// request ring every frame, pulls its single input and publishes an optional preview into the
// engine's own block (kind 4). Subclasses add their records, requests and drawing.
//
// Threads: construction, AttachToHost and CreateOwnBlock on the main thread before the render
// thread starts; Prepare, Update, ProcessRequests, HandleRequest and Resync on the render
// thread; PostReply and the WriteReply* calls from any thread.
// Locks: replyLock_ serialises every write to the reply ring and the reply records (the
// ring has no lock of its own and is written by the main, render and decode threads). All
// other fields are set before the render thread starts and only read afterwards; the host-gone
// flag is atomic (set by the root on the render thread, read by every unit).

#include <cstdint>
#include <memory>

#include "hostlink/WireIds.h"
#include "platform/Mutex.h"

class DeckDataStore;
class FramePublisher;
class QFXEffect;

class BaseUnit {
public:
    static constexpr int kHostKind = hostlink::wire::kHostKind;
    static constexpr int kOwnKind = hostlink::wire::kEngineKind;
    // Records every host unit container has.
    static constexpr uint32_t kPreviewEdgeRecord = hostlink::wire::kPreviewEdgeRecord;
    static constexpr uint32_t kRingRecord = hostlink::wire::kUnitRing;

    BaseUnit(int hostKind, int instance);
    virtual ~BaseUnit();
    BaseUnit(const BaseUnit&) = delete;
    BaseUnit& operator=(const BaseUnit&) = delete;

    virtual void ReleaseInputs();
    virtual void Prepare();
    virtual void Update(double t);
    virtual int GetId() const;
    virtual void SetInput(BaseUnit* input);
    // The instance named by the input record; 0 when it cannot be read.
    virtual int GetInputId();
    virtual BaseUnit* GetInput();
    virtual BaseUnit* GetSourceUnit();
    virtual QFXEffect* GetOutputEffect();
    virtual void SetSecondSource(QFXEffect* effect);
    virtual DeckDataStore* GetDataStore();
    virtual void SetOutputSize(int width, int height);
    virtual void SetOutputAspect(double aspect);
    virtual bool CreateOwnBlock();
    virtual bool AttachToHost();
    virtual bool HandleRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t bodyLength,
                               const void* body);
    virtual void Resync();

    // Hands every waiting request to HandleRequest; an overrun ends in one Resync. Nothing once
    // the host has gone.
    void ProcessRequests();
    // Asks the host link whether the host still lives, at most every kHostCheckSeconds of frame
    // time t; the first time it does not, prints one line and marks the host gone for every
    // unit. The engine does not attach again (its own block stays published). Render thread.
    void WatchHost(double t);
    // Whether the host was seen gone: units stop their per-frame reads of its block then.
    static bool HostGone();
    // Marks the host gone without a line (the caller printed its own). Render thread.
    static void MarkHostGone();
    // Tests: the host counts as alive again, as in a fresh process.
    static void ForgetHostGoneForTest();
    static constexpr double kHostCheckSeconds = 0.25;
    void PublishPreview(double t);

    int ContainerId() const { return containerId_; }
    int InputRecordId() const { return inputRecordId_; }
    bool IsAttached() const { return hostChannel_ != 0 && container_ != nullptr; }
    bool HasRequestRing() const { return requestRing_ != nullptr; }
    FramePublisher* Preview() const { return preview_.get(); }

    // A host int record of this unit's container; `fallback` when it cannot be read.
    int ReadHostInt(uint32_t id, int fallback = 0) const;
    // A host double; false (value untouched) when it cannot be read or is not finite.
    bool ReadHostDouble(uint32_t id, double& value) const;
    // The payload of a double record of this unit's container, for reading live every frame;
    // null when the record is missing or holds no double.
    const uint32_t* HostDoublePayload(uint32_t id) const;
    // The double at such a payload (copied: it may sit at 4-byte alignment); false, value
    // untouched, without a payload or when the host wrote a non-finite number.
    static bool ReadPayloadDouble(const uint32_t* payload, double& value);

protected:
    // The reply ring and records, serialised across threads.
    void PostReply(uint32_t code);
    void WriteReplyInt(uint32_t* record, int value);
    void WriteReplyDouble(uint32_t* record, double value);
    Mutex& ReplyLock() { return replyLock_; }
    // This unit's reply container `id` in the engine's block, with its ring opened as the reply
    // ring; null when the block or the container is missing.
    uint32_t* OpenReplyContainer(uint32_t id);

    const int hostKind_;
    const int instance_;
    int containerId_ = -1;
    int inputRecordId_ = -1;
    int hostChannel_ = 0;
    uint32_t* container_ = nullptr;
    uint32_t* requestRing_ = nullptr;
    int ownChannel_ = 0;
    uint32_t* replyRing_ = nullptr;
    std::unique_ptr<FramePublisher> preview_;
    BaseUnit* input_ = nullptr;

private:
    Mutex replyLock_;
    double lastHostCheck_ = -1.0;  // render thread
};
